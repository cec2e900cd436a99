#include "RankingTestSupport.h"

#include <gtest/gtest.h>

#include "Exception.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "ranking/MatchEvents.h"
#include "ranking/MatchEventsSoccer.h"
#include "ranking/RankingProtocol.h"
#include "RegisteredFpGroup.h"
#include "ranking/StatisticsSoccer.h"
#include "network/BitstreamEncodings.h"
#include "network/VersionInfo.h"

using namespace ranking_test;
using network::ranking::MatchEvents;
using network::ranking::StatisticsSoccer;
using Seen = std::vector<std::string>;

namespace
{

const udpeer::SystemAddress PLAYER_A(0x0100000Au, 5000);

Bytes statisticsBytes(std::uint8_t blue, std::uint8_t red)
{
    StatisticsSoccer s;
    s.setGoals(blue, red);
    s.setBallPossession(0.75f);
    s.setPlayerStats(7, 1200.0f, 15.5f);
    udpeer::BitStream stream;
    s.write(stream);
    return bytesOf(stream);
}

// Adds the two steps the tests share: turning the record's signals into lines of outcome_, and
// stepping until a line is there.
class MatchEventsReportTest : public RankingExchangeTest
{
protected:
    // Observes the record the way the server's replication manager does,
    // through the engine's recorder interface.
    void observe(MatchEventsRecorder& record)
    {
        record.addObserver(
            Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                // A void pointer may only be cast back to the type it was made from, so it becomes
                // the base Statistics first and is narrowed to soccer by a checked cast.
                auto* statistics =
                    dynamic_cast<StatisticsSoccer*>(static_cast<network::ranking::Statistics*>(data));
                // Leaves just this lambda. No line is added then, so the wait for an outcome fails
                // as well.
                ASSERT_NE(statistics, nullptr);
                outcome_.push_back("statistics " + std::to_string(statistics->getBlueGoals()) + ":" +
                                   std::to_string(statistics->getRedGoals()) + " players " +
                                   std::to_string(statistics->getPlayerStats().size()));
            }),
            MER_STATISTICS_SENT, group_);
        record.addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                               outcome_.push_back(*static_cast<std::string*>(data));
                           }),
                           MER_STATISTICS_FAILED, group_);
    }

    // The server may be null, for the case where no host can be reached. A fatal failure in here
    // returns to the caller, whose own check of outcome_ then fails on an empty list.
    void runUntilOutcome(StandInRankingServer* server)
    {
        ASSERT_TRUE(stepUntil([&] { return !outcome_.empty(); },
                              [&] {
                                  if (server)
                                      server->pump();
                              }));
        // Nothing more comes, whatever the connection still does.
        stepUntil([] { return false; },
                  [&] {
                      // The condition above never holds, so this loop runs to its limit of 30. A
                      // second announcement in that time would show up as an extra line in
                      // outcome_.
                      if (server)
                          server->pump();
                  },
                  30);
    }
};

} // namespace

// Rejected players do not make a report fail. The answer names two of them, 7 and 8, ahead of the
// statistics; the statistics are still announced as 2:1 and the two ids go to the log.
TEST_F(MatchEventsReportTest, SendsTheRecordAndAnnouncesTheStatistics)
{
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    server.onPacket = [&](const udpeer::Packet& p) {
        if (p.data[0] == network::ranking::RPI_MATCH_EVENTS)
            server.send(Wire()
                            .u8(network::ranking::RPI_STATISTICS)
                            .u8(2)
                            .u32(7)
                            .u32(8)
                            .raw(statisticsBytes(2, 1))
                            .bytes(),
                        p.systemAddress);
    };
    MatchEvents record;
    // Events are stamped with the clock's time when they are recorded, so the clock is set before
    // the first one.
    record.setClock([] { return 1000u; });
    record.setRankingIds(11, 22);
    record.setLevelName("arena");
    record.playerConnected(7, 70, PLAYER_A);
    record.endMatch();
    observe(record);
    record.transmit();
    runUntilOutcome(&server);

    EXPECT_EQ(outcome_, Seen{"statistics 2:1 players 1"});
    udpeer::BitStream expected;
    expected.write(std::uint8_t(network::ranking::RPI_MATCH_EVENTS));
    record.writeEvents(expected);
    // Comparing with a list of one packet checks two things: the report is the id byte followed by
    // the record just as writeEvents gives it, and it was sent once.
    EXPECT_EQ(server.received(network::ranking::RPI_MATCH_EVENTS), std::vector<Bytes>{bytesOf(expected)});
    EXPECT_TRUE(log_.contains("Stats transmission finished.\n"));
    EXPECT_TRUE(log_.contains("Warning : Some player stats were rejected: 7 8 \n"));
}

// Runs each way a report can fail with a fresh record and expects exactly one failure text,
// whether the cause is the answer, the connection, the server's kind or the key.
TEST_F(MatchEventsReportTest, EveryFailureIsAnnouncedOnce)
{
    struct Case
    {
        const char* what;
        char server_type; // 0: no server, hosts that do not resolve
        Bytes answer;     // the stand-in's answer to 103; empty: none; {0}: hang up
        bool foreign_key;
        std::string expected;
    };
    udpeer::BitStream error_text;
    error_text.write(std::uint8_t(network::ranking::RPI_ERROR));
    network::writeCompressedString(error_text, "Unknown match");
    const Bytes stats = statisticsBytes(1, 1);
    // The malformed answers each break one thing. The rejected list announces three ids but holds
    // one; the cut statistics have an empty rejected list and lack their last two bytes.
    const Case cases[] = {
        {"ranking error", 'R', bytesOf(error_text), false, "Unknown match"},
        {"unreadable ranking error", 'R', Bytes{network::ranking::RPI_ERROR, 40}, false,
         "The ranking server reported an error that could not be read."},
        {"rejected list cut short", 'R', Wire().u8(network::ranking::RPI_STATISTICS).u8(3).u32(7).bytes(),
         false, "Malformed statistics from the ranking server."},
        {"statistics cut short", 'R',
         Wire().u8(network::ranking::RPI_STATISTICS).u8(0).raw(Bytes(stats.begin(), stats.end() - 2)).bytes(),
         false, "Malformed statistics from the ranking server."},
        {"hung up", 'R', Bytes{0}, false, "Connection to ranking server closed unexpectedly."},
        {"a game server", 'K', {}, false, "Target server is not a valid ranking server."},
        {"no host reachable", 0, {}, false, "Failed to connect to ranking server"},
        {"key out of date", 'R', {}, true, "Our public key stored for the ranking server is invalid."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        outcome_.clear();
        // Declared before the record, so it is destroyed after it and outlives the record's use of
        // the connection.
        std::unique_ptr<StandInRankingServer> server;
        if (c.server_type)
        {
            server = std::make_unique<StandInRankingServer>(keys_, VersionInfo(c.server_type, 1, 0));
            setRankingServers({"127.0.0.1"}, {server->port()});
            server->onPacket = [&](const udpeer::Packet& p) {
                if (p.data[0] != network::ranking::RPI_MATCH_EVENTS || c.answer.empty())
                    return;
                if (c.answer == Bytes{0})
                    server->peer.closeConnection(p.systemAddress, true);
                else
                    server->send(c.answer, p.systemAddress);
            };
        }
        else
            setRankingServers({"", "", ""}, {4000, 4001, 4002});
        RankingKeys other;
        if (c.foreign_key)
            other.writePublicKey();
        MatchEvents record;
        observe(record);
        record.transmit();
        runUntilOutcome(server.get());
        EXPECT_EQ(outcome_, Seen{c.expected});
        // Puts the matching key back, since a foreign key left in place would make later cases
        // fail for the wrong reason.
        keys_.writePublicKey();
    }
    // Both cut statistics answers announce the same text, so the log is what tells them apart. It
    // is not cleared between cases and can be checked once at the end.
    EXPECT_TRUE(log_.contains("ERROR : Malformed error message from ranking server 127.0.0.1:"));
    EXPECT_TRUE(
        log_.contains("ERROR : Malformed statistics from the ranking server: the list of rejected players"));
    EXPECT_TRUE(
        log_.contains("ERROR : Malformed statistics from the ranking server: the record is cut short"));
}

TEST_F(MatchEventsReportTest, ASilentRankingServerTimesOut)
{
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    MatchEvents record;
    observe(record);
    record.transmit();
    ASSERT_TRUE(stepUntil([&] { return !server.received(network::ranking::RPI_MATCH_EVENTS).empty(); },
                          [&] { server.pump(); }));
    // Moves the scheduler's time directly instead of waiting: one second short of the limit
    // nothing may be announced, and two more seconds pass it.
    Scheduler::instance().update(network::ranking::RANKING_ANSWER_TIMEOUT - 1.0f);
    EXPECT_TRUE(outcome_.empty());
    Scheduler::instance().update(2.0f);
    EXPECT_EQ(outcome_, Seen{"The ranking server did not answer the match report."});
}

// One record serves two matches in a row. Each startMatch must fetch a new id, and each report
// must carry the id of its own match.
TEST_F(MatchEventsReportTest, EachMatchOfALevelRegistersAndReports)
{
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    std::uint32_t next_match_id = 500;
    server.onPacket = [&](const udpeer::Packet& p) {
        // The id is raised after use, so the first registration gets 500 and the second 501.
        if (p.data[0] == network::ranking::RPI_REGISTER_MATCH)
            server.send(Wire().u8(network::ranking::RPI_MATCH_REGISTERED).u32(next_match_id++).bytes(),
                        p.systemAddress);
        if (p.data[0] == network::ranking::RPI_MATCH_EVENTS)
            server.send(Wire().u8(network::ranking::RPI_STATISTICS).u8(0).raw(statisticsBytes(0, 0)).bytes(),
                        p.systemAddress);
    };
    network::ranking::MatchEventsSoccer record;
    observe(record);
    for (std::uint32_t match : {500u, 501u})
    {
        SCOPED_TRACE(match);
        outcome_.clear();
        record.startMatch();
        // The id arrives with the server's answer, some steps after startMatch. Comparing with the
        // expected number keeps the second round from being satisfied by the 500 left over from
        // the first.
        ASSERT_TRUE(stepUntil([&] { return record.getMatchId() == match; }, [&] { server.pump(); }));
        record.endMatch();
        record.transmit();
        runUntilOutcome(&server);
        EXPECT_EQ(outcome_, Seen{"statistics 0:0 players 1"});

        // The report carries the id of its match.
        const std::vector<Bytes> reports = server.received(network::ranking::RPI_MATCH_EVENTS);
        ASSERT_FALSE(reports.empty());
        udpeer::BitStream body(reports.back().data(), reports.back().size(), true);
        // Skips the packet id, as readEvents starts at the record itself.
        body.ignoreBytes(1);
        network::ranking::MatchEventsSoccer read;
        ASSERT_TRUE(read.readEvents(body));
        EXPECT_EQ(read.getMatchId(), match);
    }
    EXPECT_EQ(server.received(network::ranking::RPI_REGISTER_MATCH).size(), 2u);
    // The registrations have deleted themselves.
    Scheduler::instance().update(0.01f);
    EXPECT_FALSE(log_.contains("Failed to register a match ID"));
}
