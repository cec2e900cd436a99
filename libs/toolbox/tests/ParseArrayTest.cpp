/*
 * Checks how parseArray turns one line of bracketed text with semicolons into a vector. Most tests
 * go through a helper that feeds it from a string; the length of the vector passed in sets the
 * least number of elements required.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Exception.h"
#include "ParseArray.h"

namespace
{
// The preset is a copy, so the caller never sees a partly filled vector after an exception. The
// test that needs to see one calls parseArray directly.
template<class T>
std::vector<T> parse(const std::string& text, std::vector<T> preset = {})
{
    std::istringstream in(text);
    parseArray(in, preset);
    return preset;
}

std::string errorOf(const std::string& text)
{
    try
    {
        parse<float>(text);
    }
    catch (const Exception& e)
    {
        return e.getMessage();
    }
    return "no exception";
}
} // namespace

TEST(ParseArrayTest, FloatListsInAllTheirSpellings)
{
    struct Case
    {
        const char* text;
        std::vector<float> expected;
    };
    // In "1;2;3" the characters "1" and "3" are dropped as if they were brackets. That leaves
    // ";2;", whose empty tokens are skipped, so only 2 remains.
    const Case cases[] = {
        {"[1;2;3]", {1, 2, 3}},
        {"  [ 1 ; 2 ; 3 ]  ", {1, 2, 3}},
        {"(1;2;3)", {1, 2, 3}},  // the outer characters are not checked
        {"[1;;2;3]", {1, 2, 3}}, // empty tokens are skipped
        {"1;2;3", {2}},          // first and last character are taken as brackets
        {"[]", {}},
        {"[1.5x;2;3]", {1.5f, 2, 3}}, // the numeric prefix counts
        {"[-1e3;0.25]", {-1000, 0.25f}},
        {"[7]\n[8]", {7}}, // one line only
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse<float>(c.text), c.expected) << c.text;
}

TEST(ParseArrayTest, MalformedTextIsAnErrorNamingTheProblem)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // Positions count from 0, so the second element "abc" is at position 1. "[[1;2;3]" loses its
    // outer pair and leaves "[1;2;3", where a bracket stays open.
    const Case cases[] = {
        {"", "Bad format in array"},
        {"   [   ", "Bad format in array"},
        // A typo must not silently shorten the list.
        {"[1;abc;3]", "Invalid array element \"abc\" at position 1"},
        {"[[1;2;3]", "Unbalanced brackets in array \"[[1;2;3]\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.text), c.message) << c.text;
}

TEST(ParseArrayTest, PresetLengthIsAMinimumAndIsOverwrittenInPlace)
{
    // Two elements are written before the shortage is noticed, and they are not rolled back: the
    // vector ends as 1, 2, 9, 9.
    std::vector<float> four = {9, 9, 9, 9};
    std::istringstream in("[1;2]");
    EXPECT_THROW(parseArray(in, four), WrongNumberOfElementsException);
    EXPECT_EQ(four, (std::vector<float>{1, 2, 9, 9}));

    // More elements than the preset extend the vector, an equal number replaces it, and an empty
    // list falls short of even one.
    EXPECT_EQ(parse<float>("[1;2;3;4]", {9, 9, 9}), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(parse<float>("[5;6;7]", {9, 9, 9}), (std::vector<float>{5, 6, 7}));
    EXPECT_THROW(parse<float>("[]", {9}), WrongNumberOfElementsException);
}

TEST(ParseArrayTest, OtherElementTypes)
{
    EXPECT_EQ(parse<std::string>("[a b ; c]"), (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(parse<std::string>("[a;;b]"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse<std::string>("[  x   y  ]"), (std::vector<std::string>{"x y"}));

    EXPECT_EQ(parse<bool>("[1;0;1]"), (std::vector<bool>{true, false, true}));
    // A bool is read as 0 or 1, not as a word.
    EXPECT_THROW(parse<bool>("[true]"), Exception);

    EXPECT_EQ(parse<unsigned>("[4;5]"), (std::vector<unsigned>{4, 5}));

    using Nested = std::vector<std::vector<float>>;
    // Semicolons inside inner brackets do not split the outer list. An empty inner list "[]"
    // counts as an element, unlike an empty token.
    EXPECT_EQ(parse<std::vector<float>>("[[1;2];[3]]"), (Nested{{1, 2}, {3}}));
    EXPECT_EQ(parse<std::vector<float>>("[[1;2];[]]"), (Nested{{1, 2}, {}}));
    EXPECT_EQ(parse<std::vector<float>>("[ [ 1 ; 2 ] ; [3] ]"), (Nested{{1, 2}, {3}}));
    try
    {
        // The element 3 has to be a list itself, and a single character cannot hold two brackets.
        parse<std::vector<float>>("[[1;2];3]");
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getMessage(), "Bad format in array");
    }
    EXPECT_EQ(parse<std::vector<std::string>>("[[a b;c];[d]]"),
              (std::vector<std::vector<std::string>>{{"a b", "c"}, {"d"}}));
}
