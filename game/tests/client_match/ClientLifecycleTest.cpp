#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "ClientProgramTestSupport.h"
#include "ClientRunCleanup.h"
#include "Console.h"
#include "GlobalParameters.h"
#include "ImageCompare.h"
#include "players/LocalPlayer.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "UnusedPort.h"
#include "modes/GameLogicClientCommon.h"
#include "menus/MainMenu.h"
#include "app/IntegratedServer.h"
#include "server/NetworkServer.h"
#include "app/SdlApp.h"
#include "app/TankApp.h"

namespace
{
using namespace client_program_test;

// What the game task draws now over a back buffer painted magenta, a colour
// no level shows: any spot the frame leaves untouched keeps it, as it would
// keep the main menu or an earlier frame.
osg::ref_ptr<osg::Image> grabOverMagenta(TankApp& game) { return grabGameFrame(game, osg::Vec3(1, 0, 1)); }

// The main menu's "Disconnect", clicked as a player clicks it after Escape
// brought the menu back over the game.
void clickDisconnect()
{
    CEGUI::Window* root = CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow();
    CEGUI::Window* button = root ? root->getChildRecursive("disconnect_btn") : nullptr;
    ASSERT_NE(button, nullptr);
    CEGUI::WindowEventArgs args(button);
    button->fireEvent(CEGUI::PushButton::EventClicked, args);
}

// One game as the test sees it: its first frame, and whether the player got
// a tank and drove it.
struct Game
{
    osg::ref_ptr<osg::Image> first_frame;
    osg::ref_ptr<osg::Image> team_frame;
    std::string level;
    bool drove = false;
    // Whether the client's level load services the server this process
    // hosts, and no other peer.
    bool services_hosted_server = false;
};

// One run of the program plays three games, one after the other, each torn
// down before the next: it hosts a game from the main menu, joins the match
// and drives, leaves through the menu's Disconnect, hosts again, leaves
// again, and connects directly to a running dedicated server. Each game's
// first frame covers the whole window, sky included, and the first one
// looks as its reference (the shipped settings, the window's full size).
TEST(ClientLifecycleTest, HostsLeavesHostsAgainLeavesAndJoinsADedicatedServerInOneRun)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = userHomeFromTemplate("ombrel-home");
    ASSERT_FALSE(home.empty());
    const std::filesystem::path server_folder = freshFolder("ombreld-run");
    ASSERT_FALSE(server_folder.empty());
    const unsigned server_port = unusedUdpPort();
    unsigned hosted_port = unusedUdpPort();
    while (hosted_port == server_port && hosted_port != 0)
        hosted_port = unusedUdpPort();
    ASSERT_NE(server_port, 0u);
    ASSERT_NE(hosted_port, 0u);
    const pid_t server = startServer(OMBRELD_BINARY, server_port, server_folder);
    ASSERT_GT(server, 0);

    std::vector<Game> games;
    MainMenu* menu = nullptr; // the program's, for as long as it runs
    int stage = 0;
    auto since = std::chrono::steady_clock::now();
    auto seconds = [&since] {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
    };
    auto next = [&](int to) {
        stage = to;
        since = std::chrono::steady_clock::now();
    };
    // Hosting, hosting again, joining the dedicated server.
    auto start = [&](const ProgramView& view) {
        games.emplace_back();
        if (games.size() < 3)
        {
            // Away from any other test's server.
            GlobalParameters::instance().set<unsigned>("server.settings.listen_port", hosted_port);
            view.menu->clickedHostBtn();
        }
        else
            view.menu->connectDirectly("127.0.0.1", server_port);
    };

    const int status = runClientWatching({2.0f, 0.1f, std::chrono::seconds(250)}, [&] {
        const ProgramView view = viewProgram();
        bool done = false;
        switch (stage)
        {
        case 0: // the main menu is up, with no game behind it
            if (view.menu && !view.menu->getClientTask())
            {
                menu = view.menu;
                start(view);
                next(1);
            }
            break;
        case 1: // the game has loaded its level and taken the focus
            if (view.game && view.logic && view.game->isLevelLoaded())
            {
                games.back().level = view.logic->getLevelName();
                {
                    const IntegratedServer* hosted = menu->getServerTask();
                    udpeer::Peer* serviced = view.game->getPuppetMaster()->getHostedServer();
                    games.back().services_hosted_server =
                        hosted ? serviced == hosted->getNetworkServer()->getInterface() : serviced == nullptr;
                }
                games.back().first_frame = grabOverMagenta(*view.game);
                next(2);
            }
            break;
        case 2: // the team selection asks; the first team
            if (teamSelectionShown(view))
            {
                games.back().team_frame = grabOverMagenta(*view.game);
                pressKey(SDLK_1);
                next(3);
            }
            break;
        case 3: // the tank is there: drive
            if (view.local && view.local->getControllable())
            {
                pushKey(SDLK_w, true);
                next(4);
            }
            break;
        case 4:
            if (seconds() > 1.5f)
            {
                pushKey(SDLK_w, false);
                games.back().drove = true;
                if (games.size() == 3)
                    done = true;
                else
                {
                    pressKey(SDLK_ESCAPE);
                    next(5);
                }
            }
            break;
        case 5: // Escape brought the menu back over the game
            if (view.menu && view.menu->getClientTask())
            {
                clickDisconnect();
                next(0);
            }
            break;
        default:
            break;
        }
        return !done;
    });
    stopServer(server);

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    const std::string log_end = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    ASSERT_EQ(games.size(), 3u) << "stage " << stage << "\n" << log_end;
    for (std::size_t i = 0; i < games.size(); ++i)
    {
        SCOPED_TRACE("game " + std::to_string(i + 1));
        const Game& game = games[i];
        ASSERT_TRUE(game.first_frame.valid()) << "stage " << stage << "\n" << log_end;
        EXPECT_EQ(game.level, "training_ground");
        EXPECT_EQ(countPixelsOfColour(*game.first_frame, 255, 0, 255), 0u)
            << "the frame leaves the old picture showing";
        EXPECT_TRUE(game.drove) << "stage " << stage << "\n" << log_end;
        EXPECT_TRUE(game.services_hosted_server);
    }
    EXPECT_EQ(log.find("Failed to load sky dome"), std::string::npos);
    // The hosted game's frame when the player is asked for a team, at the
    // window's full size: the level's sky above the horizon, its terrain
    // below, the HUD and the team selection over both. The bots' tanks move
    // between runs: a few pixels differ.
    osgDB::writeImageFile(*games.front().first_frame, "hosted_first_frame.png");
    ASSERT_TRUE(games.front().team_frame.valid());
    EXPECT_EQ(compareWithReference(*games.front().team_frame,
                                   std::string(OMBREL_REFERENCE_DIR) + "/hosted_team_frame.png", 40, 0.05,
                                   6.0),
              "");
    if (!HasFailure())
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::remove_all(server_folder, ignored);
    }
}
} // namespace
