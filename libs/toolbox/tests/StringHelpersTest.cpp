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
