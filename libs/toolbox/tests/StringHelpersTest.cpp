#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StringHelpers.h"

TEST(StringHelpersTest, TrimWhitespaceTable)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t \t", ""},
        {"", ""},
        {"\tx y \r\n", "x y"},
        {"\v\fword\v\f", "word"},
        {"inner  blanks stay", "inner  blanks stay"},
        // Bytes above 127 are text, also where a locale would call them space.
        {"\xa0x\xa0", "\xa0x\xa0"},
        {"\xc3\xa9 ", "\xc3\xa9"},
    };
    for (const auto& c : cases)
    {
        std::string s = c.first;
        trimWhitespace(s);
        EXPECT_EQ(s, c.second) << "input: \"" << c.first << "\"";
    }
}

TEST(StringHelpersTest, ConvertNewlines)
{
    EXPECT_EQ(convertNewlines("a\nb\n"), "a\n\rb\n\r");
    EXPECT_EQ(convertNewlines("\n\n"), "\n\r\n\r");
    EXPECT_EQ(convertNewlines("no line feed"), "no line feed");
    EXPECT_EQ(convertNewlines(""), "");
}

TEST(StringHelpersTest, ToValidUtf8Table)
{
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        // Valid sequences of every length, the extremes included.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF\xED\x9F\xBF", "\xF4\x8F\xBF\xBF\xED\x9F\xBF"},
        // Truncated at the end: the chat line that read past its string.
        {"hi\xF0", "hi" + R},
        {"hi\xF0\x9F\x98", "hi" + R},
        {"\xE2\x82", R},
        // Truncated inside: the maximal part is one replacement, the rest stays.
        {"\xE2\x82x", R + "x"},
        {"\xF0\x9F\x98\xC3\xA9", R + "\xC3\xA9"},
        // Stray continuation bytes and bytes that never occur: one each.
        {"\x80\xBF", R + R},
        {"a\xFF"
         "b\xC0\xC1",
         "a" + R + "b" + R + R},
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        {"\xC0\xAF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xF5\x80", R + R},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toValidUtf8(c.first), c.second) << "input: \"" << c.first << "\"";
    // Whatever comes in, what goes out is stable under a second repair.
    for (const auto& c : cases)
        EXPECT_EQ(toValidUtf8(c.second), c.second);
}

// Every byte against the ranges the rules name: continuation bytes are
// 0x80-0xBF, control bytes 0x00-0x1F and 0x7F.
TEST(StringHelpersTest, ContinuationAndControlBytesOverEveryByte)
{
    for (unsigned b = 0; b < 256; ++b)
    {
        const char c = static_cast<char>(b);
        EXPECT_EQ(isUtf8ContinuationByte(c), b >= 0x80 && b <= 0xBF) << b;
        EXPECT_EQ(isControlByte(c), b < 0x20 || b == 0x7F) << b;
    }
    // The character "\xC3\xA9" (e with acute) continues in its second byte only.
    EXPECT_FALSE(isUtf8ContinuationByte('\xC3'));
    EXPECT_TRUE(isUtf8ContinuationByte('\xA9'));
}

TEST(StringHelpersTest, FileExists)
{
    const std::string path = ::testing::TempDir() + "string_helpers_test_file.txt";
    std::remove(path.c_str());
    EXPECT_FALSE(fileExists(path));
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fileExists(path));
    std::remove(path.c_str());
    EXPECT_FALSE(fileExists(""));
}

TEST(StringHelpersTest, FilterByPrefix)
{
    std::vector<std::string> list = {"kick", "ban", "kill"};
    filterByPrefix("ki", list);
    EXPECT_EQ(list, (std::vector<std::string>{"kick", "kill"}));

    std::vector<std::string> all = {"b", "a", ""};
    filterByPrefix("", all);
    EXPECT_EQ(all, (std::vector<std::string>{"b", "a", ""}));

    std::vector<std::string> none = {"k", "KICK"};
    filterByPrefix("ki", none);
    EXPECT_TRUE(none.empty());
}
