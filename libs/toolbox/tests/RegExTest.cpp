#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "RegEx.h"

namespace
{
struct MatchCase
{
    std::string text;
    bool matches;
};
} // namespace

TEST(RegExTest, MatchWholeTable)
{
    RegEx name("[a-z]{3,20}");
    const std::vector<MatchCase> cases = {
        {"abc", true},
        {"abcdefghijklmnopqrst", true},
        {"abcD", false},
        {"ab", false},
        {"", false},
        {"abcdefghijklmnopqrstu", false},
        {"1abc", false},
        // The whole text counts, NUL bytes included.
        {std::string("abc\0/..", 7), false},
        {std::string("abc\0", 4), false},
        // Not UTF-8: answered, not thrown.
        {"abc\xff", false},
        {"\xc3\x28", false},
        {"abc\xe2\x82", false},
    };
    for (const MatchCase& c : cases)
    {
        EXPECT_EQ(name.matchWhole(c.text), c.matches)
            << "text: \"" << c.text << "\" (" << c.text.size() << " bytes)";
    }
}

TEST(RegExTest, OnlyTheFirstMatchCounts)
{
    // The leftmost match "a" is shorter than the text, so the alternative that
    // would cover it all is never tried; anchors make the intent explicit.
    EXPECT_FALSE(RegEx("a|ab").matchWhole("ab"));
    EXPECT_TRUE(RegEx("^(?:a|ab)$").matchWhole("ab"));
    EXPECT_FALSE(RegEx("b").matchWhole("ab"));
}

TEST(RegExTest, PatternAndSubjectAreUtf8)
{
    RegEx word("\\w.");
    EXPECT_TRUE(RegEx("\xc3\xa9t\xc3\xa9").matchWhole("\xc3\xa9t\xc3\xa9"));
    // "." takes one character, however many bytes it has.
    EXPECT_TRUE(word.matchWhole("a\xc3\xa9"));
    EXPECT_TRUE(RegEx(".").matchWhole("\xe2\x82\xac"));
}

TEST(RegExTest, BadPatternThrowsWithPcreMessage)
{
    try
    {
        RegEx bad("[a-z");
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        const std::string message = e.getMessage();
        EXPECT_EQ(message.rfind("RegEx regular expression: [a-z has the following error: ", 0), 0u)
            << message;
        EXPECT_NE(message.find("missing terminating ]"), std::string::npos) << message;
    }
    EXPECT_THROW(RegEx("(abc"), Exception);
    EXPECT_THROW(RegEx("\xff"), Exception);
}

TEST(RegExTest, RunawayMatchThrows)
{
    // Nested repetition over a long text that fails at the end exhausts PCRE's
    // match limit: that is an error of the pattern, reported, not a "no".
    RegEx runaway("(a+)+[0-9]");
    EXPECT_THROW(runaway.matchWhole(std::string(40, 'a')), Exception);
}
