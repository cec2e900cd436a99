// The dedicated server with a ranking login, on 127.0.0.1 with the
// program's own configuration and data: a stand-in ranking server holding a
// generated key answers the logon, the match registration and the match
// report. Everything runs on real time in the server's main loop, the
// stand-in pumped by the script's frame task.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "UnusedPort.h"
#include "Console.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "QuitSignals.h"
#include "RankingTestSupport.h"
#include "ShellTestSupport.h"
#include "network/BitstreamEncodings.h"
#include "ranking/RankingProtocol.h"
#include "ranking/StatisticsSoccer.h"

using namespace network::ranking;
using ranking_test::Bytes;
using ranking_test::StandInRankingServer;

namespace
{

// The three ids differ from one another, so a packet that swaps or mixes them up fails the byte
// comparisons. The first two reach the server in the logon answer, the third in the registration
// answer.
constexpr std::uint32_t FIRST_ID = 5;
constexpr std::uint32_t SECOND_ID = 7;
constexpr std::uint32_t MATCH_ID = 42;
// Searched for verbatim in the raw logon packet and in the log, so it has to be a text that cannot
// turn up there for another reason.
const char* const PASSWORD = "hunter2-secret";

class RankedServerTest : public shell_test::ServerWithGameDataTest
{
protected:
    void SetUp() override
    {
        ServerWithGameDataTest::SetUp();
        keys_.writePublicKey();
    }

    // The server's arguments: a port of its own, one level, a short match,
    // the login and the stand-in as the ranking server.
    std::vector<std::string> args(std::uint16_t ranking_port, bool login = true) const
    {
        // Picked anew on every call, so a test that runs the server repeatedly asks for a port
        // each time.
        const unsigned port = unusedUdpPort();
        // With a single entry in the map list the rotation comes back to the same level, which
        // lets a test recognise the next match by a second "Loading" line.
        std::vector<std::string> list = {
            "ombreld",
            "--server.settings.listen_port=" + std::to_string(port),
            "--server.settings.map_names=[[training_ground;Deathmatch]]",
            "--server.settings.time_limit=2",
            "--server.logic.game_won_delay=1",
            "--ranking_server.hosts=[127.0.0.1]",
            "--ranking_server.ports=[" + std::to_string(ranking_port) + "]",
        };
        if (login)
        {
            list.push_back("--server.settings.login_name=operator");
            list.push_back(std::string("--server.settings.login_passwd=") + PASSWORD);
        }
        return list;
    }

    // Steps: the server listens with its first level, then the console
    // starts the match (which ends at its 2-second time limit).
    void startMatchOnceListening(shell_test::Script& script)
    {
        script.add("it listens and loads the first level", 20, [this] {
            return log_.contains("Game Server started") &&
                   log_.contains("Loading training_ground (Deathmatch)");
        });
        // Returns true at its first call, so the command is issued once.
        script.add("the match starts", 1, [] {
            Console::instance().executeCommand("startMatch");
            return true;
        });
    }

    ranking_test::RankingKeys keys_;
    LogCapture log_;
};

// The ranking server's answers: the logon accepted with the two ids, the
// match registered, the report answered with (empty) statistics.
void answerLikeARankingServer(StandInRankingServer& ranking, const udpeer::Packet& p)
{
    udpeer::BitStream answer;
    // The first byte of a packet names its message and selects the answer.
    switch (p.data[0])
    {
    case RPI_LOGON:
        // The cast fixes the width of the id at one byte; the ids that follow are written as
        // 32-bit values.
        answer.write(std::uint8_t(RPI_LOGON_ACCEPTED));
        answer.write(FIRST_ID);
        answer.write(SECOND_ID);
        break;
    case RPI_REGISTER_MATCH:
        answer.write(std::uint8_t(RPI_MATCH_REGISTERED));
        // The server learns this id only here, so finding it in the report shows that this answer
        // was read.
        answer.write(MATCH_ID);
        break;
    case RPI_MATCH_EVENTS:
        answer.write(std::uint8_t(RPI_STATISTICS));
        answer.write(std::uint8_t(0));
        // Written by the program's own class, so the answer keeps to the format that class
        // defines.
        StatisticsSoccer().write(answer);
        break;
    default:
        // Leaves before the send below, which would otherwise send an empty answer.
        return;
    }
    ranking.send(bytesOf(answer), p.systemAddress);
}

} // namespace

TEST_F(RankedServerTest, LogsOnListensRegistersTheMatchAndReportsItAtTheEnd)
{
    StandInRankingServer ranking(keys_);
    ranking.onPacket = [&](const udpeer::Packet& p) { answerLikeARankingServer(ranking, p); };

    shell_test::Script script;
    script.add("the server logs on", 10, [&] { return !ranking.received(RPI_LOGON).empty(); });
    startMatchOnceListening(script);
    script.add("the match registers", 10, [&] { return !ranking.received(RPI_REGISTER_MATCH).empty(); });
    // The report's arrival alone is not enough: waiting for the log line too keeps the run going
    // until the server itself declares the exchange over.
    script.add("the match is reported at its end", 20, [&] {
        return !ranking.received(RPI_MATCH_EVENTS).empty() && log_.contains("Stats transmission finished.");
    });
    EXPECT_EQ(0, shell_test::runServerOnRealTime(
                     args(ranking.port()),
                     [&] {
                         // Pumped before the script runs, so the steps see packets taken in during
                         // the same frame.
                         ranking.pump();
                         return script.run();
                     },
                     "RankedServerTest::script"));
    EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();

    const std::string text = log_.text();
    std::size_t at = 0;
    for (const char* line : {"Trying to contact ranking server...\n", "Authorization succeeded.\n",
                             "Game Server started", "Loading training_ground (Deathmatch)"})
    {
        // Each search starts where the previous line was found, which checks order as well as
        // presence: an "Authorization succeeded." standing only before "Trying to contact" gives
        // npos.
        const std::size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << " in\n" << text;
        at = found;
    }
    // The logon named the account and sent the password's digest only.
    const std::vector<Bytes> logons = ranking.received(RPI_LOGON);
    ASSERT_EQ(1u, logons.size());
    udpeer::BitStream logon(logons[0].data(), logons[0].size(), false);
    std::string name, digest;
    // Skips the message id, then reads the two strings in the order they were sent; name first,
    // digest second.
    ASSERT_TRUE(logon.ignoreBytes(1) && network::readFromBitstream(logon, name) &&
                network::readFromBitstream(logon, digest));
    EXPECT_EQ("operator", name);
    EXPECT_EQ(32u, digest.size());
    // Searches the whole packet, not just the decoded fields. Building the string from iterators
    // keeps zero bytes from cutting it short.
    EXPECT_EQ(std::string::npos, std::string(logons[0].begin(), logons[0].end()).find(PASSWORD));
    EXPECT_FALSE(log_.contains(PASSWORD));
    EXPECT_FALSE(log_.contains(digest));
    // The match was registered and reported with the logon's ids and the match id.
    EXPECT_EQ(ranking_test::Wire().u8(RPI_REGISTER_MATCH).u32(FIRST_ID).u32(SECOND_ID).bytes(),
              ranking.received(RPI_REGISTER_MATCH).front());
    const Bytes report = ranking.received(RPI_MATCH_EVENTS).front();
    const Bytes head =
        ranking_test::Wire().u8(RPI_MATCH_EVENTS).u32(FIRST_ID).u32(SECOND_ID).u32(MATCH_ID).bytes();
    // Guards the iterator arithmetic below. Only the head is compared, one id byte and three
    // 32-bit ids, 13 bytes in all, because what follows depends on the match.
    ASSERT_GE(report.size(), head.size());
    EXPECT_EQ(head, Bytes(report.begin(), report.begin() + head.size()));
    EXPECT_FALSE(log_.contains("played unranked")) << text;
    EXPECT_FALSE(log_.contains("ERROR")) << text;
}

TEST_F(RankedServerTest, AKeyTheRankingServerDoesNotHoldEndsTheStartWithAnError)
{
    // The stand-in holds another key than the one in "ranking.pub".
    ranking_test::RankingKeys other;
    // Answers exactly as in the successful test, so the key is the only difference.
    StandInRankingServer ranking(other);
    ranking.onPacket = [&](const udpeer::Packet& p) { answerLikeARankingServer(ranking, p); };

    shell_test::Script script;
    // The server stops by itself; the script only waits.
    script.add("the server stops", 20, [] { return false; });
    EXPECT_EQ(1, shell_test::runServerOnRealTime(
                     args(ranking.port()),
                     [&] {
                         ranking.pump();
                         return script.run();
                     },
                     "RankedServerTest::script"));
    // An empty failed step means the server ended by itself before the wait ran out.
    EXPECT_TRUE(script.failedStep().empty()) << log_.text();
    EXPECT_TRUE(log_.contains("\t\tERROR : Our public key stored for the ranking server is out of date.\n"))
        << log_.text();
    EXPECT_TRUE(log_.contains("\t\tERROR : The server could not start ->")) << log_.text();
    EXPECT_FALSE(log_.contains("Game Server started")) << log_.text();
    EXPECT_TRUE(ranking.received(RPI_LOGON).empty());
}

TEST_F(RankedServerTest, AKeyFileThatCannotBeReadEndsTheStartWithAnError)
{
    struct Case
    {
        const char* what;
        const char* content; // null: no file
        const char* message;
    };
    const Case cases[] = {
        {"missing", nullptr, "Could not read key file ranking.pub"},
        {"cut short", "UDK1 short", "Failed to read public key ranking.pub"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this, the start error logged by the first case would satisfy the same check in
        // the second.
        log_.clear();
        // SetUp wrote a valid key, which has to go first; the "missing" case then leaves the file
        // absent.
        std::filesystem::remove("ranking.pub");
        if (c.content)
            std::ofstream("ranking.pub") << c.content;
        EXPECT_EQ(1, shell_test::runServerOnRealTime(
                         args(4000), [] { return true; }, "RankedServerTest::script"));
        EXPECT_TRUE(log_.contains("\t\tERROR : The server could not start ->")) << log_.text();
        EXPECT_TRUE(log_.contains(c.message)) << log_.text();
        EXPECT_FALSE(log_.contains("Game Server started")) << log_.text();
    }
}

TEST_F(RankedServerTest, WithoutALoginTheServerPlaysUnrankedAndReportsNothing)
{
    // Given no onPacket handler: it is there only to record whatever might arrive.
    StandInRankingServer ranking(keys_);
    shell_test::Script script;
    startMatchOnceListening(script);
    // The first load belongs to the start, the second can only follow once the match has ended.
    script.add("the match ends and the rotation goes on", 20,
               [&] { return log_.count("Loading training_ground (Deathmatch)") >= 2; });
    EXPECT_EQ(0, shell_test::runServerOnRealTime(
                     args(ranking.port(), false),
                     [&] {
                         ranking.pump();
                         return script.run();
                     },
                     "RankedServerTest::script"));
    EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();
    // Exactly once, although two matches have been loaded by then.
    EXPECT_EQ(1u, log_.count("No ranking login configured (server.settings.login_name is empty): matches are "
                             "played unranked.\n"))
        << log_.text();
    EXPECT_FALSE(log_.contains("Trying to contact ranking server"));
    // Looks at every packet, whatever its id, where received() would cover a single kind.
    EXPECT_TRUE(ranking.packets.empty());
    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}
