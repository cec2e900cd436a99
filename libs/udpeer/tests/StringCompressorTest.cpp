#include "udpeer/StringCompressor.h"

#include "udpeer/BitStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using udpeer::BitStream;
using udpeer::StringCompressor;

namespace
{
const StringCompressor& coder() { return StringCompressor::instance(); }
}

TEST(StringCompressorTest, CodeIsCompleteAndPrefixFree)
{
    // Kraft sum exactly 1: every bit sequence decodes and no code is the
    // prefix of another.
    double kraft = 0;
    for (int b = 0; b < 256; ++b)
    {
        const unsigned len = coder().codeLength(static_cast<std::uint8_t>(b));
        ASSERT_GE(len, 1u);
        ASSERT_LE(len, 32u);
        kraft += std::ldexp(1.0, -static_cast<int>(len));
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // The texts the game sends are mostly lower-case letters and blanks.
    EXPECT_LT(coder().codeLength(' '), 8u);
    EXPECT_LT(coder().codeLength('e'), 8u);
    EXPECT_GT(coder().codeLength(0xFF), 8u);
}

TEST(StringCompressorTest, TextsRoundTrip)
{
    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.push_back(static_cast<char>(b));
    const std::string cases[] = {"", "a", "Player One", "beacon_valley", everyByte, std::string(254, 'x')};
    for (const std::string& text : cases)
    {
        SCOPED_TRACE(text.size());
        BitStream s;
        coder().encodeString(text, text.size() + 1, s);
        s.write(std::uint8_t{0x5A}); // the next field must start where the text ends
        std::string back = "unchanged";
        ASSERT_TRUE(coder().decodeString(back, text.size() + 1, s));
        EXPECT_EQ(back, text);
        std::uint8_t next = 0;
        ASSERT_TRUE(s.read(next));
        EXPECT_EQ(next, 0x5A);
    }
}

TEST(StringCompressorTest, GoldenBits)
{
    // The empty text is a bit count of 0: three zero bits.
    BitStream empty;
    coder().encodeString("", 1, empty);
    EXPECT_EQ(empty.getNumberOfBitsUsed(), 3u);
    EXPECT_EQ(empty.getData()[0], 0x00);

    // "ee": bit count, then the code of 'e' twice. Pins the frequency table:
    // a change there changes what peers read.
    BitStream ee;
    coder().encodeString("ee", 3, ee);
    const unsigned len = coder().codeLength('e');
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(ee.getNumberOfBitsUsed(), 3u + 8u + 2 * len);
    std::uint32_t bits = 0;
    ASSERT_TRUE(ee.readCompressed(bits));
    EXPECT_EQ(bits, 2 * len);
    std::uint8_t codes = 0;
    ASSERT_TRUE(ee.readBits(&codes, 2 * len));
    EXPECT_EQ(codes, 0b00110011); // 'e' is 0011
}

TEST(StringCompressorTest, LimitsCountATerminator)
{
    struct Case
    {
        std::size_t writeLimit;
        std::size_t readLimit;
        const char* expected;
    };
    const Case cases[] = {
        {6, 6, "hello"}, {3, 6, "he"}, {6, 3, "he"}, {1, 6, ""}, {0, 6, ""}, {6, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        BitStream s;
        coder().encodeString("hello", c.writeLimit, s);
        s.write(true);
        std::string back = "x";
        ASSERT_TRUE(coder().decodeString(back, c.readLimit, s));
        EXPECT_EQ(back, c.expected);
        bool marker = false;
        ASSERT_TRUE(s.read(marker)); // the whole text was consumed
        EXPECT_TRUE(marker);
    }
}

TEST(StringCompressorTest, BadInputIsRefusedWithoutEffect)
{
    // Claims more bits than the stream holds.
    BitStream tooLong;
    tooLong.writeCompressed(std::uint32_t{1000});
    tooLong.write(std::uint32_t{0});
    // Ends in the middle of a code: one bit of a longer code.
    BitStream cut;
    cut.writeCompressed(std::uint32_t{1});
    cut.write(true);
    // Nothing at all.
    BitStream nothing;
    for (BitStream* s : {&tooLong, &cut, &nothing})
    {
        std::string out = "unchanged";
        EXPECT_FALSE(coder().decodeString(out, 100, *s));
        EXPECT_EQ(out, "unchanged");
        EXPECT_EQ(s->getReadOffset(), 0u);
    }
}
