/*
 * Checks how colours are written to and read from streams, turned into hex digits and reduced to
 * their largest channel. Text written by the output operator has to read back as an equal colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "Color.h"
#include "Exception.h"

namespace
{
std::string print(const Color& c)
{
    std::ostringstream out;
    out << c;
    return out.str();
}
} // namespace

TEST(ColorTest, TextFormRoundTrips)
{
    // The alpha is left out only when it is 1; 0 and NaN are written as a fourth number.
    EXPECT_EQ(print(Color(1, 1, 1, 1)), "     [1;1;1]");
    EXPECT_EQ(print(Color(1, 0, 0, 0.5f)), "     [1;0;0;0.5]");
    EXPECT_EQ(print(Color(0.2f, 0.4f, 0.6f, 0)), "     [0.2;0.4;0.6;0]");
    EXPECT_EQ(print(Color(0, 0, 0, std::numeric_limits<float>::quiet_NaN())), "     [0;0;0;nan]");

    for (const Color& c : {Color(1, 0.5f, 0.25f, 1), Color(1, 0.5f, 0.25f, 0), Color(0.1f, 0.2f, 0.3f, 0.4f)})
    {
        std::istringstream in(print(c));
        Color read;
        in >> read;
        EXPECT_EQ(read, c) << print(c);
    }
}

TEST(ColorTest, ThreeOrFourNumbersOtherwiseAnError)
{
    struct Case
    {
        const char* text;
        Color expected;
    };
    const Case good[] = {{"[1;0.5;0.25]", Color(1, 0.5f, 0.25f, 1)},
                         {"[1;0.5;0.25;0]", Color(1, 0.5f, 0.25f, 0)}};
    for (const Case& c : good)
    {
        std::istringstream in(c.text);
        Color read;
        in >> read;
        EXPECT_EQ(read, c.expected) << c.text;
    }

    // A wrong count is reported and the colour keeps its value.
    for (const char* text : {"[1;0.5]", "[1;2;3;4;5]", "[]"})
    {
        std::istringstream in(text);
        // Known values in all four channels show below whether a failed read has stored anything.
        Color c(0.1f, 0.2f, 0.3f, 0.4f);
        try
        {
            in >> c;
            ADD_FAILURE() << text;
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.getMessage(), "Invalid number of elements for color.") << text;
        }
        EXPECT_EQ(c, Color(0.1f, 0.2f, 0.3f, 0.4f));
    }
    std::istringstream in("[1;x;0]");
    Color c;
    // A part that is no number is an error as well, though the count of three is right.
    EXPECT_THROW(in >> c, Exception);
}

TEST(ColorTest, HexStringAndMaxComponent)
{
    EXPECT_EQ(Color(1, 1, 1, 1).toHexString(true), "ffffffff");
    // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 7f, 0.05 gives 12.75
    // and so 0c. With true, the alpha comes first.
    EXPECT_EQ(Color(1, 0.5f, 0, 1).toHexString(false), "ff7f00");
    EXPECT_EQ(Color(0.05f, 0.5f, 1, 1).toHexString(false), "0c7fff");
    EXPECT_EQ(Color(0.05f, 0.5f, 1, 1).toHexString(true), "ff0c7fff");
    EXPECT_EQ(Color(0, 0, 0, 0).toHexString(true), "00000000");
    // Out of range channels are clamped, so every channel stays two digits.
    EXPECT_EQ(Color(2, -1, std::numeric_limits<float>::quiet_NaN(), 1.5f).toHexString(true), "ffff0000");

    // Alpha does not take part: 0.9 is larger than 0.7 but is not the answer.
    EXPECT_FLOAT_EQ(getMaxComponent(Color(0.2f, 0.7f, 0.4f, 0.9f)), 0.7f);
    EXPECT_FLOAT_EQ(getMaxComponent(Color(0.9f, 0.1f, 0.4f, 1)), 0.9f);
    EXPECT_FLOAT_EQ(getMaxComponent(Color(0.1f, 0.1f, 0.4f, 1)), 0.4f);
}
