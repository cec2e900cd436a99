/*
 * Checks how a Tokenizer splits one line of text at a delimiter. A table compares complete token
 * lists, and two further tests cover the exhausted state and the text still left after a token is
 * taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "Tokenizer.h"

namespace
{
std::vector<std::string> allTokens(const std::string& text, char delimiter)
{
    std::vector<std::string> tokens;
    Tokenizer tokenizer(text, delimiter);
    // isEmpty has to be asked before each token, because getNextToken throws once none is left.
    while (!tokenizer.isEmpty())
    {
        tokens.push_back(tokenizer.getNextToken());
    }
    return tokens;
}

struct TokenCase
{
    const char* text;
    char delimiter;
    std::vector<std::string> tokens;
};
} // namespace

TEST(TokenizerTest, SplitsTable)
{
    // Tokens are trimmed and blank ones skipped, so ";a; ;b;;" gives two. Splitting stops at the
    // first line feed: "a;b\nc;d" yields only a and b, and a leading line feed yields nothing.
    const std::vector<TokenCase> cases = {
        {"  set   x  1  ", ' ', {"set", "x", "1"}},
        {";a; ;b;;", ';', {"a", "b"}},
        {"a b;c", ';', {"a b", "c"}},
        {"a;b\nc;d", ';', {"a", "b"}},
        {"\nset x", ' ', {}},
        {"", ' ', {}},
        {" \t  ", ' ', {}},
        {";;;", ';', {}},
        {"single", ' ', {"single"}},
        {"\tx\t;\ty\t", ';', {"x", "y"}},
        {"a ;\t; b", ';', {"a", "b"}},
        {"\xc3\xa9t\xc3\xa9 hiver", ' ', {"\xc3\xa9t\xc3\xa9", "hiver"}},
    };
    for (const TokenCase& c : cases)
    {
        EXPECT_EQ(allTokens(c.text, c.delimiter), c.tokens) << "text: \"" << c.text << "\"";
    }
}

TEST(TokenizerTest, ExhaustedTokenizerThrows)
{
    for (const char* text : {"", "   ", ";"})
    {
        Tokenizer tokenizer(text, ';');
        // Text of only blanks or delimiters already counts as empty before the first token is
        // requested.
        EXPECT_TRUE(tokenizer.isEmpty()) << text;
        EXPECT_THROW(tokenizer.getNextToken(), NoMoreTokensException) << text;
    }

    Tokenizer tokenizer("only", ' ');
    EXPECT_EQ(tokenizer.getNextToken(), "only");
    try
    {
        tokenizer.getNextToken();
        FAIL() << "no exception";
    }
    catch (const NoMoreTokensException& e)
    {
        EXPECT_EQ(e.getMessage(), "NoMoreTokensException");
    }
}

TEST(TokenizerTest, RemainderIsTheUnconsumedText)
{
    Tokenizer tokenizer("  say  hello   there  ", ' ');
    // Outer blanks are trimmed while inner runs stay, and asking for the remainder consumes
    // nothing: "say" is still the next token.
    EXPECT_EQ(tokenizer.getRemainder(), "say  hello   there");
    EXPECT_EQ(tokenizer.getNextToken(), "say");
    EXPECT_EQ(tokenizer.getRemainder(), "hello   there");
}
