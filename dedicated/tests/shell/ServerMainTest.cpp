#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "profiler/Profiler.h"
#include "QuitSignals.h"
#include "ServerMain.h"
#include "ShellTestSupport.h"

using shell_test::RecordedScreen;
using shell_test::ScriptedKeys;
using shell_test::ShellTestLogic;
using shell_test::SteppingClock;

namespace
{

// The server's own configuration files in a fresh working folder, a scripted
// console and a clock that the loop's sleeps move.
class ServerMainTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        shell_test::copyServerConfiguration();
        shell_test::registerShellTestLogic();
        QuitSignals::take();
    }
    void TearDown() override
    {
        QuitSignals::take();
        InTemporaryFolder::TearDown();
    }

    // Runs the server with the arguments after the program name; the
    // console types typed, one key per frame. on_start runs as the console
    // is made, inside the running server.
    int run(std::vector<std::string> args, const std::string& typed, std::function<void()> on_start = {})
    {
        args.insert(args.begin(), "ombreld");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        ServerMainOptions options;
        options.install_crash_handler = false;
        options.console_io = [this, typed, on_start] {
            if (on_start)
                on_start();
            ConsoleApp::Io io;
            auto keys = std::make_unique<ScriptedKeys>();
            keys->type(typed);
            io.keys = std::move(keys);
            io.screen = std::make_unique<RecordedScreen>();
            io.clock = &clock_;
            io.sleep = [this](unsigned ms) { clock_.advance(ms); };
            return io;
        };
        return serverMain(int(args.size()), argv.data(), options);
    }

    LogCapture log_;
    SteppingClock clock_;
};

const std::vector<std::string> TEST_ARGS = {"--server.settings.listen_port=0",
                                            "--server.settings.map_names=[[arena;ShellTest]]"};

} // namespace

TEST_F(ServerMainTest, StartsListensLoadsTheFirstLevelAndStopsOnQuit)
{
    EXPECT_EQ(0, run(TEST_ARGS, "quit\r"));

    EXPECT_TRUE(log_.contains("Version K2.00\n")) << log_.text();
    EXPECT_TRUE(log_.contains("Game Server started, listening on port 0")) << log_.text();
    // The shipped configuration has no ranking login.
    EXPECT_TRUE(
        log_.contains("No ranking login configured (server.settings.login_name is empty): matches are "
                      "played unranked.\n"))
        << log_.text();
    EXPECT_EQ(std::vector<std::string>({"arena"}), ShellTestLogic::loaded());
    EXPECT_TRUE(log_.contains("Loading arena (ShellTest)")) << log_.text();
    // The game definitions are not there yet: each is named, none stops the start.
    for (const char* file : {"data/config/teams.xml", "data/config/weapon_systems.xml",
                             "data/config/tanks.xml", "data/config/upgrade_system.xml"})
        EXPECT_TRUE(log_.contains(std::string("Configuration file ") + file + " is missing")) << file;
    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();

    // The command line was merged into the global settings.
    EXPECT_EQ(0u, *GlobalParameters::instance().get<unsigned>("server.settings.listen_port"));
    // The listening line names the player limit the operator configured.
    const unsigned players = *GlobalParameters::instance().get<unsigned>("server.settings.max_connections");
    EXPECT_TRUE(log_.contains("for " + std::to_string(players) + " connections max.")) << log_.text();
    // Everything the run registered is gone with it.
    Console& console = Console::instance();
    EXPECT_LT(console.findFunction("quit"), 0);
    EXPECT_LT(console.findFunction("loadLevel"), 0);
}

// Nothing on the dedicated server reads profiles, so its scopes cost nothing;
// a process that goes on after the server has its setting back.
TEST_F(ServerMainTest, ProfileScopesAreOffWhileTheServerRuns)
{
    ASSERT_TRUE(profiler::ProfileScope::isEnabled());
    bool enabled_while_running = true;
    EXPECT_EQ(0,
              run(TEST_ARGS, "quit\r", [&] { enabled_while_running = profiler::ProfileScope::isEnabled(); }));
    EXPECT_FALSE(enabled_while_running);
    EXPECT_TRUE(profiler::ProfileScope::isEnabled());
}

TEST_F(ServerMainTest, AQuitSignalStopsTheServerAsQuitDoes)
{
    QuitSignals::request(SIGTERM);
    EXPECT_EQ(0, run(TEST_ARGS, ""));
    EXPECT_EQ(1u, log_.count("User is logging off!\n")) << log_.text();
    EXPECT_EQ("quit", Console::instance().getHistory().back());
}

// A server that refuses every player must not run on looking healthy: it
// names each level and why, and stops with an error status by itself (the
// console would type "quit" only long after).
TEST_F(ServerMainTest, ARotationWithoutAPlayableLevelStopsTheServerWithAnErrorStatus)
{
    struct Case
    {
        const char* map_names;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"[[arena;Deathmatch]]",
         {"Game mode \"Deathmatch\" of level \"arena\" is not available in this server"}},
        {"[[broken;ShellTest];[../up;ShellTest];[arena;Deathmatch]]",
         {"(broken, ShellTest) cannot be played and is skipped: ", "level broken is broken",
          "(../up, ShellTest) cannot be played and is skipped: ", "invalid level name",
          "(arena, Deathmatch) cannot be played and is skipped: "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.map_names);
        log_.clear();
        shell_test::registerShellTestLogic();
        const std::string typed = std::string(500, ' ') + "quit\r";
        EXPECT_EQ(1, run({"--server.settings.listen_port=0",
                          std::string("--server.settings.map_names=") + c.map_names},
                         typed));
        EXPECT_TRUE(log_.contains("Game Server started, listening on port 0")) << log_.text();
        for (const std::string& reason : c.reasons)
            EXPECT_EQ(1u, log_.count(reason)) << reason << "\n" << log_.text();
        EXPECT_EQ(1u, log_.count("ERROR : No level of the rotation can be loaded; the server stops.\n"))
            << log_.text();
        EXPECT_TRUE(ShellTestLogic::loaded().empty());
        EXPECT_FALSE(log_.contains("The server could not start")) << log_.text();
        EXPECT_LT(Console::instance().findFunction("loadLevel"), 0);
    }
}

TEST_F(ServerMainTest, ABadCommandLinePieceIsSkippedAndTheStartGoesOn)
{
    std::vector<std::string> args = TEST_ARGS;
    args.push_back("--no.such.key=1");
    EXPECT_EQ(0, run(args, "exit\r"));
    EXPECT_TRUE(log_.contains("No param \"no.such.key\" exists.")) << log_.text();
    EXPECT_EQ(std::vector<std::string>({"arena"}), ShellTestLogic::loaded());
}

// A value the server cannot do its job with stops the start, named with its
// key and why, before the server listens: a server that ran on with it
// would look healthy and serve nobody.
TEST_F(ServerMainTest, ASettingTheServerCannotWorkWithEndsTheStartWithAnErrorStatus)
{
    struct Case
    {
        const char* argument;
        const char* named; // what the error says
    };
    const Case cases[] = {
        {"--server.protection.handshake_timeout_ms=0",
         "server.protection.handshake_timeout_ms = 0: must be at least 1000"},
        {"--server.protection.handshake_timeout_ms=50",
         "server.protection.handshake_timeout_ms = 50: must be at least 1000"},
        {"--server.protection.handshake_timeout_ms=999",
         "server.protection.handshake_timeout_ms = 999: must be at least 1000"},
        {"--server.app.target_fps=0", "server.app.target_fps = 0: must be above 0"},
        {"--server.app.target_fps=-1", "server.app.target_fps = -1: must be above 0"},
        {"--server.app.target_fps=1000.5", "server.app.target_fps = 1000.5: must be at most 1000"},
        {"--server.app.target_fps=1e6", "server.app.target_fps = 1e+06: must be at most 1000"},
        {"--server.app.target_fps=1e30", "server.app.target_fps = 1e+30: must be at most 1000"},
        {"--server.app.target_fps=nan", "the value does not read: --server.app.target_fps=nan"},
        // Too slow for a joining player to have its level in the handshake's time (3000 ms as shipped).
        {"--server.app.target_fps=0.01", "server.app.target_fps = 0.01: must be at least 2.66667 with "
                                         "server.protection.handshake_timeout_ms = "
                                         "3000: a joining player waits up to four of the server's frames"},
        {"--server.app.target_fps=2.6", "server.app.target_fps = 2.6: must be at least 2.66667 with "
                                        "server.protection.handshake_timeout_ms = 3000"},
        {"--server.settings.listen_port=abc",
         "the value does not read: --server.settings.listen_port=abc: Cannot parse input"},
        {"--server.settings.listen_port=70000",
         "server.settings.listen_port = 70000: a port number is at most 65535"},
        {"--server.settings.time_limit=-5", "server.settings.time_limit = -5: must be above 0 seconds"},
        {"--server.settings.time_limit=0", "server.settings.time_limit = 0: must be above 0 seconds"},
        {"--server.settings.map_names=[[", "server.settings.map_names"},
        {"--server.settings.map_names=[]", "server.settings.map_names = []: the rotation needs at least one"},
        {"--server.settings.map_names=[[arena;ShellTest;x]]",
         "server.settings.map_names = [[arena;ShellTest;x]]: each entry must be [level;mode]"},
        {"--server.settings.name=a=b",
         "the value does not read: --server.settings.name=a=b: More than one '='"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        log_.clear();
        shell_test::registerShellTestLogic();
        std::vector<std::string> args = TEST_ARGS;
        args.push_back(c.argument);
        EXPECT_EQ(1, run(args, "quit\r"));
        EXPECT_TRUE(log_.contains("ERROR : The server could not start ->")) << log_.text();
        EXPECT_TRUE(log_.contains("Settings the server cannot work with:")) << log_.text();
        EXPECT_TRUE(log_.contains(c.named)) << log_.text();
        EXPECT_FALSE(log_.contains("Game Server started")) << log_.text();
        EXPECT_TRUE(ShellTestLogic::loaded().empty());
    }
    // Good values of the same keys, the last ones next to the refused ones
    // among them, start the server.
    // 8 is the lowest rate with the shortest handshake time-out.
    for (const char* target_fps : {"--server.app.target_fps=8", "--server.app.target_fps=1000"})
    {
        SCOPED_TRACE(target_fps);
        log_.clear();
        shell_test::registerShellTestLogic();
        std::vector<std::string> args = TEST_ARGS;
        for (const char* good : {"--server.protection.handshake_timeout_ms=1000", target_fps,
                                 "--server.settings.time_limit=0.5", "--server.settings.listen_port=0"})
            args.push_back(good);
        EXPECT_EQ(0, run(args, "quit\r"));
        EXPECT_FALSE(log_.contains("cannot work with")) << log_.text();
        EXPECT_EQ(std::vector<std::string>({"arena"}), ShellTestLogic::loaded());
    }
}

TEST_F(ServerMainTest, AConfigurationThatCannotBeReadEndsTheStartWithAnErrorStatus)
{
    struct Case
    {
        const char* file;
        const char* text; // null: the file is removed
        const char* why;  // what the error says about the file
    };
    const Case cases[] = {
        {"config_server.xml", nullptr, "config_server.xml is missing."},
        {"config_common.xml", "<parameters>\n<section", " (line 2, column "},
        {"data/config/tanks.xml", "not xml at all", "Can't read xml file data/config/tanks.xml"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        log_.clear();
        shell_test::copyServerConfiguration();
        std::filesystem::remove_all("data");
        if (c.text)
            writeText(c.file, c.text);
        else
            std::filesystem::remove(c.file);

        EXPECT_EQ(1, run(TEST_ARGS, "quit\r"));
        EXPECT_TRUE(log_.contains("\t\tERROR : The server could not start ->")) << log_.text();
        EXPECT_TRUE(log_.contains(c.file)) << log_.text();
        EXPECT_TRUE(log_.contains(c.why)) << log_.text();
        // It ended before the network server was built.
        EXPECT_FALSE(log_.contains("Game Server started")) << log_.text();
        EXPECT_LT(Console::instance().findFunction("quit"), 0);
    }
}

TEST_F(ServerMainTest, AMissingLoopSettingEndsTheRunAfterTearingEverythingDown)
{
    // The settings are process-wide and keys cannot be removed.
    const ParameterManager& params = GlobalParameters::instance();
    if (params.findCacheOfKey("server.app.target_fps") != params.getCaches().end())
        GTEST_SKIP() << "an earlier test in this process loaded the setting";
    // An old configuration without the loop's section.
    std::ifstream in("config_server.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find("name=\"target_fps\"");
    ASSERT_NE(std::string::npos, at);
    text.replace(at, 17, "name=\"target_fpz\"");
    writeText("config_server.xml", text);

    EXPECT_EQ(1, run(TEST_ARGS, "quit\r"));
    EXPECT_TRUE(log_.contains("server.app.target_fps")) << log_.text();
    EXPECT_LT(Console::instance().findFunction("loadLevel"), 0);
}
