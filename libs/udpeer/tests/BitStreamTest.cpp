/*
 * Pins BitStream's wire form bit by bit and its behaviour on bad input. The golden tests compare
 * written streams with literal bytes or bit strings, so a change that breaks the format shows even
 * when writer and reader still agree with each other. Other tests round-trip values at different
 * bit offsets, check that old bits never show through reused buffers, and cut streams short to see
 * that a failed read leaves target and position alone.
 */
#include "udpeer/BitStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RotationRows.h"

using udpeer::BitStream;

namespace
{

// The byte count covers a partly filled last byte, so its padding bits are part of the comparison:
// 27 bits give four bytes.
std::vector<std::uint8_t> bytesOf(const BitStream& s)
{
    return std::vector<std::uint8_t>(s.getData(), s.getData() + s.getNumberOfBytesUsed());
}

// The first bitCount bits of a stream as a new stream.
BitStream firstBits(const BitStream& s, std::size_t bitCount)
{
    BitStream t;
    t.writeBits(s.getData(), bitCount, false);
    return t;
}

// Shows the used bits in wire order, top bit of each byte first. Padding is left out, unlike in
// bytesOf.
std::string bitString(const BitStream& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.getNumberOfBitsUsed(); ++i)
        out += (s.getData()[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
    return out;
}

} // namespace

TEST(BitStreamTest, BytesAreLittleEndianAndBitsMostSignificantFirst)
{
    BitStream s;
    s.write(true);
    s.write(false);
    s.write(true);
    s.write(std::uint8_t{0xFF});
    s.write(std::uint16_t{0x1234});
    EXPECT_EQ(s.getNumberOfBitsUsed(), 3u + 8 + 16);
    // 101 11111111 00110100 00010010, padded with zeros.
    EXPECT_EQ(bitString(s), "101"
                            "11111111"
                            "00110100"
                            "00010010");
    // The same 27 bits regrouped by eights: 10111111, 11100110, 10000010 and 01000000, where the
    // last five zeros are padding.
    EXPECT_EQ(bytesOf(s), (std::vector<std::uint8_t>{0xBF, 0xE6, 0x82, 0x40}));

    // Each variable starts with a value other than the expected one, so a read that reports
    // success without storing anything is noticed.
    bool a = false, b = true, c = false;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    ASSERT_TRUE(s.read(a) && s.read(b) && s.read(c) && s.read(u8) && s.read(u16));
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    EXPECT_EQ(u8, 0xFF);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(s.getNumberOfUnreadBits(), 0u);
}

TEST(BitStreamTest, WholeByteValuesAreTheirMemoryBytes)
{
    BitStream s;
    s.write(std::uint32_t{0xA1B2C3D4});
    s.write(1.0f);
    s.write(std::int16_t{-2});
    // 1.0f is 0x3F800000 and -2 in 16 bits is 0xFFFE; both appear low byte first, like the integer
    // before them.
    EXPECT_EQ(bytesOf(s),
              (std::vector<std::uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, 0x80, 0x3F, 0xFE, 0xFF}));
}

TEST(BitStreamTest, ValuesOfEveryWidthRoundTripAtAnyBitOffset)
{
    // Offsets 0 to 7 cover every position within a byte, so values are tested both aligned and
    // split across byte boundaries.
    for (int offset = 0; offset < 8; ++offset)
    {
        SCOPED_TRACE(offset);
        BitStream s;
        for (int i = 0; i < offset; ++i)
            s.write(i % 2 == 0);
        s.write(std::int8_t{-5});
        s.write(std::uint32_t{0xDEADBEEF});
        s.write(std::int64_t{-1234567890123LL});
        s.write(3.25);
        s.write(-0.0f);

        for (int i = 0; i < offset; ++i)
        {
            bool b = false;
            ASSERT_TRUE(s.read(b));
            EXPECT_EQ(b, i % 2 == 0);
        }
        std::int8_t i8 = 0;
        std::uint32_t u32 = 0;
        std::int64_t i64 = 0;
        double d = 0;
        float f = 1;
        ASSERT_TRUE(s.read(i8) && s.read(u32) && s.read(i64) && s.read(d) && s.read(f));
        EXPECT_EQ(i8, -5);
        EXPECT_EQ(u32, 0xDEADBEEFu);
        EXPECT_EQ(i64, -1234567890123LL);
        EXPECT_EQ(d, 3.25);
        // -0.0f compares equal to 0.0f, so only the sign bit can show that the value survived
        // unchanged.
        EXPECT_TRUE(std::signbit(f));
    }
}

TEST(BitStreamTest, CompressedFloatIsTruncatedSixteenBitScale)
{
    struct Case
    {
        float value;
        std::uint16_t wire;
    };
    // The wire value is (value + 1) * 32767.5 with the fraction cut off. For 0.5 that is 49151.25,
    // sent as 49151; for 0 it is 32767.5, sent as 32767. Values outside -1 to 1 clamp to the
    // nearer end, while NaN and infinity are sent like 0.
    const Case cases[] = {
        {-1.0f, 0},
        {0.0f, 32767},
        {1.0f, 65535},
        {0.5f, 49151},
        {-0.5f, 16383},
        {0.6f, 52428},
        {0.8f, 58981},
        {2.0f, 65535}, // clamped
        {-3.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 32767},
        {std::numeric_limits<float>::infinity(), 32767},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        BitStream s;
        s.writeCompressed(c.value);
        ASSERT_EQ(s.getNumberOfBitsUsed(), 16u);
        EXPECT_EQ(bytesOf(s), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.wire & 0xFF),
                                                         static_cast<std::uint8_t>(c.wire >> 8)}));
        float back = 99.0f;
        ASSERT_TRUE(s.readCompressed(back));
        // The inverse scale does not restore the input exactly: 0 is sent as 32767 and comes back
        // as about -0.000015.
        EXPECT_FLOAT_EQ(back, c.wire / 32767.5f - 1.0f);
    }
}

TEST(BitStreamTest, CompressedUnsignedUsesOnlyTheBytesItNeeds)
{
    struct Case
    {
        std::uint32_t value;
        std::string bits;
    };
    // Three bits give the number of bytes that follow, then come those bytes, low byte first. 0
    // needs none, so it costs three bits; 0x1234 needs two, so 010 precedes 0x34 and 0x12; a full
    // 32-bit value costs 35 bits, more than its plain form.
    const Case cases[] = {
        {0, "000"},
        {5, "001"
            "00000101"},
        {0x1234, "010"
                 "00110100"
                 "00010010"},
        {0xFFFFFFFF, "100"
                     "11111111"
                     "11111111"
                     "11111111"
                     "11111111"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        BitStream s;
        s.writeCompressed(c.value);
        EXPECT_EQ(bitString(s), c.bits);
        std::uint32_t back = 7;
        ASSERT_TRUE(s.readCompressed(back));
        EXPECT_EQ(back, c.value);
    }

    // Both values need every byte of their type. A count of eight does not fit in three bits, so
    // the 64-bit case checks a width that the u32 cases above cannot reach.
    BitStream s;
    s.writeCompressed(std::uint16_t{0xFFFF});
    s.writeCompressed(std::uint64_t{0x0102030405060708ULL});
    std::uint16_t u16 = 0;
    std::uint64_t u64 = 0;
    ASSERT_TRUE(s.readCompressed(u16) && s.readCompressed(u64));
    EXPECT_EQ(u16, 0xFFFF);
    EXPECT_EQ(u64, 0x0102030405060708ULL);
}

TEST(BitStreamTest, CompressedUnsignedRejectsAByteCountBeyondItsType)
{
    BitStream s;
    const std::uint8_t five = 5; // u32 has 4 bytes at most
    // Writes the low three bits of the byte, 101, in the place where a byte count is expected.
    s.writeBits(&five, 3);
    // Five bytes really follow, so the refusal must come from the count itself and not from a
    // stream that is too short.
    for (int i = 0; i < 5; ++i)
        s.write(std::uint8_t{0xAA});
    std::uint32_t v = 42;
    EXPECT_FALSE(s.readCompressed(v));
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(s.getReadOffset(), 0u);
}

TEST(BitStreamTest, VectorIsLengthThenUnitComponents)
{
    BitStream s;
    // A 3-4-5 triangle gives the length exactly 5 and the unit components 0.6, 0 and 0.8.
    s.writeVector(3.0f, 0.0f, 4.0f);
    // 5.0f, then 0.6 -> 52428, 0 -> 32767, 0.8 -> 58981.
    EXPECT_EQ(bytesOf(s),
              (std::vector<std::uint8_t>{0x00, 0x00, 0xA0, 0x40, 0xCC, 0xCC, 0xFF, 0x7F, 0x65, 0xE6}));
    float x, y, z;
    ASSERT_TRUE(s.readVector(x, y, z));
    // One wire step is 1/32767.5 of a unit component, and reading multiplies it by the length 5,
    // so truncation may cost up to that much.
    EXPECT_NEAR(x, 3.0f, 5.0f / 32767.5f);
    EXPECT_NEAR(y, 0.0f, 5.0f / 32767.5f);
    EXPECT_NEAR(z, 4.0f, 5.0f / 32767.5f);

    BitStream zero;
    zero.writeVector(0.0f, 0.0f, 0.0f);
    // The length alone is sent, four zero bytes. A zero vector has no direction, and the reader
    // must supply the zero components itself.
    EXPECT_EQ(bytesOf(zero), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    x = y = z = 1.0f;
    ASSERT_TRUE(zero.readVector(x, y, z));
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
}

TEST(BitStreamTest, VectorWithNonFiniteLengthIsRefused)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        BitStream s;
        // Written by hand in the layout of writeVector. The three components are valid, so only
        // the length can cause the refusal.
        s.write(bad);
        s.writeCompressed(0.0f);
        s.writeCompressed(0.0f);
        s.writeCompressed(0.0f);
        float x = 1, y = 2, z = 3;
        EXPECT_FALSE(s.readVector(x, y, z));
        EXPECT_EQ(x, 1);
        EXPECT_EQ(s.getReadOffset(), 0u);
    }
}

TEST(BitStreamTest, OrthMatrixGoldenBits)
{
    // The identity has w = 1 and x = y = z = 0. 32767 is 0x7FFF, and its low byte goes first, so
    // each component reads 11111111 01111111.
    BitStream identity;
    identity.writeOrthMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
    // Signs 0000, then x, y, z = 0 as 32767 each.
    EXPECT_EQ(bitString(identity), "0000"
                                   "1111111101111111"
                                   "1111111101111111"
                                   "1111111101111111");

    // Rows are the axes: x axis (0, 1, 0), y axis (-1, 0, 0). Quaternion
    // (w, x, y, z) = (0.707, 0, 0, -0.707).
    BitStream quarter;
    quarter.writeOrthMatrix(0, 1, 0, -1, 0, 0, 0, 0, 1);
    // The sign bits stand in the order w, x, y, z, and only z is negative here.
    EXPECT_EQ(bitString(quarter).substr(0, 4), "0001");
    // Four sign bits and three 16-bit components make 52 bits. Reading from a copy leaves the read
    // position of the original alone.
    BitStream rest = firstBits(quarter, 52);
    rest.ignoreBits(4);
    float cx, cy, cz;
    ASSERT_TRUE(rest.readCompressed(cx) && rest.readCompressed(cy) && rest.readCompressed(cz));
    EXPECT_FLOAT_EQ(cx, 32767 / 32767.5f - 1);
    // z is sent as its magnitude because its sign has already gone ahead: (0.70711 + 1) * 32767.5
    // is about 55937.6, cut to 55937.
    EXPECT_FLOAT_EQ(cz, 55937 / 32767.5f - 1);
    EXPECT_EQ(quarter.getNumberOfBitsUsed(), 52u);
}

TEST(BitStreamTest, OrthMatrixRoundTripsEveryRotation)
{
    // Random rotations, plus half turns about skewed axes where a sign chosen
    // from the diagonal alone would go wrong.
    std::mt19937 rng(12345);
    // Four normally distributed components, once normalised, give rotations spread evenly over all
    // directions. The fixed seed makes a failing case repeatable.
    std::normal_distribution<double> normal;
    std::vector<std::array<double, 4>> quats;
    for (int i = 0; i < 200; ++i)
        quats.push_back({normal(rng), normal(rng), normal(rng), normal(rng)});
    // These three have w = 0 and axis components of opposite sign. After them come a half turn
    // about z and the identity written with a negative w.
    quats.push_back({0, 1, -1, 0});
    quats.push_back({0, 1, 0, -1});
    quats.push_back({0, 0, 1, -1});
    quats.push_back({0, 0, 0, 1});
    quats.push_back({-1, 0, 0, 0});
    for (auto q : quats)
    {
        // The quaternions above are not of unit length, which the conversion to a matrix needs.
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
        const std::array<float, 9> m = rotationRows(w, x, y, z);
        BitStream s;
        s.writeOrthMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
        float r[9];
        ASSERT_TRUE(s.readOrthMatrix(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]));
        // w is rebuilt from the three sent components, so it is coarse when
        // it is near 0 (half turns); the result is always a rotation.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r[i], m[i], 0.015)
                << "element " << i << " of quaternion " << w << " " << x << " " << y << " " << z;
        // Dot products of the rows: 1 of a row with itself and 0 with another. This holds the
        // result to being orthonormal far more tightly than its elements are compared with the
        // input.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
            {
                const float dot =
                    r[3 * a] * r[3 * b] + r[3 * a + 1] * r[3 * b + 1] + r[3 * a + 2] * r[3 * b + 2];
                EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5);
            }
        // w comes from the square root of 1 - x² - y² - z², so an error in the sent components
        // grows roughly as 1/w. Away from 0 the much tighter bound must hold.
        if (std::fabs(w) > 0.5)
        {
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(r[i], m[i], 2e-4) << "element " << i;
        }
    }
}

TEST(BitStreamTest, AlignedBytesStartOnAByteBoundary)
{
    BitStream s;
    s.write(true);
    const std::uint8_t payload[2] = {0xAB, 0xCD};
    s.writeAlignedBytes(payload, 2);
    // The single bit leaves seven bits to fill before the payload, hence 0x80 and then the two
    // bytes unshifted.
    EXPECT_EQ(bytesOf(s), (std::vector<std::uint8_t>{0x80, 0xAB, 0xCD}));
    bool b = false;
    std::uint8_t out[2] = {};
    ASSERT_TRUE(s.read(b));
    // The reader stands at bit 1 and must skip the same seven padding bits.
    ASSERT_TRUE(s.readAlignedBytes(out, 2));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
}

TEST(BitStreamTest, AppendingAStreamKeepsItsBitsAtAnyOffset)
{
    BitStream inner;
    inner.write(true);
    inner.write(std::uint8_t{0x0F});
    BitStream outer;
    outer.write(false);
    outer.write(outer); // appending itself must not read what it writes
    // The stream is two bits long by now, so the nine bits of the inner one land off the byte
    // boundary and cross into the second byte.
    outer.write(inner);
    EXPECT_EQ(bitString(outer), "0"
                                "0"
                                "1"
                                "00001111");
}

TEST(BitStreamTest, ViewIsCopiedOnFirstWrite)
{
    const std::uint8_t source[2] = {0x12, 0x34};
    BitStream view(source, 2, false);
    // The same pointer shows that the stream reads the caller's bytes in place. After the first
    // write it must differ, and the source must keep its contents.
    EXPECT_EQ(view.getData(), source);
    EXPECT_EQ(view.getNumberOfBitsUsed(), 16u);
    view.write(true);
    EXPECT_NE(view.getData(), source);
    EXPECT_EQ(source[0], 0x12);
    EXPECT_EQ(source[1], 0x34);
    EXPECT_EQ(bytesOf(view), (std::vector<std::uint8_t>{0x12, 0x34, 0x80}));

    BitStream copy(view);
    // Writing to the copy must not reach the original, so the lengths part at 17 and 18 bits.
    copy.write(false);
    EXPECT_EQ(view.getNumberOfBitsUsed(), 17u);
    EXPECT_EQ(copy.getNumberOfBitsUsed(), 18u);
}

TEST(BitStreamTest, ResetWritePointerLeavesNoOldBits)
{
    BitStream s;
    s.write(std::uint8_t{0xFF});
    s.resetWritePointer();
    // A false bit is the telling one: if the old 0xFF were still in the buffer, the bit would read
    // as 1.
    s.write(false);
    EXPECT_EQ(bytesOf(s), (std::vector<std::uint8_t>{0x00}));
}

// A stream keeps zeroed room beyond the bytes written, and writes OR into it:
// after any way of starting over, and after growing past its room at any bit
// offset, no bit of an earlier message may show through.
TEST(BitStreamTest, StartingOverOrGrowingLeavesNoOldBits)
{
    // Enough set bytes that any part of the buffer left uncleared would show up as ones.
    const std::vector<std::uint8_t> ones(300, 0xFF);
    const std::vector<std::function<void(BitStream&)>> start_over = {
        [](BitStream& s) { s.reset(); },
        [](BitStream& s) { s.resetWritePointer(); },
        [](BitStream& s) { s = BitStream(); },
    };
    for (std::size_t way = 0; way < start_over.size(); ++way)
    {
        BitStream s;
        s.writeBytes(ones.data(), ones.size());
        start_over[way](s);
        // One set bit and eight zero bits fill nine bits, so the result must be 0x80, 0x00 with
        // seven bits of padding. A leftover one would show in either part.
        s.write(true);
        s.write(std::uint8_t{0});
        EXPECT_EQ(bytesOf(s), (std::vector<std::uint8_t>{0x80, 0x00})) << "way " << way;
    }
    // Zeros written one bit at a time across several growths read back as
    // zeros, and the last partial byte's unused bits are zero.
    for (std::size_t bits : {1u, 7u, 9u, 511u, 513u, 4097u})
    {
        BitStream s;
        // Dirties the first byte before starting over, so the run of zeros begins on memory that
        // held ones.
        s.writeBytes(ones.data(), 1);
        s.resetWritePointer();
        for (std::size_t i = 0; i < bits; ++i)
            s.write(false);
        s.write(true);
        // The closing set bit has index bits, so the stream holds bits + 1 in all, rounded up to
        // bytes. For 9 that is 10 bits in two bytes, with 0x80 >> 1 = 0x40 in the second.
        std::vector<std::uint8_t> expected((bits + 1 + 7) / 8, 0);
        expected[bits / 8] = std::uint8_t(0x80 >> (bits % 8));
        EXPECT_EQ(bytesOf(s), expected) << bits << " bits";
    }
}

// Every reader, given any prefix of what its writer wrote, fails, leaves its
// target alone, keeps the read position and touches no byte past the end
// (the prefix bytes sit in an exact-size heap block for the address checker).
TEST(BitStreamTest, EveryReaderFailsOnATruncatedStream)
{
    // One writer with its matching reader. The targets differ in type, so each reader checks its
    // own target, while the loop below checks the result and the read position.
    struct Reader
    {
        const char* name;
        std::function<void(BitStream&)> write;
        std::function<bool(BitStream&)> readAndCheckUntouched; // true: read succeeded
    };
    const std::vector<Reader> readers = {
        {"bool", [](BitStream& s) { s.write(true); },
         [](BitStream& s) {
             bool v = false;
             bool ok = s.read(v);
             // The target starts as false and the written bit is true, so a failed read that
             // stores something is caught. The other readers use start values in the same way.
             EXPECT_TRUE(ok || !v);
             return ok;
         }},
        {"u32", [](BitStream& s) { s.write(std::uint32_t{0xFFFFFFFF}); },
         [](BitStream& s) {
             std::uint32_t v = 1;
             bool ok = s.read(v);
             EXPECT_TRUE(ok || v == 1);
             return ok;
         }},
        {"double", [](BitStream& s) { s.write(2.5); },
         [](BitStream& s) {
             double v = 1;
             bool ok = s.read(v);
             EXPECT_TRUE(ok || v == 1);
             return ok;
         }},
        {"bits",
         [](BitStream& s) {
             // Eleven bits take the whole first byte and the low three bits of the second, so the
             // read ends inside a byte.
             const std::uint8_t b[2] = {0xFF, 0x7};
             s.writeBits(b, 11);
         },
         [](BitStream& s) {
             std::uint8_t b[2] = {1, 1};
             bool ok = s.readBits(b, 11);
             EXPECT_TRUE(ok || (b[0] == 1 && b[1] == 1));
             return ok;
         }},
        {"bytes",
         [](BitStream& s) {
             const std::uint8_t b[3] = {1, 2, 3};
             s.writeBytes(b, 3);
         },
         [](BitStream& s) {
             std::uint8_t b[3] = {9, 9, 9};
             bool ok = s.readBytes(b, 3);
             EXPECT_TRUE(ok || b[0] == 9);
             return ok;
         }},
        {"aligned bytes",
         [](BitStream& s) {
             const std::uint8_t b[3] = {1, 2, 3};
             s.writeAlignedBytes(b, 3);
         },
         [](BitStream& s) {
             std::uint8_t b[3] = {9, 9, 9};
             bool ok = s.readAlignedBytes(b, 3);
             EXPECT_TRUE(ok || b[0] == 9);
             return ok;
         }},
        {"compressed float", [](BitStream& s) { s.writeCompressed(0.25f); },
         [](BitStream& s) {
             float v = 7;
             bool ok = s.readCompressed(v);
             EXPECT_TRUE(ok || v == 7);
             return ok;
         }},
        {"compressed u32", [](BitStream& s) { s.writeCompressed(std::uint32_t{0x123456}); },
         [](BitStream& s) {
             std::uint32_t v = 7;
             bool ok = s.readCompressed(v);
             EXPECT_TRUE(ok || v == 7);
             return ok;
         }},
        {"compressed u64", [](BitStream& s) { s.writeCompressed(std::uint64_t{1} << 60); },
         [](BitStream& s) {
             std::uint64_t v = 7;
             bool ok = s.readCompressed(v);
             EXPECT_TRUE(ok || v == 7);
             return ok;
         }},
        {"vector", [](BitStream& s) { s.writeVector(1, 2, 3); },
         [](BitStream& s) {
             float x = 7, y = 7, z = 7;
             bool ok = s.readVector(x, y, z);
             EXPECT_TRUE(ok || (x == 7 && y == 7 && z == 7));
             return ok;
         }},
        {"orth matrix", [](BitStream& s) { s.writeOrthMatrix(0, 1, 0, -1, 0, 0, 0, 0, 1); },
         [](BitStream& s) {
             float m[9];
             std::fill(m, m + 9, 7.0f);
             bool ok = s.readOrthMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
             EXPECT_TRUE(ok || m[0] == 7);
             return ok;
         }},
    };
    for (const Reader& r : readers)
    {
        SCOPED_TRACE(r.name);
        BitStream full;
        full.write(false); // off the byte boundary, where slips hide
        r.write(full);
        const std::size_t bits = full.getNumberOfBitsUsed();
        // Starts at 1 because the first bit is the extra one that is skipped below; with n = 1
        // nothing of the value itself is left.
        for (std::size_t n = 1; n <= bits; ++n)
        {
            SCOPED_TRACE(n);
            BitStream prefix = firstBits(full, n);
            // Exact-size copy of the prefix bytes, viewed, so that any read
            // past them is caught.
            const std::size_t bytes = prefix.getNumberOfBytesUsed();
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes]);
            std::memcpy(block.get(), prefix.getData(), bytes);
            BitStream s(block.get(), bytes, false);
            // Bit-exact truncation for prefixes that are not whole bytes.
            BitStream& use = (n % 8 == 0) ? s : prefix;
            use.ignoreBits(1);
            const bool ok = r.readAndCheckUntouched(use);
            // The complete stream must still be readable, which shows that the failures before it
            // come from the missing bits.
            if (n == bits)
                EXPECT_TRUE(ok);
            else if (n < bits && use.getNumberOfBitsUsed() < bits)
            {
                EXPECT_FALSE(ok);
                // Back at 1, just behind the skipped bit, even if the reader had already consumed
                // a part such as a byte count or a vector's length.
                EXPECT_EQ(use.getReadOffset(), 1u);
            }
        }
    }
}

TEST(BitStreamTest, IgnoreAndReadOffsetStayWithinTheStream)
{
    BitStream s;
    s.write(std::uint16_t{1});
    // One bit more than the stream holds: the skip is refused as a whole instead of stopping at
    // the end.
    EXPECT_FALSE(s.ignoreBits(17));
    EXPECT_EQ(s.getReadOffset(), 0u);
    EXPECT_TRUE(s.ignoreBits(16));
    // Unlike ignoreBits, an offset past the end is not refused but limited to the 16 bits present.
    s.setReadOffset(100);
    EXPECT_EQ(s.getReadOffset(), 16u);
    bool b;
    EXPECT_FALSE(s.read(b));
}

TEST(BitStreamTest, ReadFiniteRefusesNanAndInfinityAndKeepsTheTarget)
{
    // The largest finite float is included to show that size alone is no reason for refusal.
    struct Case
    {
        float written;
        bool accepted;
    } cases[] = {{1.5f, true},
                 {-0.0f, true},
                 {std::numeric_limits<float>::max(), true},
                 {std::numeric_limits<float>::quiet_NaN(), false},
                 {std::numeric_limits<float>::infinity(), false},
                 {-std::numeric_limits<float>::infinity(), false}};
    for (const Case& c : cases)
    {
        BitStream s;
        s.write(c.written);
        float value = 7.0f;
        EXPECT_EQ(s.readFinite(value), c.accepted) << c.written;
        // A refused value must leave the 7 in place, although all 32 bits were there to be read.
        EXPECT_EQ(value, c.accepted ? c.written : 7.0f) << c.written;
    }
    BitStream shortStream;
    // Sixteen bits where a float needs 32, so this read fails for lack of data and not because of
    // the value.
    shortStream.write(std::uint16_t(1));
    float value = 7.0f;
    EXPECT_FALSE(shortStream.readFinite(value));
    EXPECT_EQ(value, 7.0f);
}
