/*
 * Checks how network traffic is counted in bits per packet id and direction, and how the summary
 * turns those counts into rates. Commands are sent through a peer that was not started, so the
 * sends fail but still pass the counting code; other tests hand streams directly to countTraffic.
 * The counters and the log are process-wide, so the fixture lends them a manual clock and a string
 * stream and takes both back afterwards. printSummary reports, clears the table and starts a new
 * measuring interval, so each call affects what the next one shows.
 */
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "Log.h"
#include "ManualClock.h"
#include "ReplicationTestSupport.h"
#include "objects/RigidBody.h"
#include "network/ClientToServerCommands.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "network/TrafficCounters.h"
#include "udpeer/Peer.h"

using namespace network;
using namespace replication_test;

namespace
{

class TrafficCountersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock goes in before the summary, so that the first interval starts at the manual
        // clock's 1000 ms. The log is redirected before it too, which lets the str("") below
        // discard that summary's text.
        counters().setClock(clock_);
        s_log.setStandardOutput(log_);
        counters().printSummary(); // zero the process-wide table
        log_.str("");
    }
    // The logger and the counters outlive the fixture, while clock_ and log_ are its members.
    // Without this they would keep referring to destroyed objects.
    void TearDown() override
    {
        s_log.setStandardOutput(std::cout);
        counters().setClock(Clock::steady());
    }
    static TrafficCounters& counters() { return TrafficCounters::instance(); }

    ManualClock clock_{1000};
    std::ostringstream log_;
    udpeer::Peer peer_; // not started: every send is refused
};

} // namespace

TEST_F(TrafficCountersTest, TimestampedMessagesCountUnderTheIdAfterTheMarker)
{
    PatternObject object;
    object.setId(1);
    SetGameObjectStateCmd cmd(object, OST_CORE);
    cmd.send(&peer_, udpeer::UNASSIGNED, true);
    // 5 timestamp bytes, id, u16 object id, u32 count, 2 state bytes.
    EXPECT_EQ(counters().getBits(TD_OUTGOING, TPI_SET_GAME_OBJECT_STATE_CORE), 14u * 8u);
    EXPECT_EQ(counters().getBits(TD_OUTGOING, 25), 0u);
    EXPECT_EQ(counters().getBits(TD_INCOMING, TPI_SET_GAME_OBJECT_STATE_CORE), 0u);
}

TEST_F(TrafficCountersTest, OneStateSharedBySeveralReceiversCountsOncePerReceiver)
{
    PatternObject object;
    object.setId(1);
    SetGameObjectStateCmd cmd(object, OST_CORE);
    const std::vector<udpeer::SystemAddress> targets = {
        {0x0100007fu, 4001}, {0x0100007fu, 4002}, {0x0100007fu, 4003}};
    cmd.send(&peer_, targets);
    // The state is written once but goes out three times: 3 * 14 * 8 = 336 bits. The send to an
    // empty list below must leave that total as it is.
    EXPECT_EQ(counters().getBits(TD_OUTGOING, TPI_SET_GAME_OBJECT_STATE_CORE), 3u * 14u * 8u);

    // Nobody to send to: nothing counted.
    cmd.send(&peer_, std::vector<udpeer::SystemAddress>());
    EXPECT_EQ(counters().getBits(TD_OUTGOING, TPI_SET_GAME_OBJECT_STATE_CORE), 3u * 14u * 8u);
}

// A plain GameObject has no state to write, unlike the PatternObject used above. All ids from CORE
// to BOTH are checked, so a count under a neighbouring state id would be noticed too.
TEST_F(TrafficCountersTest, AnEmptyStateIsNeitherSentNorCounted)
{
    GameObject plain;
    SetGameObjectStateCmd cmd(plain, OST_BOTH);
    cmd.send(&peer_, udpeer::UNASSIGNED, true);
    for (std::uint8_t id = TPI_SET_GAME_OBJECT_STATE_CORE; id <= TPI_SET_GAME_OBJECT_STATE_BOTH; ++id)
        EXPECT_EQ(counters().getBits(TD_OUTGOING, id), 0u);
}

TEST_F(TrafficCountersTest, StreamsOutsideTheGameIdsAreNotCounted)
{
    // Covers a lone id, a stream that ends before its timestamp does, one whose id after the five
    // timestamp bytes is 106, and an empty stream, which must not be read past its end.
    for (const Bytes& bytes : {Bytes{17}, Bytes{25, 1, 2}, Bytes{25, 0, 0, 0, 0, 106}, Bytes{}})
    {
        udpeer::BitStream stream;
        if (!bytes.empty())
            stream.writeBytes(bytes.data(), bytes.size());
        countTraffic(stream, TD_INCOMING);
        // Counting may only peek: whoever handles the stream next has to find it at its first
        // byte.
        EXPECT_EQ(stream.getReadOffset(), 0u);
    }
    for (unsigned id = FIRST_USER_PACKET_ID; id < LAST_USER_PACKET_ID_END; ++id)
        EXPECT_EQ(counters().getBits(TD_INCOMING, std::uint8_t(id)), 0u);
}

TEST_F(TrafficCountersTest, ARefusedClientSendIsLoggedAndStillCounted)
{
    ChatCmd chat("hello");
    chat.send(&peer_);
    EXPECT_NE(log_.str().find("Failed to send a message in NetworkCommandClient::send"), std::string::npos);
    // Counting doesn't depend on the result of the send, so these figures show traffic offered to
    // the peer, not traffic delivered.
    EXPECT_GT(counters().getBits(TD_OUTGOING, TPI_CHAT), 0u);
}

TEST_F(TrafficCountersTest, SummaryWithoutTrafficSaysSoAndRestartsTheClock)
{
    clock_.advance(4000);
    EXPECT_EQ(counters().printSummary(), "");
    const std::string text = log_.str();
    EXPECT_NE(text.find("Total incoming traffic:\nno network traffic generated\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Total outgoing traffic:\nno network traffic generated\n"), std::string::npos)
        << text;

    // The next summary measures from the previous one: 2 s here.
    log_.str("");
    const Bytes bytes(1023, 0);
    udpeer::BitStream chat;
    chat.write(std::uint8_t(TPI_CHAT));
    chat.writeBytes(bytes.data(), 1023); // 1 kB in all
    countTraffic(chat, TD_OUTGOING);
    clock_.advance(2000);
    counters().printSummary();
    // One id byte and 1023 payload bytes make 1024 bytes, or 1 kB, and over 2 s that is 0.5 kB/s.
    // The share of 100 % appears as 1e+02 because the number is printed with two significant
    // digits.
    EXPECT_NE(
        log_.str().find(
            "TPI_CHAT                                  :      0.5 kB/s (       1 kB total,    1e+02 %)"),
        std::string::npos)
        << log_.str();
    // An interval that was not restarted by the first summary would show 6 secs, 4 + 2.
    EXPECT_NE(log_.str().find("total in        2 secs"), std::string::npos) << log_.str();
    EXPECT_EQ(counters().getBits(TD_OUTGOING, TPI_CHAT), 0u);
}

// SetUp's summary and this one both fall at 1000 ms, so the interval is 0. An unguarded division
// would print inf for the byte counted here and nan for the direction without traffic.
TEST_F(TrafficCountersTest, SummaryInTheSameMillisecondShowsNoInfiniteRates)
{
    udpeer::BitStream chat;
    chat.write(std::uint8_t(TPI_CHAT));
    countTraffic(chat, TD_INCOMING);
    counters().printSummary(); // no time has passed since SetUp
    EXPECT_EQ(log_.str().find("inf"), std::string::npos) << log_.str();
    EXPECT_EQ(log_.str().find("nan"), std::string::npos) << log_.str();
}

// Here a full second has passed, so the rates are harmless; it is the shares of a zero total that
// would come out as 0 / 0.
TEST_F(TrafficCountersTest, SummaryWithNothingSentShowsNoInfiniteShares)
{
    clock_.advance(1000);
    counters().printSummary();
    EXPECT_EQ(log_.str().find("inf"), std::string::npos) << log_.str();
    EXPECT_EQ(log_.str().find("nan"), std::string::npos) << log_.str();
    EXPECT_EQ(log_.str().find("megabyte"), std::string::npos) << log_.str();
}
