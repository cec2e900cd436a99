/*
 * Pins down the bit layout of a player input record and the life of a key state between two sends.
 * A record has 11 key bits and one presence bit for each of the two axes, 13 in all, followed by
 * 16 bits for each axis that is not zero. The tests write records to a stream, then compare the
 * raw bits or read them back into a new record. Key states advance once per input period, after
 * the record has been written.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "players/PlayerInput.h"
#include "udpeer/BitStream.h"

namespace
{

// Bits are counted from the top of each byte, so bit 10 is in byte 1, shifted down by 5. The
// stream is only looked at, so it can still be read afterwards.
std::string bitsOf(const udpeer::BitStream& stream)
{
    std::string bits;
    for (std::size_t i = 0; i < stream.getNumberOfBitsUsed(); ++i)
    {
        bits += ((stream.getData()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    }
    return bits;
}

// Uses EXPECT because ASSERT needs a function that returns void; after a failed read the caller
// still gets the partly filled record.
PlayerInput roundTrip(const PlayerInput& input)
{
    udpeer::BitStream stream;
    input.writeToBitstream(stream);
    PlayerInput read;
    EXPECT_TRUE(read.readFromBitstream(stream));
    return read;
}

} // namespace

TEST(PlayerInputTest, ClearedRecordIsThirteenZeroBits)
{
    PlayerInput input;
    // Set to non-zero first, so that a clear() that skipped a field would show up as a one bit or
    // as extra axis bits.
    input.fire_cannon_ = PlayerInput::KS_TAPPED;
    input.axis1_ = 3.0f;
    input.clear();
    udpeer::BitStream stream;
    input.writeToBitstream(stream);
    EXPECT_EQ(bitsOf(stream), std::string(13, '0'));
}

TEST(PlayerInputTest, KeysGoInWireOrder)
{
    // One key per row: the bit it sets among the 11 key bits.
    struct Case
    {
        // A pointer to member lets one loop cover every key. In input.*c.key the member c.key is
        // looked up before .* is applied.
        std::int32_t PlayerInput::*key;
        std::size_t bit;
    };
    const Case cases[] = {
        {&PlayerInput::pickup_beacon_, 4},  {&PlayerInput::handbrake_, 5},
        {&PlayerInput::flip_tank_, 6},      {&PlayerInput::fire_cannon_, 7},
        {&PlayerInput::fire_secondary_, 8}, {&PlayerInput::first_skill_, 9},
        {&PlayerInput::second_skill_, 10},
    };
    for (const Case& c : cases)
    {
        PlayerInput input;
        input.*c.key = PlayerInput::KS_TAPPED;
        udpeer::BitStream stream;
        input.writeToBitstream(stream);
        // Bits 0 to 3 are the driving flags, tested below, and bits 11 and 12 are the presence
        // bits of the axes, which stay 0 here.
        std::string expected(13, '0');
        expected[c.bit] = '1';
        EXPECT_EQ(bitsOf(stream), expected) << "bit " << c.bit;
        // Any non-zero state travels as down and arrives as held.
        EXPECT_EQ(roundTrip(input).*c.key, PlayerInput::KS_HELD) << "bit " << c.bit;
    }

    PlayerInput driving;
    driving.accelerate_ = true;
    driving.turn_right_ = true;
    udpeer::BitStream stream;
    driving.writeToBitstream(stream);
    EXPECT_EQ(bitsOf(stream), "1001000000000");
    const PlayerInput read = roundTrip(driving);
    EXPECT_TRUE(read.accelerate_);
    EXPECT_FALSE(read.decelerate_);
    EXPECT_FALSE(read.turn_left_);
    EXPECT_TRUE(read.turn_right_);
}

TEST(PlayerInputTest, AxesAreScaledClampedAndCompressed)
{
    struct Case
    {
        float axis1;
        float axis2;
        float read1;
        float read2;
        std::size_t bits;
    };
    // Codes 0 to 65535 span -14 to 14, so one step is 28 / 65535, about 0.00043. No code falls
    // exactly on 0, which is why zero is sent as an absent value.
    const float step1 = 14.0f / 32767.5f;
    const Case cases[] = {
        {28.0f, 0.0f, 14.0f, 0.0f, 13 + 16},         // clamped to the range
        {14.0f, 0.0f, 14.0f, 0.0f, 13 + 16},         // exactly the range
        {0.0f, -100.0f, 0.0f, -8.0f, 13 + 16},       // axis 2 clamps at -8
        {0.0f, 0.0f, 0.0f, 0.0f, 13},                // zero sends no value
        {1e-9f, 0.0f, -step1 / 2.0f, 0.0f, 13 + 16}, // tiny: sent, decodes to 32767
        {-7.0f, 4.0f, -7.0f, 4.0f, 13 + 32},
    };
    for (const Case& c : cases)
    {
        PlayerInput input;
        input.axis1_ = c.axis1;
        input.axis2_ = c.axis2;
        udpeer::BitStream stream;
        input.writeToBitstream(stream);
        EXPECT_EQ(stream.getNumberOfBitsUsed(), c.bits) << c.axis1 << ", " << c.axis2;
        PlayerInput read;
        // A stale value, so that an absent axis has to be written as 0 and not just left alone.
        read.axis1_ = 99.0f;
        ASSERT_TRUE(read.readFromBitstream(stream));
        EXPECT_NEAR(read.axis1_, c.read1, step1) << c.axis1;
        EXPECT_NEAR(read.axis2_, c.read2, 8.0f / 32767.5f) << c.axis2;
        // The tolerance above would also accept the half step off zero that code 32767 gives, so
        // an absent axis is compared exactly.
        if (c.axis1 == 0.0f)
        {
            EXPECT_EQ(read.axis1_, 0.0f);
        }
    }

    // The tiny value decodes to exactly -14/65535, not to 0.
    PlayerInput tiny;
    tiny.axis1_ = 1e-9f;
    EXPECT_FLOAT_EQ(roundTrip(tiny).axis1_, (32767.0f / 32767.5f - 1.0f) * 14.0f);
}

TEST(PlayerInputTest, NonFiniteAxisIsSentAsZero)
{
    PlayerInput input;
    // NaN compares unequal to 0, so a plain test for zero would not drop it.
    input.axis1_ = std::numeric_limits<float>::quiet_NaN();
    input.axis2_ = std::numeric_limits<float>::infinity();
    udpeer::BitStream stream;
    input.writeToBitstream(stream);
    // Neither is a mouse rate: both go as absent values.
    EXPECT_EQ(stream.getNumberOfBitsUsed(), 13u);
    PlayerInput read;
    ASSERT_TRUE(read.readFromBitstream(stream));
    EXPECT_EQ(read.axis1_, 0.0f);
    EXPECT_EQ(read.axis2_, 0.0f);
}

TEST(PlayerInputTest, TruncatedStreamReadsFalse)
{
    PlayerInput input;
    input.accelerate_ = true;
    input.fire_cannon_ = PlayerInput::KS_PRESSED;
    input.axis1_ = 7.0f;
    input.axis2_ = -4.0f;
    udpeer::BitStream full;
    // With both axes present the record is 13 + 32 = 45 bits long.
    input.writeToBitstream(full);

    // Cut after the key bits: keys arrive, axes stay 0, result false.
    udpeer::BitStream keysOnly;
    keysOnly.writeBits(full.getData(), 11, false);
    PlayerInput read;
    // Not zero beforehand, which shows that a failed read still resets the axes.
    read.axis1_ = 5.0f;
    read.axis2_ = 5.0f;
    EXPECT_FALSE(read.readFromBitstream(keysOnly));
    EXPECT_TRUE(read.accelerate_);
    EXPECT_EQ(read.fire_cannon_, PlayerInput::KS_HELD);
    EXPECT_EQ(read.axis1_, 0.0f);
    EXPECT_EQ(read.axis2_, 0.0f);

    // Every shorter prefix fails; the whole record succeeds.
    for (std::size_t bits = 0; bits < full.getNumberOfBitsUsed(); ++bits)
    {
        // Prefixes of 0 to 44 bits are tried, each in a new stream, so no read position carries
        // over.
        udpeer::BitStream cut;
        cut.writeBits(full.getData(), bits, false);
        PlayerInput r;
        EXPECT_FALSE(r.readFromBitstream(cut)) << bits << " bits";
    }
    PlayerInput r;
    EXPECT_TRUE(r.readFromBitstream(full));
}

TEST(PlayerInputTest, KeyStatesAcrossInputPeriods)
{
    // Tap between two sends: down in exactly one record.
    PlayerInput input;
    PlayerInput::pressKey(input.fire_cannon_);
    PlayerInput::releaseKey(input.fire_cannon_);
    EXPECT_EQ(input.fire_cannon_, PlayerInput::KS_TAPPED);
    EXPECT_EQ(roundTrip(input).fire_cannon_, PlayerInput::KS_HELD);
    // Has to follow the write: advancing first would turn the tap into up before it was ever sent.
    input.advanceKeyStates();
    EXPECT_EQ(input.fire_cannon_, PlayerInput::KS_UP);
    EXPECT_EQ(roundTrip(input).fire_cannon_, PlayerInput::KS_UP);

    // Press, send, release: 2, 1, then 0 without passing through 3.
    PlayerInput::pressKey(input.handbrake_);
    EXPECT_EQ(input.handbrake_, PlayerInput::KS_PRESSED);
    input.advanceKeyStates();
    EXPECT_EQ(input.handbrake_, PlayerInput::KS_HELD);
    input.advanceKeyStates();
    EXPECT_EQ(input.handbrake_, PlayerInput::KS_HELD);
    // The press has already been sent and the key is merely held, so release goes straight to up.
    // Only a press not yet sent becomes a tap.
    PlayerInput::releaseKey(input.handbrake_);
    EXPECT_EQ(input.handbrake_, PlayerInput::KS_UP);
}
