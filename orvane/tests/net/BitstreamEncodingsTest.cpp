/*
 * Fixes the wire format of strings, nested streams, angles and matrices, partly bit by bit, and
 * checks the readers against damaged input. A writer appends to a BitStream and the matching
 * reader consumes the same bits, so both must change together. A read is meant to be all or
 * nothing: on failure the reader returns false, the target keeps its value and the read position
 * goes back to where it was. Small helpers turn a stream into text or bytes, so that a layout can
 * be compared as a literal.
 */
#include "network/BitstreamEncodings.h"

#include "AngleHelpers.h"
#include "Matrix.h"
#include "udpeer/BitStream.h"
#include "udpeer/StringCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using udpeer::BitStream;

namespace
{

// Bits are numbered from the top of a byte: bit 9 is the 0x40 bit of byte 1. Going by the bit
// count keeps the padding of the last byte out of the text.
std::string bitString(const BitStream& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.getNumberOfBitsUsed(); ++i)
        out += (s.getData()[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
    return out;
}

// Takes whole bytes, so a partial last byte appears with its padding: 9 bits come out as two
// bytes.
std::vector<std::uint8_t> bytesOf(const BitStream& s)
{
    return std::vector<std::uint8_t>(s.getData(), s.getData() + s.getNumberOfBytesUsed());
}

// Puts the 16-bit value together low byte first, whatever the machine's own byte order: 32767 lies
// in the stream as FF 7F.
std::uint16_t angleWire(float angle)
{
    BitStream s;
    network::writeAngle(s, angle);
    EXPECT_EQ(s.getNumberOfBitsUsed(), 16u);
    return static_cast<std::uint16_t>(s.getData()[0] | (s.getData()[1] << 8));
}

} // namespace

TEST(BitstreamEncodingsTest, StringIsLengthByteThenCompressedText)
{
    BitStream s;
    network::writeCompressedString(s, "");
    // Length 0, then the empty text: a compressed bit count of 0 (3 bits).
    EXPECT_EQ(bitString(s), "00000000"
                            "000");

    // 300 characters do not fit. The writer keeps 254 and the length byte says 254, so the reader
    // gets a shortened text without an error.
    const std::string longText(300, 'q');
    BitStream l;
    network::writeToBitstream(l, longText);
    EXPECT_EQ(l.getData()[0], 254);
    std::string back;
    ASSERT_TRUE(network::readFromBitstream(l, back));
    EXPECT_EQ(back, longText.substr(0, 254));
    // Nothing left over means that the reader consumed exactly what was written; a following field
    // would otherwise start at the wrong bit.
    EXPECT_EQ(l.getNumberOfUnreadBits(), 0u);

    for (const std::string text : {"", "Tank Commander", "x", "a b\tc\xff"})
    {
        BitStream t;
        t.write(true); // off the byte boundary
        network::writeCompressedString(t, text);
        bool b;
        std::string out = "unchanged";
        ASSERT_TRUE(t.read(b));
        ASSERT_TRUE(network::readCompressedString(t, out));
        EXPECT_EQ(out, text);
    }
}

// A text longer than the wire carries is cut before the character that
// does not fit whole; a text that is not UTF-8 is cut where it was.
TEST(BitstreamEncodingsTest, ALongTextIsCutOnACharacterBoundary)
{
    const std::string euro = "\xe2\x82\xac";
    const std::string han = "\xe4\xb8\xad";
    const std::string replacement = "\xef\xbf\xbd";
    const std::string clef = "\xf0\x9d\x84\x9e";
    auto times = [](const std::string& piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += piece;
        return text;
    };
    struct Case
    {
        const char* name;
        std::string text;
        // Bytes that survive the cut. A four-byte character fits 63 times into 254 bytes, which
        // gives 252; one byte in front makes it 253, two make it 254.
        std::size_t kept;
    };
    // 85 euro signs are 255 bytes, one too many, and lose a whole character: 84 * 3 = 252. Stray
    // continuation bytes offer no character start to cut at, so that text is cut at 254 exactly.
    const Case cases[] = {
        {"100 three-byte characters", times(han, 100), 252},
        {"85 euro signs", times(euro, 85), 252},
        {"200 replacement characters", times(replacement, 200), 252},
        {"four-byte characters", times(clef, 70), 252},
        {"one byte then four-byte characters", "a" + times(clef, 70), 253},
        {"two bytes then four-byte characters", "ab" + times(clef, 70), 254},
        {"254 plain bytes and a character", std::string(254, 'x') + euro, 254},
        {"stray continuation bytes", std::string(300, '\x80'), 254},
        {"exactly 254 bytes", times(han, 84) + "ab", 254},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BitStream s;
        network::writeCompressedString(s, c.text);
        std::string out;
        ASSERT_TRUE(network::readCompressedString(s, out));
        EXPECT_EQ(c.text.substr(0, c.kept), out);
    }
}

TEST(BitstreamEncodingsTest, StringReaderRefusesATextCutShort)
{
    // A text whose last code is cut off.
    BitStream s;
    network::writeCompressedString(s, "hello world");
    BitStream cut;
    // Drops the last three bits: the length byte still promises the whole text while the final
    // code is incomplete.
    cut.writeBits(s.getData(), s.getNumberOfBitsUsed() - 3, false);
    std::string out = "unchanged";
    EXPECT_FALSE(network::readCompressedString(cut, out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(cut.getReadOffset(), 0u);
}

// The writer stops at 254 characters; a reader that took a longer text would
// accept what no writer makes and what is cut when passed on.
TEST(BitstreamEncodingsTest, StringReaderTakesWhatTheWriterCanMake)
{
    for (const std::size_t length : {std::size_t(254), std::size_t(255)})
    {
        const std::string text(length, 'k');
        BitStream s;
        // Built by hand because the writer would cut 255 characters to 254. The length byte itself
        // can hold 255, so the reader has to enforce the limit.
        s.write(std::uint8_t(length));
        udpeer::StringCompressor::instance().encodeString(text, length + 1, s);
        std::string out = "unchanged";
        const bool accepted = length <= network::MAX_COMPRESSED_STRING_LENGTH;
        EXPECT_EQ(network::readCompressedString(s, out), accepted) << length;
        EXPECT_EQ(out, accepted ? text : "unchanged") << length;
        EXPECT_EQ(s.getReadOffset(), accepted ? s.getNumberOfBitsUsed() : 0u) << length;
    }
}

TEST(BitstreamEncodingsTest, NestedStreamIsByteCountThenAlignedBytes)
{
    BitStream empty;
    BitStream s;
    network::writeNestedBitStream(s, empty);
    // An empty stream still costs its four count bytes.
    EXPECT_EQ(bytesOf(s), (std::vector<std::uint8_t>{0, 0, 0, 0}));

    BitStream inner;
    // The count is in bytes, so the exact bit length is lost: 9 bits go out as two bytes and come
    // back as 16 bits.
    inner.write(std::uint8_t{0xAB});
    inner.write(true); // 9 bits: two bytes
    BitStream outer;
    outer.write(true);
    network::writeNestedBitStream(outer, inner);
    // 1, then the u32 count 2, padding to the byte, then 0xAB 0x80.
    EXPECT_EQ(bitString(outer), "1"
                                "00000010"
                                "00000000"
                                "00000000"
                                "00000000"
                                "0000000"
                                "10101011"
                                "10000000");

    bool b;
    ASSERT_TRUE(outer.read(b));
    BitStream target;
    // One bit takes the target off the byte boundary. The copied bytes start at the next one, so
    // the first byte is 0x00 and 0xAB 0x80 follow.
    target.write(false);
    ASSERT_TRUE(network::readNestedBitStream(outer, target));
    EXPECT_EQ(bytesOf(target), (std::vector<std::uint8_t>{0x00, 0xAB, 0x80}));
    EXPECT_EQ(outer.getNumberOfUnreadBits(), 0u);
}

TEST(BitstreamEncodingsTest, NestedStreamCountBeyondTheDataIsRefusedBeforeAnyCopy)
{
    struct Case
    {
        const char* name;
        std::uint32_t count;
        std::size_t bytesThere;
    };
    const Case cases[] = {
        {"one byte short", 5, 4},
        {"huge", 0xFFFFFFFFu, 3},
        {"nothing after the count", 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BitStream s;
        // The count is written directly, since writeNestedBitStream() would produce one that
        // matches the data.
        s.write(c.count);
        for (std::size_t i = 0; i < c.bytesThere; ++i)
            s.write(std::uint8_t(i));
        BitStream target;
        target.write(std::uint8_t{7});
        EXPECT_FALSE(network::readNestedBitStream(s, target));
        // Still the 8 bits written above: the count has to be compared with the unread data before
        // the target grows. A count of 0xFFFFFFFF would otherwise ask for almost 4 GiB.
        EXPECT_EQ(target.getNumberOfBitsUsed(), 8u);
        EXPECT_EQ(s.getReadOffset(), 0u);
    }
}

TEST(BitstreamEncodingsTest, AngleGoldenValues)
{
    // The wire values fit v = angle / pi - 1, with the angle first brought into 0 to 2pi, and then
    // (v + 1) * 32767.5 with the fraction dropped. For pi/2 that is 0.5 * 32767.5 = 16383.75,
    // hence 16383.
    struct Case
    {
        float angle;
        std::uint16_t wire;
    };
    const Case cases[] = {
        {0.0f, 0},
        {PI_F, 32767},       // v = 0
        {TWO_PI_F, 0},       // wraps to 0
        {-HALF_PI_F, 49151}, // same as 3pi/2: v = 0.5
        {3.0f * HALF_PI_F, 49151},
        {HALF_PI_F, 16383}, // v = -0.5
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(angleWire(c.angle), c.wire);
    }

    BitStream s;
    network::writeAngle(s, 1.0f);
    float back = -1.0f;
    ASSERT_TRUE(network::readAngle(s, back));
    // 65535 steps cover the full circle, so the error stays within one step, about 0.0001 radians.
    EXPECT_NEAR(back, 1.0f, TWO_PI_F / 65535);
}

TEST(BitstreamEncodingsTest, CompressedIdentityIsQuaternionAndZeroLength)
{
    const Matrix identity;
    BitStream s;
    network::writeMatrix(s, identity, true);
    // Four flag bits, three 16-bit components and the 32-bit translation length make 84 bits. FF
    // 7F is 32767 with the low byte first, which stands for 0 here. After a length of 0 no
    // direction follows.
    EXPECT_EQ(bitString(s), "0000"
                            "1111111101111111"
                            "1111111101111111"
                            "1111111101111111"
                            "00000000000000000000000000000000");
    Matrix back;
    // Filled with 5 so that an element the reader does not set shows up, including the fixed
    // elements 3, 7, 11 and 15, which are compared exactly below.
    for (float& f : back.m_)
        f = 5.0f;
    ASSERT_TRUE(network::readMatrix(s, back, true));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back.m_[i], identity.m_[i], 1e-4) << i;
    EXPECT_EQ(back.m_[3], 0.0f);
    EXPECT_EQ(back.m_[7], 0.0f);
    EXPECT_EQ(back.m_[11], 0.0f);
    EXPECT_EQ(back.m_[15], 1.0f);
}

TEST(BitstreamEncodingsTest, CompressedMatrixCarriesRotationAndTranslation)
{
    Matrix m;
    Vector axis(1.0f, 2.0f, -0.5f);
    axis.normalize();
    m.loadRotation(0.7f, axis);
    m.setTranslation(Vector(10.0f, -20.0f, 5.0f));
    BitStream s;
    network::writeToBitstream(s, m, true);
    // 52 bits are 4 flags and three 16-bit quaternion components; 80 bits are the 32-bit length
    // and a direction of three 16-bit components. The identity above did without the last 48, so
    // the size depends on the content.
    EXPECT_EQ(s.getNumberOfBitsUsed(), 52u + 80u);
    Matrix back;
    ASSERT_TRUE(network::readFromBitstream(s, back, true));
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(back.m_[i], m.m_[i], 2e-4) << i;
    // The translation travels as a direction and a length, so its error grows with the distance:
    // here the length is sqrt(525), about 22.9, and the tolerance about 0.0007.
    const float length = std::sqrt(10.0f * 10 + 20 * 20 + 5 * 5);
    for (int i = 12; i < 15; ++i)
        EXPECT_NEAR(back.m_[i], m.m_[i], length / 32767.5f) << i;
}

TEST(BitstreamEncodingsTest, FullMatrixIsSixteenFloatsColumnByColumn)
{
    Matrix m;
    // An element holds its own index, so a value read back tells which element was written at that
    // place.
    for (int i = 0; i < 16; ++i)
        m.m_[i] = float(i);
    BitStream s;
    network::writeMatrix(s, m, false);
    ASSERT_EQ(s.getNumberOfBitsUsed(), 512u);
    const int order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    // Reading the floats from a copy leaves the read position of s at the start for readMatrix()
    // below.
    BitStream copy(s);
    for (int expected : order)
    {
        float f = -1;
        ASSERT_TRUE(copy.read(f));
        EXPECT_EQ(f, float(expected));
    }
    Matrix back;
    ASSERT_TRUE(network::readMatrix(s, back, false));
    EXPECT_EQ(back, m);
}

TEST(BitstreamEncodingsTest, MatrixReadersRefuseNonFiniteValues)
{
    Matrix bad;
    // The writer passes NaN on; the check sits in the reader.
    bad.m_[5] = std::numeric_limits<float>::quiet_NaN();
    BitStream full;
    network::writeMatrix(full, bad, false);
    Matrix out;
    const Matrix before = out;
    EXPECT_FALSE(network::readMatrix(full, out, false));
    EXPECT_EQ(out, before);
    EXPECT_EQ(full.getReadOffset(), 0u);

    Matrix far;
    // An infinite coordinate makes the length infinite, so the compressed form carries a
    // non-finite value as well.
    far.m_[12] = std::numeric_limits<float>::infinity();
    BitStream compressed;
    network::writeMatrix(compressed, far, true);
    EXPECT_FALSE(network::readMatrix(compressed, out, true));
    EXPECT_EQ(out, before);
}

// Every reader, given any prefix of what its writer wrote, fails and leaves
// its target and the read position alone; the prefix bytes sit in an
// exact-size block so that any read past them is caught.
TEST(BitstreamEncodingsTest, EveryReaderFailsOnATruncatedStream)
{
    Matrix m;
    m.loadRotation(0.3f, Vector(0.0f, 1.0f, 0.0f));
    // A translation other than zero brings the direction onto the wire, so the compressed matrix
    // is also cut within that part.
    m.setTranslation(Vector(1.0f, 2.0f, 3.0f));
    BitStream nestedContent;
    nestedContent.write(std::uint32_t{0x01020304});

    struct Reader
    {
        const char* name;
        std::function<void(BitStream&)> write;
        std::function<bool(BitStream&)> read; // checks that a failed read left its target alone
    };
    const std::vector<Reader> readers = {
        {"string", [](BitStream& s) { network::writeCompressedString(s, "beacon strike"); },
         [](BitStream& s) {
             std::string t = "keep";
             bool ok = network::readCompressedString(s, t);
             // Success is let through because the same function also reads the complete stream at
             // the end.
             EXPECT_TRUE(ok || t == "keep");
             return ok;
         }},
        {"nested", [&](BitStream& s) { network::writeNestedBitStream(s, nestedContent); },
         [](BitStream& s) {
             BitStream t;
             bool ok = network::readNestedBitStream(s, t);
             EXPECT_TRUE(ok || t.getNumberOfBitsUsed() == 0);
             return ok;
         }},
        {"angle", [](BitStream& s) { network::writeAngle(s, 2.0f); },
         [](BitStream& s) {
             float a = 9;
             bool ok = network::readAngle(s, a);
             EXPECT_TRUE(ok || a == 9);
             return ok;
         }},
        {"compressed matrix", [&](BitStream& s) { network::writeMatrix(s, m, true); },
         [](BitStream& s) {
             Matrix t;
             bool ok = network::readMatrix(s, t, true);
             EXPECT_TRUE(ok || t == Matrix());
             return ok;
         }},
        {"full matrix", [&](BitStream& s) { network::writeMatrix(s, m, false); },
         [](BitStream& s) {
             Matrix t;
             bool ok = network::readMatrix(s, t, false);
             EXPECT_TRUE(ok || t == Matrix());
             return ok;
         }},
    };
    for (const Reader& r : readers)
    {
        SCOPED_TRACE(r.name);
        BitStream full;
        r.write(full);
        const std::size_t bits = full.getNumberOfBitsUsed();
        // n runs from an empty stream to one bit short of the whole.
        for (std::size_t n = 0; n < bits; ++n)
        {
            SCOPED_TRACE(n);
            BitStream prefix;
            prefix.writeBits(full.getData(), n, false);
            const std::size_t bytes = prefix.getNumberOfBytesUsed();
            // At least one byte is allocated, so an empty prefix still has an address to hand
            // over; nothing is copied into it then.
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes ? bytes : 1]);
            if (bytes)
                std::memcpy(block.get(), prefix.getData(), bytes);
            BitStream view(block.get(), bytes, false);
            // The view is measured in bytes and can stand for n bits just when n is a multiple of
            // 8. For n = 13 it would offer 16 bits, three more than were cut, so the bit-exact
            // prefix is read instead.
            BitStream& use = n % 8 == 0 ? view : prefix;
            EXPECT_FALSE(r.read(use));
            EXPECT_EQ(use.getReadOffset(), 0u);
        }
        // The whole stream has to succeed, or the failures above would prove nothing about
        // truncation.
        EXPECT_TRUE(r.read(full));
    }
}
