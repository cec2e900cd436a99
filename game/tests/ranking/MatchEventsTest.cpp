/*
 * Fixes the byte layout of match records and checks that they can be read back. The tests fill a
 * record through its event methods, write it with writeEvents, read it into another with
 * readEvents, and hand its events to a RecordingHandler with parseAll, which turns them into lines
 * to compare. Times come from now_ in the fixture, so a test moves time by assigning to it. The
 * later tests feed in unknown players, foreign event types, cut data and false counts, and check
 * where reading stops and that a refused record leaves its target unchanged.
 */
#include "RankingTestSupport.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Exception.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "ranking/MatchEventHandler.h"
#include "ranking/MatchEvents.h"
#include "ranking/MatchEventsSoccer.h"
#include "ThrownMessage.h"
#include "network/BitstreamEncodings.h"

using namespace ranking_test;
using network::ranking::MatchEvents;
using network::ranking::MatchEventsSoccer;
using Seen = std::vector<std::string>;

namespace
{

// Writes every event it is handed as one line.
class RecordingHandler : public network::ranking::MatchEventHandler
{
public:
    bool matchStart(std::uint32_t t) override { return add("start", t); }
    bool matchEnd(std::uint32_t t) override { return add("end", t); }
    bool playerConnected(std::uint32_t t, std::uint32_t id, const udpeer::SystemAddress& a) override
    {
        return add("connected", t, id, a.toString());
    }
    bool playerLeft(std::uint32_t t, std::uint32_t id) override { return add("left", t, id); }
    bool kill(std::uint32_t t, std::uint32_t killer, std::uint32_t victim) override
    {
        // The victim travels as text, so a victim of 0 would still be printed, unlike an id of 0.
        return add("kill", t, killer, std::to_string(victim));
    }
    bool playerJoined(std::uint32_t t, std::uint32_t id, std::uint8_t team) override
    {
        // to_string turns the byte into a number; streamed directly it would come out as a
        // character.
        return add("joined", t, id, std::to_string(team));
    }
    bool goal(std::uint32_t t, std::uint32_t id) override { return add("goal", t, id); }
    bool assist(std::uint32_t t, std::uint32_t id) override { return add("assist", t, id); }
    bool ownGoal(std::uint32_t t, std::uint32_t id) override { return add("own goal", t, id); }

    Seen seen;

private:
    // Builds "what time id more" and leaves out an id of 0 and an empty rest. A kill of 7 by 8 at
    // time 500 becomes "kill 500 8 7", the end of a match just "end 500".
    bool add(const std::string& what, std::uint32_t t, std::uint32_t id = 0, const std::string& more = "")
    {
        std::ostringstream line;
        line << what << " " << t;
        if (id)
            line << " " << id;
        if (!more.empty())
            line << " " << more;
        seen.push_back(line.str());
        return true;
    }
};

// The first octet sits in the lowest byte of the word, so 0x0A is the leading 10.
const udpeer::SystemAddress PLAYER_A(0x0100000Au, 5000); // 10.0.0.1:5000
const udpeer::SystemAddress PLAYER_B(0x0200000Au, 5001); // 10.0.0.2:5001

// Runs in a folder without "ranking.pub" and without ranking settings: a
// match start then cannot register and goes on with match id 0.
class MatchEventsTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        GlobalParameters& p = GlobalParameters::instance();
        p.set<std::vector<std::string>>("ranking_server.hosts", {"127.0.0.1"});
        p.set<std::vector<unsigned>>("ranking_server.ports", {9});
    }
    // The lambda reads now_ at each call, so later changes to it reach the record. It holds the
    // fixture's pointer, so the record must not outlive the test.
    template<class Record>
    void useClock(Record& record)
    {
        record.setClock([this] { return now_; });
    }

    // Four different bytes, so a swapped byte order would show in the layout tests. In decimal
    // this is 16909060, the time seen in the expected lines.
    std::uint32_t now_ = 0x01020304u;
    LogCapture log_;
};

// The event stream alone, without the record's head and player entries.
Bytes eventBytes(MatchEvents& record) { return bytesOf(record.getEvents()); }

// The record's fields up to its level name: ranking ids, match id, start
// and end times, the unassigned address, the name.
udpeer::BitStream recordHead(std::uint32_t start, std::uint32_t end, const std::string& level)
{
    // Six words and a 16-bit port make 26 bytes ahead of the name. The ranking ids are fixed, so a
    // record compared with this needs setRankingIds(11, 22).
    udpeer::BitStream head;
    for (std::uint32_t v : {11u, 22u, 0u, start, end, 0xFFFFFFFFu})
        head.write(v);
    head.write(std::uint16_t(0xFFFF));
    network::writeCompressedString(head, level);
    return head;
}

} // namespace

// The type bytes are 0 for start, 2 connected, 4 joined, 9 kill, 3 left and 1 end. Each is
// followed by the time and then the event's own fields, so a connection takes 1 + 4 + 4 + 4 + 2 =
// 15 bytes.
TEST_F(MatchEventsTest, EveryEventAppendsTypeTimeAndFields)
{
    MatchEvents record;
    useClock(record);
    record.startMatch();
    now_ = 0x01020305u;
    // The second word does not appear in the event below; it belongs to the player entries of the
    // record.
    record.playerConnected(7, 0xAABBCCDDu, PLAYER_A);
    record.playerJoinedMatch(7, 1);
    record.playerJoinedMatch(7, 255);
    // A victim of 0 is written like any other; it is reading that passes over it.
    record.kill(7, 0);
    now_ = 0x01020306u;
    record.playerLeft(7);
    record.endMatch();

    const Bytes expected = Wire()
                               .u8(0)
                               .u32(0x01020304u)
                               .u8(2)
                               .u32(0x01020305u)
                               .u32(7)
                               .u32(0x0100000Au)
                               .u16(5000)
                               .u8(4)
                               .u32(0x01020305u)
                               .u32(7)
                               .u8(1)
                               .u8(4)
                               .u32(0x01020305u)
                               .u32(7)
                               .u8(255)
                               .u8(9)
                               .u32(0x01020305u)
                               .u32(7)
                               .u32(0)
                               .u8(3)
                               .u32(0x01020306u)
                               .u32(7)
                               .u8(1)
                               .u32(0x01020306u)
                               .bytes();
    EXPECT_EQ(eventBytes(record), expected);
    EXPECT_EQ(record.getMatchStartTime(), 0x01020304u);
    EXPECT_EQ(record.getMatchEndTime(), 0x01020306u);
    // No key file here: the registration cannot start, the match goes on.
    EXPECT_EQ(record.getMatchId(), 0u);
    EXPECT_TRUE(log_.contains("Warning : Failed to register a match ID: "));
}

TEST_F(MatchEventsTest, SoccerGoalAndAssistOfOneMomentShareTheirSecond)
{
    MatchEventsSoccer record;
    useClock(record);
    record.playerConnected(7, 1, PLAYER_A);
    record.playerConnected(8, 2, PLAYER_B);
    // The connections keep the earlier time, while the goal, the assist and the own goal are all
    // expected at 500.
    now_ = 500;
    record.goal(7);
    record.assist(8);
    record.ownGoal(8);

    RecordingHandler handler;
    EXPECT_TRUE(record.parseAll(handler));
    EXPECT_EQ(handler.seen, (Seen{"connected 16909060 7 10.0.0.1:5000", "connected 16909060 8 10.0.0.2:5001",
                                  "goal 500 7", "assist 500 8", "own goal 500 8"}));
}

// Builds the whole record by hand in its order: head, number of players, their entries, length of
// the events in bytes, and the events.
TEST_F(MatchEventsTest, DeathmatchRecordHasTheExactLayout)
{
    struct Case
    {
        const char* what;
        bool with_player;
        Bytes expected_players;
    };
    // An entry is two words, the id and the second word given on connecting, so one player makes 1
    // + 8 = 9 bytes with the count.
    const Case cases[] = {
        {"no players: count byte 0 and no entries", false, Wire().u8(0).bytes()},
        {"one player: its id and second word", true, Wire().u8(1).u32(7).u32(0xAABBCCDDu).bytes()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MatchEvents record;
        useClock(record);
        record.setRankingIds(11, 22);
        record.setLevelName("arena");
        if (c.with_player)
            record.playerConnected(7, 0xAABBCCDDu, PLAYER_A);
        record.endMatch();
        udpeer::BitStream stream;
        record.writeEvents(stream);

        // startMatch was not called, so the start time is still 0 while the end time comes from
        // the clock.
        udpeer::BitStream expected = recordHead(0, 0x01020304u, "arena");
        expected.writeBytes(c.expected_players.data(), c.expected_players.size());
        const Bytes events = eventBytes(record);
        expected.write(std::uint32_t(events.size()));
        // The compressed name can end inside a byte and shift what follows. The events start on a
        // whole byte again, after their length.
        expected.alignWriteToByteBoundary();
        expected.writeBytes(events.data(), events.size());
        EXPECT_EQ(bytesOf(stream), bytesOf(expected));
    }
}

TEST_F(MatchEventsTest, SoccerRecordLeadsWithItsTagAndResult)
{
    MatchEventsSoccer record;
    useClock(record);
    record.setRankingIds(11, 22);
    record.setBallPossession(0.75f);
    record.setMatchDistribution(0.5f);
    record.setGoals(4, 2);
    udpeer::BitStream stream;
    record.writeEvents(stream);

    std::string tag;
    ASSERT_TRUE(network::readCompressedString(stream, tag));
    EXPECT_EQ(tag, "Soccer");
    float possession = 0, distribution = 0;
    std::uint8_t blue = 0, red = 0;
    std::uint32_t first = 0, second = 0;
    // The reads run from left to right and stop at the first failure, so their order is the layout
    // under test. The last two words are already the start of the common record, its ranking ids.
    ASSERT_TRUE(stream.read(possession) && stream.read(distribution) && stream.read(blue) &&
                stream.read(red) && stream.read(first) && stream.read(second));
    // 0.75 and 0.5 have exact binary forms, so plain equality works here. The 0.4 in the next test
    // has none and is compared with a tolerance.
    EXPECT_EQ(possession, 0.75f);
    EXPECT_EQ(distribution, 0.5f);
    EXPECT_EQ(blue, 4);
    EXPECT_EQ(red, 2);
    EXPECT_EQ(first, 11u);
    EXPECT_EQ(second, 22u);
}

// Writes a soccer record, reads it into an empty one and compares fields, bytes and events.
TEST_F(MatchEventsTest, RecordsReadBackWhole)
{
    MatchEventsSoccer written;
    useClock(written);
    written.setRankingIds(11, 22);
    written.setLevelName("green_pitch");
    written.setGoals(1, 0);
    written.setBallPossession(0.4f);
    written.playerConnected(7, 70, PLAYER_A);
    written.playerConnected(8, 80, PLAYER_B);
    written.playerJoinedMatch(7, 0);
    written.goal(7);
    written.kill(8, 7);
    written.endMatch();
    udpeer::BitStream stream;
    written.writeEvents(stream);

    MatchEventsSoccer read;
    ASSERT_TRUE(read.readEvents(stream));
    // Unread bits would mean that reader and writer disagree about the length of a field.
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    EXPECT_EQ(read.getLevelName(), "green_pitch");
    EXPECT_EQ(read.getConnectionInfo(), (std::map<std::uint32_t, std::uint32_t>{{7, 70}, {8, 80}}));
    EXPECT_EQ(read.getBlueGoals(), 1);
    EXPECT_FLOAT_EQ(read.getBallPossession(), 0.4f);
    EXPECT_EQ(read.getMatchEndTime(), 0x01020304u);
    udpeer::BitStream again;
    read.writeEvents(again);
    // Writing the copy again also covers fields that are not compared one by one, such as the
    // ranking ids and the red goals.
    EXPECT_EQ(bytesOf(again), bytesOf(stream));

    RecordingHandler handler;
    EXPECT_TRUE(read.parseAll(handler));
    EXPECT_EQ(handler.seen,
              (Seen{"connected 16909060 7 10.0.0.1:5000", "connected 16909060 8 10.0.0.2:5001",
                    "joined 16909060 7 0", "goal 16909060 7", "kill 16909060 8 7", "end 16909060"}));
}

// Connection info is kept by player id, so coming back replaces the second word, 70 by 71. The
// event stream only grows, so both connections and the departure remain in it.
TEST_F(MatchEventsTest, AReturningPlayerKeepsOneEntryAndAllItsEvents)
{
    MatchEvents record;
    useClock(record);
    record.playerConnected(7, 70, PLAYER_A);
    record.playerLeft(7);
    record.playerConnected(7, 71, PLAYER_B);
    EXPECT_EQ(record.getConnectionInfo(), (std::map<std::uint32_t, std::uint32_t>{{7, 71}}));
    RecordingHandler handler;
    EXPECT_TRUE(record.parseAll(handler));
    EXPECT_EQ(handler.seen, (Seen{"connected 16909060 7 10.0.0.1:5000", "left 16909060 7",
                                  "connected 16909060 7 10.0.0.2:5001"}));
}

// Recording accepts such events; parseAll passes over them. The last kill still arrives correctly,
// which shows that a skipped event is consumed to its end and the stream stays in step.
TEST_F(MatchEventsTest, EventsOfUnknownPlayersAreSkippedOnReading)
{
    MatchEvents record;
    useClock(record);
    record.playerConnected(7, 70, PLAYER_A);
    record.playerLeft(99);          // never connected: skipped with a debug line
    record.playerJoinedMatch(0, 1); // no player: skipped silently
    record.kill(7, 0);              // no victim
    record.kill(99, 7);             // unknown killer
    record.kill(7, 7);
    // Drops anything logged while recording, so the counts below belong to parseAll.
    log_.clear();
    RecordingHandler handler;
    EXPECT_TRUE(record.parseAll(handler));
    EXPECT_EQ(handler.seen, (Seen{"connected 16909060 7 10.0.0.1:5000", "kill 16909060 7 7"}));
    EXPECT_EQ(log_.count("Ignoring event 3 for player 99 as he's not in connection_info_"), 1u);
    EXPECT_EQ(log_.count("Ignoring event 9 for player 99 as he's not in connection_info_"), 1u);
    // Two lines in total, both for player 99: the events with player 0 and with victim 0 leave no
    // trace in the log.
    EXPECT_EQ(log_.count("Ignoring event"), 2u);
}

TEST_F(MatchEventsTest, ReadingStopsAtUnknownTypesAndCutEvents)
{
    // Soccer's events mean nothing to the common record.
    MatchEventsSoccer soccer;
    useClock(soccer);
    soccer.playerConnected(7, 70, PLAYER_A);
    soccer.goal(7);
    udpeer::BitStream stream;
    // The qualified call runs the common writer on a soccer record, which leaves out the soccer
    // tag and result but keeps the goal among the events.
    soccer.MatchEvents::writeEvents(stream);
    MatchEvents plain;
    ASSERT_TRUE(plain.readEvents(stream));
    RecordingHandler handler;
    // Type 6 is the goal. An unknown type has no known length, so reading cannot go on behind it
    // and throws; the connection before it was already delivered.
    EXPECT_EQ(thrownMessage([&] { plain.parseAll(handler); }), "Unknown game event in MatchEvents::parse: 6");
    EXPECT_EQ(handler.seen, Seen{"connected 16909060 7 10.0.0.1:5000"});

    // An event cut short ends the reading with false.
    MatchEvents record;
    useClock(record);
    record.playerConnected(7, 70, PLAYER_A);
    // A joined event needs ten bytes: type, time, id and team. This one has seven and breaks off
    // in the middle of the id.
    record.getEvents().write(std::uint8_t(4));
    record.getEvents().write(std::uint32_t(1));
    record.getEvents().write(std::uint16_t(7));
    RecordingHandler cut;
    EXPECT_FALSE(record.parseAll(cut));
    EXPECT_EQ(cut.seen.size(), 1u);
}

// readEvents must refuse as a whole: it returns false, puts the stream back to where it was and
// leaves the target's old contents alone.
TEST_F(MatchEventsTest, MalformedRecordsAreRefusedAndChangeNothing)
{
    MatchEvents source;
    useClock(source);
    source.setRankingIds(11, 22);
    source.setLevelName("arena");
    source.playerConnected(7, 70, PLAYER_A);
    udpeer::BitStream whole;
    source.writeEvents(whole);
    const Bytes bytes = bytesOf(whole);
    const Bytes events = eventBytes(source);

    // The same record with lying counts.
    auto lying = [&](std::uint8_t entries, std::uint32_t event_bytes) {
        udpeer::BitStream s = recordHead(0, 0, "arena");
        s.write(entries);
        s.write(std::uint32_t(7));
        s.write(std::uint32_t(70));
        s.write(event_bytes);
        s.alignWriteToByteBoundary();
        s.writeBytes(events.data(), events.size());
        return bytesOf(s);
    };
    // With true counts the hand-built record equals the real one, so in the cases below the false
    // count is the sole difference.
    ASSERT_EQ(lying(1, std::uint32_t(events.size())), bytes);
    const Bytes lying_count = lying(200, std::uint32_t(events.size()));
    // Far more than the packet holds, and large enough that the length in bits, eight times as
    // much, no longer fits into 32 bits.
    const Bytes lying_events = lying(1, 0x7F000000u);
    // The size of the head rounded up to whole bytes. Count and entry take nine bytes after it, so
    // a cut four bytes further falls inside them. Likewise 28 is two bytes past the 26 before the
    // name.
    const std::size_t name_end = bytesOf(recordHead(0, 0, "arena")).size();

    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"cut inside the ids", Bytes(bytes.begin(), bytes.begin() + 10)},
        {"cut inside the name", Bytes(bytes.begin(), bytes.begin() + 28)},
        {"cut inside the entries", Bytes(bytes.begin(), bytes.begin() + name_end + 4)},
        {"more entries announced than held", lying_count},
        {"event stream longer than the packet", lying_events},
        {"one byte short", Bytes(bytes.begin(), bytes.end() - 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        udpeer::BitStream stream(c.bytes.data(), c.bytes.size(), true);
        MatchEvents target;
        // Values that differ from the record's, so that a partly applied read would show.
        target.setLevelName("kept");
        target.setRankingIds(1, 2);
        EXPECT_FALSE(target.readEvents(stream));
        EXPECT_EQ(stream.getReadOffset(), 0u);
        EXPECT_EQ(target.getLevelName(), "kept");
        EXPECT_TRUE(target.getConnectionInfo().empty());
        EXPECT_EQ(target.getEvents().getNumberOfBitsUsed(), 0u);
    }
}

// The number of entries is written as one byte, and 256 would wrap to 0. The 256th player is
// therefore left out with a log line, while a known player can still be updated in a full record.
TEST_F(MatchEventsTest, TheRecordNamesAtMost255Players)
{
    MatchEvents record;
    useClock(record);
    for (std::uint32_t id = 1; id <= 256; ++id)
        record.playerConnected(id, id * 10, PLAYER_A);
    record.playerConnected(5, 51, PLAYER_A); // a known player still updates
    EXPECT_EQ(record.getConnectionInfo().size(), 255u);
    EXPECT_EQ(record.getConnectionInfo().at(5), 51u);
    EXPECT_EQ(record.getConnectionInfo().count(256), 0u);
    EXPECT_EQ(log_.count("is left out of it"), 1u);

    udpeer::BitStream stream;
    record.writeEvents(stream);
    // Reads a record at the limit back, to show that a count byte of 255 is taken at its full
    // value.
    MatchEvents read;
    ASSERT_TRUE(read.readEvents(stream));
    EXPECT_EQ(read.getConnectionInfo(), record.getConnectionInfo());
}
