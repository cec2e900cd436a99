#include "RankingTestSupport.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "Exception.h"
#include "InTemporaryFolder.h"
#include "rules/LevelRotation.h"
#include "LogCapture.h"
#include "server/NetworkServer.h"
#include "replication/PuppetMasterServer.h"
#include "RankingLogon.h"
#include "ranking/RankingProtocol.h"
#include "ShellTestSupport.h"
#include "network/BitstreamEncodings.h"
#include "network/VersionInfo.h"
#include "profiler/Profiler.h"

using namespace ranking_test;
using shell_test::ShellTestLogic;

namespace
{

// Compared with its tabs and line end. It belongs to outcomes where the server starts without
// ranking; an accepted logon and a key mismatch must not log it.
const char* const FAILED_LINE =
    "\t\tERROR : Authorization with ranking server failed. Player stats will not be updated.\n";

// A network server with its level rotation, as serverMain builds them, and
// the logon under test between the two.
class RankingLogonTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        shell_test::loadServerConfiguration();
        shell_test::registerShellTestLogic();
        own_version_ = VERSION_SERVER;
        keys_.writePublicKey();
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("server.settings.listen_port", 0);
        p.set<std::vector<std::vector<std::string>>>("server.settings.map_names", {{"arena", "ShellTest"}});
        p.set<std::string>("server.settings.login_name", "operator");
        // The tests search the log, and the request that was sent, for the first part of this
        // password.
        p.set<std::string>("server.settings.login_passwd", "hunter2-secret");
        server_ = std::make_unique<NetworkServer>();
        logon_ = std::make_unique<RankingLogon>(*server_);
    }
    void TearDown() override
    {
        // Reverse order of construction: the rotation and the logon both work on the server and
        // must not outlive it.
        rotation_.reset();
        logon_.reset();
        server_.reset();
        InTemporaryFolder::TearDown();
    }

    void logOn()
    {
        // The rotation registers only after the logon has begun, so the result has to arrive in a
        // later scheduler step; a result delivered inside this call would find no observer to load
        // the first level.
        logon_->logonToRankingServer();
        rotation_ = std::make_unique<LevelRotation>(server_->getPuppetMaster());
        rotation_->registerObservers();
    }
    // Until the result was handed over, and a few steps more for the logon
    // client's own deletion.
    void runToTheResult(StandInRankingServer* server)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after it still run.
        ASSERT_TRUE(stepUntil([&] { return logon_->isDone(); },
                              [&] {
                                  // Null stands for a test without a ranking server; then only the
                                  // scheduler is stepped.
                                  if (server)
                                      server->pump();
                              }));
        for (int i = 0; i < 5; ++i)
            Scheduler::instance().update(0.01f);
    }

    RankingKeys keys_;
    LogCapture log_;
    // As serverMain runs the server: the process-wide profiler, which would
    // leave its reset task in the scheduler for the tests after this one, is
    // never made.
    const profiler::ProfilingOff profiling_off_;
    std::unique_ptr<NetworkServer> server_;
    std::unique_ptr<RankingLogon> logon_;
    std::unique_ptr<LevelRotation> rotation_;
};

} // namespace

TEST_F(RankingLogonTest, AnUnreachableRankingServerStillLetsTheServerListenAndLoadItsFirstLevel)
{
    setRankingServers({"", ""}, {4000, 4001});
    logOn();
    EXPECT_TRUE(log_.contains("Trying to contact ranking server...\n"));
    // Nothing listens and nothing loads before the result.
    EXPECT_FALSE(log_.contains("Game Server started"));
    EXPECT_TRUE(ShellTestLogic::loaded().empty());

    runToTheResult(nullptr);
    const std::string text = log_.text();
    const std::size_t reason = text.find("\t\tERROR : Failed to contact authentication server.\n");
    ASSERT_NE(std::string::npos, reason) << text;
    // Offsets in the log give the order: first the cause, then its consequence, then the start.
    EXPECT_LT(reason, text.find(FAILED_LINE));
    EXPECT_LT(text.find(FAILED_LINE), text.find("Game Server started, listening on port 0"));
    EXPECT_EQ(std::vector<std::string>({"arena"}), ShellTestLogic::loaded());
    EXPECT_EQ(1u, log_.count(FAILED_LINE));
    EXPECT_FALSE(log_.contains("hunter2"));
}

TEST_F(RankingLogonTest, EachAnswerOfTheRankingServerEndsInOneListeningStartWithTheFirstLevel)
{
    struct Case
    {
        const char* what;
        bool accept;
        std::vector<std::string> lines; // in this order
    };
    const Case cases[] = {
        {"accepted", true, {"Authorization succeeded.\n", "Game Server started"}},
        {"refused",
         false,
         {"ranking server says: No such account\n", "\t\tERROR : No such account\n", FAILED_LINE,
          "Game Server started"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StandInRankingServer server(keys_);
        setRankingServers({"127.0.0.1"}, {server.port()});
        server.onPacket = [&](const udpeer::Packet& p) {
            if (p.data[0] != network::ranking::RPI_LOGON)
                return;
            udpeer::BitStream answer;
            if (c.accept)
            {
                // Both answers begin with their id byte. Acceptance continues with two 32-bit
                // numbers, refusal with the text that has to appear in the log.
                answer.write(std::uint8_t(network::ranking::RPI_LOGON_ACCEPTED));
                answer.write(std::uint32_t(5));
                answer.write(std::uint32_t(7));
            }
            else
            {
                answer.write(std::uint8_t(network::ranking::RPI_LOGON_REFUSED));
                network::writeToBitstream(answer, "No such account");
            }
            server.send(Bytes(answer.getData(), answer.getData() + answer.getNumberOfBytesUsed()),
                        p.systemAddress);
            // The ranking server ends the connection right after its answer. The client must not
            // take this for a second result, which the count of start lines below checks.
            server.peer.closeConnection(p.systemAddress, true);
        };
        logOn();
        runToTheResult(&server);
        // The condition is never true, so this runs to its limit and gives late events, such as
        // the closed connection, time to cause a wrong second start.
        stepUntil([] { return false; }, [&] { server.pump(); }, 30);

        const std::string text = log_.text();
        std::size_t at = 0;
        for (const std::string& line : c.lines)
        {
            const std::size_t found = text.find(line, at);
            ASSERT_NE(std::string::npos, found) << line << " in\n" << text;
            // The next search begins behind this match, so a line that occurs only earlier in the
            // log does not count.
            at = found + line.size();
        }
        EXPECT_EQ(1u, log_.count("Game Server started")) << text;
        EXPECT_EQ(std::vector<std::string>({"arena"}), ShellTestLogic::loaded());
        EXPECT_EQ(c.accept ? 0u : 1u, log_.count(FAILED_LINE));
        EXPECT_FALSE(log_.contains("hunter2"));
        // The digest went out, not the password.
        const std::vector<Bytes> requests = server.received(network::ranking::RPI_LOGON);
        // Exactly one request also means that the refused logon was not tried again.
        ASSERT_EQ(1u, requests.size());
        const std::string sent(requests[0].begin(), requests[0].end());
        EXPECT_EQ(std::string::npos, sent.find("hunter2"));

        log_.clear();
        ShellTestLogic::loaded().clear();
        // The next pass needs a fresh server. The rotation and the logon refer to the old one, so
        // they go before the assignment destroys it.
        rotation_.reset();
        logon_.reset();
        server_ = std::make_unique<NetworkServer>();
        logon_ = std::make_unique<RankingLogon>(*server_);
    }
}

TEST_F(RankingLogonTest, ARankingServerWithoutOurKeyStopsTheServerBeforeItListens)
{
    RankingKeys other;
    StandInRankingServer server(other);
    setRankingServers({"127.0.0.1"}, {server.port()});
    unsigned stops = 0;
    // Replaces the logon from SetUp, which has not been started, with one that has a stop
    // callback. It has to happen before logOn.
    logon_ = std::make_unique<RankingLogon>(*server_, [&] { ++stops; });
    logOn();
    runToTheResult(&server);

    EXPECT_EQ(1u, stops);
    // The error is kept in the object as well as logged, so a caller can still read it after the
    // stop.
    EXPECT_NE(std::string::npos,
              logon_->getFatalError().find("Our public key stored for the ranking server is out of date."));
    EXPECT_TRUE(log_.contains("\t\tERROR : Our public key stored for the ranking server is out of date.\n"))
        << log_.text();
    EXPECT_FALSE(log_.contains("Game Server started"));
    EXPECT_FALSE(log_.contains(FAILED_LINE));
    // The rotation was registered and ready, so an empty record shows that no start reached it.
    EXPECT_TRUE(ShellTestLogic::loaded().empty());
    // The mismatch is found before the logon request goes out, so this server never receives the
    // login.
    EXPECT_TRUE(server.received(network::ranking::RPI_LOGON).empty());
}

TEST_F(RankingLogonTest, WithoutTheKeyFileTheLogonThrowsBeforeAnythingListens)
{
    std::filesystem::remove("ranking.pub");
    setRankingServers({"127.0.0.1"}, {4000});
    try
    {
        // The key is read inside this call, before any contact is logged, so the error reaches the
        // caller directly and not through a later result.
        logon_->logonToRankingServer();
        FAIL() << "no exception";
    }
    catch (Exception& e)
    {
        EXPECT_NE(std::string::npos, e.getMessage().find("Could not read key file ranking.pub"))
            << e.getMessage();
    }
    EXPECT_FALSE(log_.contains("Trying to contact ranking server"));
    // Gives the scheduler time to run whatever the failed call might have left behind; the server
    // must not start late.
    Scheduler::instance().update(1.0f);
    EXPECT_FALSE(log_.contains("Game Server started"));
}

TEST_F(RankingLogonTest, QuittingBeforeTheAnswerEndsThePendingLogon)
{
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    logOn();
    ASSERT_TRUE(stepUntil([&] { return !server.received(network::ranking::RPI_LOGON).empty(); },
                          [&] { server.pump(); }));
    rotation_.reset();
    logon_.reset();
    // Its answer timeout would have run within this time.
    for (int i = 0; i < 40; ++i)
        Scheduler::instance().update(1.0f);
    // Neither the timeout message nor the start that follows a failed logon may appear once the
    // logon is gone.
    EXPECT_FALSE(log_.contains("did not answer"));
    EXPECT_FALSE(log_.contains("Game Server started"));
}
