/*
 * Joins the words of a name command, checks the result against one regular expression and picks
 * the verdict and the console reply.
 */
#include "players/PlayerNameRules.h"

#include "RegEx.h"
#include "StringHelpers.h"

namespace
{
// Letters and digits, and the special characters ^ . $ | ( ) [ ] * + ? _ - # ,
// @ ! = ~ ' each escaped; slashes and backslashes stay out.
const std::string LETTERS = "0-9a-zA-Z";
const std::string SPECIALS = "\\^\\.\\$\\|\\(\\)\\[\\]\\*\\+\\?\\_\\-\\#\\,\\@\\!\\=\\~\\'";
// Both classes hold the same characters, but only the second admits white space: "a b c" fails
// because its second character is a blank, while "abc d" passes.
const std::string PATTERN = "([" + SPECIALS + LETTERS + "]{3})([" + SPECIALS + LETTERS + "\\s]{0,17})";
} // namespace

PlayerNameRules::PlayerNameRules() : pattern_(new RegEx(PATTERN)) {}

PlayerNameRules::~PlayerNameRules() = default;

bool PlayerNameRules::isValid(const std::string& name) const { return pattern_->matchWhole(name); }

PlayerNameRules::Verdict PlayerNameRules::evaluate(const std::vector<std::string>& words,
                                                   const std::string& current_name) const
{
    Verdict verdict;
    for (const std::string& word : words)
    {
        if (word.empty())
            continue;
        if (!verdict.name.empty())
            verdict.name += ' ';
        verdict.name += word;
    }
    trimWhitespace(verdict.name);

    // The pattern is tested before the comparison, so an invalid name is reported as such even
    // when it equals the current one.
    if (!isValid(verdict.name))
        verdict.reply =
            "Invalid player name: " + verdict.name + " Needs to be 3-20 characters. Not allowed: \\, /";
    else if (verdict.name == current_name)
        verdict.reply = "Name remains unchanged.";
    else
    {
        verdict.accepted = true;
        verdict.reply = "Name changed to: " + verdict.name;
    }
    return verdict;
}
