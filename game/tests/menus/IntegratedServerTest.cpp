/*
 * Takes an in-process server through its cycle of match, delay and reload without waiting in real
 * time: a test fires the match-done event and then steps the global scheduler by hand. The fixture
 * fills the shared GlobalParameters before it constructs the server, and each test calls start()
 * itself. Loaded levels are read back from the list that ShellTestLogic keeps, and a queued reload
 * is looked up in the scheduler's task listing.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "server/NetworkServer.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "ShellTestSupport.h"
#include "app/IntegratedServer.h"
#include "rules/LevelRotation.h"

using shell_test::ShellTestLogic;

namespace
{

// The integrated server on the dedicated server's settings, playing the
// recording mode "ShellTest" on a free port.
class IntegratedServerTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        shell_test::loadServerConfiguration();
        shell_test::registerShellTestLogic();
        GlobalParameters& p = GlobalParameters::instance();
        // The steps in the tests rest on this value: 4.9 s must fall short of it, and 4.9 + 0.2 =
        // 5.1 s must pass it.
        p.set<float>("server.logic.game_won_delay", 5.0f);
        p.set<unsigned>("server.settings.listen_port", 0);
        p.set<std::string>("server.settings.level_name", "hosted");
        p.set<std::string>("server.settings.type", "ShellTest");
        // Nothing may reach a master server from a test.
        p.set<std::string>("master_server.host", "");
        server_ = std::make_unique<IntegratedServer>(0, 0);
    }
    void TearDown() override
    {
        // The server ends before the base class tears down its folder. A test may have ended it
        // already, as reset() on an empty pointer does nothing.
        server_.reset();
        InTemporaryFolder::TearDown();
    }

    // Not to be called once a test has reset server_, which is dereferenced unchecked.
    PuppetMasterServer& pm() { return *server_->getNetworkServer()->getPuppetMaster(); }
    static const std::vector<std::string>& loaded() { return ShellTestLogic::loaded(); }
    void matchOver() { pm().fireEvent(PMSE_MATCH_DONE); }
    // A live entry of the reload event in the scheduler.
    static bool reloadPending()
    {
        std::istringstream tasks(Scheduler::instance().listTasks({}));
        // rfind with position 0 matches only at the start of a line, so entries marked <defunct>
        // there do not count as pending.
        for (std::string line; std::getline(tasks, line);)
            if (line.find(IntegratedServer::RELOAD_EVENT) != std::string::npos &&
                line.rfind("<defunct>", 0) != 0)
                return true;
        return false;
    }

    LogCapture log_;
    std::unique_ptr<IntegratedServer> server_;
};

} // namespace

TEST_F(IntegratedServerTest, HostingLoadsTheLevelAtOnceAndAgainAfterEveryMatch)
{
    EXPECT_EQ(server_->getName(), "IntegratedServer");
    server_->start();
    EXPECT_EQ(loaded(), std::vector<std::string>{"hosted"});

    // One level is loaded after start(). Round 0 expects 1 before the delay ends and 2 after it,
    // round 1 expects 2 and then 3, so a reloaded match must schedule a reload of its own.
    for (int match = 0; match < 2; ++match)
    {
        matchOver();
        EXPECT_TRUE(reloadPending());
        Scheduler::instance().update(4.9f);
        EXPECT_EQ(loaded().size(), 1u + match) << "reloaded before the delay was over";
        Scheduler::instance().update(0.2f);
        EXPECT_EQ(loaded().size(), 2u + match);
        EXPECT_EQ(loaded().back(), "hosted");
    }
}

TEST_F(IntegratedServerTest, ALevelLoadedFromTheConsoleCancelsThePendingReload)
{
    server_->start();
    matchOver();
    // The console loads installed levels only.
    std::filesystem::create_directories("data/levels/other");
    std::ofstream("data/levels/other/objects.xml") << "<level><Properties/></level>\n";
    Console::instance().executeCommand("loadLevel other ShellTest");
    ASSERT_EQ(loaded().back(), "other");
    // Twice the delay: a reload still queued would have added a third entry by now.
    Scheduler::instance().update(10.0f);
    EXPECT_EQ(loaded().size(), 2u) << "the cancelled reload ran";

    // After that level's match the configured level comes back.
    matchOver();
    Scheduler::instance().update(5.1f);
    EXPECT_EQ(loaded().back(), "hosted");
}

TEST_F(IntegratedServerTest, EndingWhileAReloadIsPendingRemovesTheReload)
{
    server_->start();
    matchOver();
    // The scheduler outlives the server, so an entry left behind could fire on a destroyed object.
    server_.reset();
    EXPECT_FALSE(reloadPending());
    Scheduler::instance().update(10.0f);
    EXPECT_EQ(loaded().size(), 1u);
}

// The host's console is the client's own: a remote player, even one who
// knows the remote-console password, must not reach it.
TEST_F(IntegratedServerTest, RemoteConsoleLinesNeverReachTheHostsConsole)
{
    GlobalParameters::instance().set<std::string>("server.puppet_master.rcon_passwd", "secret");
    server_->start();
    int runs = 0;
    RegisteredFpGroup handles;
    Console::instance().addFunctionWithoutArgs(
        "hostOnly", [&] { ++runs; }, handles);
    const udpeer::SystemAddress remote(0x0100007F, 40000);
    // The password is the configured one, so a wrong password cannot be what stops the next line.
    pm().handleRcon(remote, "passwd secret");
    pm().handleRcon(remote, "hostOnly");
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(log_.contains("refused: remote console disabled")) << log_.text();
    EXPECT_FALSE(log_.contains("secret")) << log_.text();
    handles.deregisterAll();
}
