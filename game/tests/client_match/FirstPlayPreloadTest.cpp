#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "ClientProgramTestSupport.h"
#include "ClientRunCleanup.h"
#include "UnusedPort.h"
#include "players/LocalPlayer.h"

namespace
{
using namespace client_program_test;

struct FirstPlay
{
    const char* level;
    const char* mode;
};

std::ostream& operator<<(std::ostream& out, const FirstPlay& play)
{
    return out << play.level << " " << play.mode;
}

// The level's resource list as a fresh build ships it: the data step's own
// command, which also replaces whatever an earlier run of the client wrote
// there on leaving the level.
int shipLevelResources(const std::string& level)
{
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 '") + MAKE_LEVEL_RESOURCES + "' '" +
                                sourceDir().string() + "' '" + level + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each shipped level in one of its modes, played for the first time by a
// client whose level folder holds only the shipped resource list: from the
// moment it connects, through the level's load, the team choice, the tank's
// arrival and some seconds of a match with bots that fire and with the
// player firing both weapons, the client creates no resource on demand (each
// such creation logs "Creating <kind> resource <name>") and its preload
// fails on nothing.
class FirstPlayPreloadTest : public ::testing::TestWithParam<FirstPlay>
{
protected:
    void SetUp() override
    {
        if (!useDisplay())
            GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
        setenv("ALSOFT_DRIVERS", "null", 0);
        home_ = userHomeFromTemplate("ombrel-home", NO_INTRO);
        ASSERT_FALSE(home_.empty());
        server_folder_ = freshFolder("ombreld-run");
        ASSERT_FALSE(server_folder_.empty());
    }

    void TearDown() override { removeRunFolders(HasFailure(), home_, server_folder_); }

    std::filesystem::path home_;
    std::filesystem::path server_folder_;
};

TEST_P(FirstPlayPreloadTest, TheShippedListLeavesNothingToCreateDuringPlay)
{
    const FirstPlay play = GetParam();
    ASSERT_EQ(shipLevelResources(play.level), 0);

    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const pid_t server =
        startServer(OMBRELD_BINARY, port, server_folder_,
                    {std::string("--server.settings.map_names=[[") + play.level + ";" + play.mode + "]]",
                     "--server.settings.bot_limit=3", "--server.settings.time_limit=600"});
    ASSERT_GT(server, 0);

    const std::filesystem::path log_file = home_ / "Brisvane/Tovix/log_client.txt";
    std::size_t log_at_connect = 0;
    bool connecting = false;
    std::string level_played;
    int stage = 0;
    bool fire_down = false;
    auto since = std::chrono::steady_clock::now();
    auto seconds = [&since] {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
    };
    const int status = runClientJoining(port, std::chrono::seconds(200), [&](const ProgramView& view) {
        if (!connecting && view.menu)
        {
            // The main menu's own resources came before: what the level
            // needs starts with the connection.
            std::error_code ignored;
            log_at_connect = std::filesystem::file_size(log_file, ignored);
            connecting = true;
        }
        switch (stage)
        {
        case 0:
            if (teamSelectionShown(view))
            {
                level_played = view.logic->getLevelName();
                pressKey(SDLK_1);
                stage = 1;
            }
            break;
        case 1:
            if (view.local && view.local->getControllable())
            {
                since = std::chrono::steady_clock::now();
                stage = 2;
            }
            else
            {
                // Fire asks for a tank where the mode waits for it.
                const bool down = !fire_down;
                pushMouseButton(SDL_BUTTON_LEFT, down);
                fire_down = down;
            }
            break;
        case 2:
        {
            // Every second a shot of each weapon: the player's projectiles,
            // beams and their hits join the bots'.
            const bool down = int(seconds() * 2.0f) % 2 == 0;
            pushMouseButton(SDL_BUTTON_LEFT, down);
            pushMouseButton(SDL_BUTTON_RIGHT, down);
            if (seconds() > 12.0f)
                return false;
            break;
        }
        }
        return true;
    });
    stopServer(server);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(stage, 2) << "the player's tank never came";
    EXPECT_EQ(level_played, play.level);

    const std::string log = readFile(log_file);
    ASSERT_LE(log_at_connect, log.size());
    const std::string after_connect = log.substr(log_at_connect);
    EXPECT_EQ(after_connect.find(" resource "), std::string::npos) << after_connect;
    EXPECT_EQ(after_connect.find("loadLevelResources"), std::string::npos) << after_connect;
}

INSTANTIATE_TEST_SUITE_P(ShippedLevels, FirstPlayPreloadTest,
                         ::testing::Values(FirstPlay{"training_ground", "Deathmatch"},
                                           FirstPlay{"crater", "TeamDeathmatch"},
                                           FirstPlay{"soccer_pitch", "Soccer"},
                                           FirstPlay{"relay_ridge", "Beaconstrike"}),
                         [](const ::testing::TestParamInfo<FirstPlay>& info) {
                             return std::string(info.param.level) + "_" + info.param.mode;
                         });

} // namespace
