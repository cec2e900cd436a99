/*
 * Pins down the byte format of a soccer match record and how strictly it is read back. Every test
 * starts from the same sample(): one compares its written bytes, one reads them back, and one
 * feeds damaged variants to a record that is already filled. A failed read has to leave both the
 * target and the stream's read position as they were.
 */
#include "RankingTestSupport.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ranking/StatisticsSoccer.h"

using namespace ranking_test;
using network::ranking::StatisticsSoccer;

namespace
{

// Player 7 is entered before player 2, so that the order by id in the output cannot come from the
// order of insertion. All the fractions are exact in binary, which allows comparing bytes.
StatisticsSoccer sample()
{
    StatisticsSoccer s;
    s.setGoals(3, 1);
    s.setBallPossession(0.625f);
    s.setMatchDistribution(0.25f);
    s.setPlayerStats(7, 1500.5f, 12.25f);
    s.setPlayerStats(2, 980.0f, -8.5f);
    return s;
}

} // namespace

TEST(StatisticsSoccerTest, WritesTheExactBytesInPlayerIdOrder)
{
    udpeer::BitStream stream;
    sample().write(stream);
    // Two goal bytes, two floats and the player count make 14 bytes; each player adds 12, so two
    // players give 38 bytes.
    const Bytes expected = Wire()
                               .u8(3)
                               .u8(1)
                               .f32(0.625f)
                               .f32(0.25f)
                               .u32(2)
                               .u32(2)
                               .f32(980.0f)
                               .f32(-8.5f)
                               .u32(7)
                               .f32(1500.5f)
                               .f32(12.25f)
                               .bytes();
    EXPECT_EQ(bytesOf(stream), expected);
}

TEST(StatisticsSoccerTest, RoundTripKeepsEveryField)
{
    udpeer::BitStream stream;
    sample().write(stream);
    StatisticsSoccer read;
    ASSERT_TRUE(read.read(stream));
    // Leftover bits would mean that read() and write() disagree about the length.
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    EXPECT_EQ(read.getBlueGoals(), 3);
    EXPECT_EQ(read.getRedGoals(), 1);
    EXPECT_FLOAT_EQ(read.getBallPossession(), 0.625f);
    EXPECT_FLOAT_EQ(read.getMatchDistribution(), 0.25f);
    EXPECT_EQ(read.getPlayerStats(), sample().getPlayerStats());
}

TEST(StatisticsSoccerTest, MalformedRecordsAreRefusedAndChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    // Of these 38 bytes, the cut at 7 ends one byte into the second float, and the cut at 33 ends
    // inside the last player's first float.
    const Bytes whole = [] {
        udpeer::BitStream s;
        sample().write(s);
        return bytesOf(s);
    }();
    const Case cases[] = {
        {"empty", {}},
        {"cut inside the shares", Bytes(whole.begin(), whole.begin() + 7)},
        {"cut inside the last player", Bytes(whole.begin(), whole.end() - 5)},
        {"one byte short", Bytes(whole.begin(), whole.end() - 1)},
        {"possession not a number", Wire().u8(1).u8(0).f32(nan).f32(0.5f).u32(0).bytes()},
        {"distribution infinite", Wire().u8(1).u8(0).f32(0.5f).f32(inf).u32(0).bytes()},
        {"skill not a number", Wire().u8(1).u8(0).f32(0.5f).f32(0.5f).u32(1).u32(9).f32(nan).f32(0).bytes()},
        {"count beyond the bytes", Wire().u8(1).u8(0).f32(0.5f).f32(0.5f).u32(0xFFFFFFFFu).u32(9).bytes()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        udpeer::BitStream stream(c.bytes.data(), c.bytes.size(), true);
        // Starts with 3:1 goals and two players, so a handwritten record with 1:0 goals that was
        // taken over in part would show.
        StatisticsSoccer target = sample();
        EXPECT_FALSE(target.read(stream));
        // The read position has to return to the start even when several fields were read before
        // the fault was found.
        EXPECT_EQ(stream.getReadOffset(), 0u);
        EXPECT_EQ(target.getBlueGoals(), 3);
        EXPECT_FLOAT_EQ(target.getBallPossession(), 0.625f);
        EXPECT_EQ(target.getPlayerStats(), sample().getPlayerStats());
    }
}
