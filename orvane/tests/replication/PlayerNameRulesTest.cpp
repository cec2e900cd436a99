/*
 * Checks the rules for player names in two steps: isValid judges a finished name, and evaluate
 * joins console words into a name, compares it with the current one and words the reply. Both
 * tests run tables against a rules object that holds no state between rows.
 */
#include <gtest/gtest.h>

#include "players/PlayerNameRules.h"

namespace
{

using Words = std::vector<std::string>;

// Length counts as well as content: 20 characters pass and 21 fail. The last row is three letters
// in UTF-8, six bytes long, so it fails for its characters and not for its length.
TEST(PlayerNameRulesTest, WholeNameMustMatch)
{
    const PlayerNameRules rules;
    struct Case
    {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"ab", false},
        {"abc", true},
        {std::string(20, 'x'), true},
        {std::string(21, 'x'), false},
        {"Tank Commander 2000", true},
        {"^.$|()[]*+?_-#,@!=~'", true},
        {"abc/def", false},
        {"abc\\def", false},
        {"a<b>c", false},
        {"abc%", false},
        {" abc", false},  // never begins with white space
        {"ab cd", false}, // the first three are not blanks
        {"abc   ", true}, // blanks after the first three count
        {"", false},
        {"\xc3\xa4\xc3\xa4\xc3\xa4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules.isValid(c.name), c.valid) << "'" << c.name << "'";
}

TEST(PlayerNameRulesTest, ConsoleWordsGiveTheReply)
{
    const PlayerNameRules rules;
    // Starts with a blank of its own, so an empty name gives a reply with two blanks after the
    // colon.
    const std::string invalid_tail = " Needs to be 3-20 characters. Not allowed: \\, /";
    struct Case
    {
        Words words;
        bool accepted;
        std::string name;
        std::string reply;
    };
    const Case cases[] = {
        {{"Rookie"}, false, "Rookie", "Name remains unchanged."},
        {{"Big", "Gun"}, true, "Big Gun", "Name changed to: Big Gun"},
        {{"", "Big", "", "Gun", ""}, true, "Big Gun", "Name changed to: Big Gun"},
        {{" ", "Ace"}, true, "Ace", "Name changed to: Ace"},
        {{"ab"}, false, "ab", "Invalid player name: ab" + invalid_tail},
        {{std::string(21, 'y')},
         false,
         std::string(21, 'y'),
         "Invalid player name: " + std::string(21, 'y') + invalid_tail},
        {{"a/b/c"}, false, "a/b/c", "Invalid player name: a/b/c" + invalid_tail},
        {{}, false, "", "Invalid player name: " + invalid_tail},
    };
    for (const Case& c : cases)
    {
        // "Rookie" is the current name, so the first row is refused as unchanged although the name
        // is valid. Empty and blank words vanish before joining: "", "Big", "", "Gun", "" becomes
        // "Big Gun".
        const PlayerNameRules::Verdict verdict = rules.evaluate(c.words, "Rookie");
        EXPECT_EQ(verdict.accepted, c.accepted) << c.reply;
        EXPECT_EQ(verdict.name, c.name);
        EXPECT_EQ(verdict.reply, c.reply);
    }
}

} // namespace
