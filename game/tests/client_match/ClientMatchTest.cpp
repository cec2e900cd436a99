#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <osg/Image>

#include "UnusedPort.h"
#include "Console.h"
#include "Controllable.h"
#include "ImageCompare.h"
#include "LocalPlayer.h"
#include "PuppetMasterClient.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "ClientProgramTestSupport.h"
#include "client/GUITeamSelect.h"
#include "client/GameLogicClientCommon.h"
#include "client/InGameScreens.h"
#include "client/MainMenu.h"
#include "client/SdlApp.h"
#include "client/TankApp.h"

namespace
{

using client_program_test::freshFolder;
using client_program_test::grabGameFrame;
using client_program_test::pushKey;
using client_program_test::readFile;
using client_program_test::runClient;
using client_program_test::startServer;
using client_program_test::stopServer;
using client_program_test::userHomeFromTemplate;

// The client joins a deathmatch on the dedicated server through the main
// menu's join path, takes part in the match, drives its tank forward with the
// key bound to "Accelerate" pushed into the program's event queue, and the
// server agrees that the tank moved: with every correction taken as the
// server sends it, the tank stays where it drove to.
TEST(ClientMatchTest, JoinsADeathmatchAndDrivesItsTankWhereTheServerSeesIt)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    setenv("SDL_VIDEODRIVER", "x11", 0);
    // A fresh user folder with the template's settings and key maps.
    const std::filesystem::path home = client_program_test::userHomeFromTemplate("ombrel-home");
    ASSERT_FALSE(home.empty());
    const std::filesystem::path artifacts = std::filesystem::current_path();
    const std::filesystem::path server_folder = freshFolder("ombreld-run");

    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const pid_t server = startServer(OMBRELD_BINARY, port, server_folder);
    ASSERT_GT(server, 0);

    struct Seen
    {
        std::string level;
        bool joined = false;
        Vector start;
        Vector end;
        bool drove = false;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    RegisteredFpGroup handles;
    Scheduler& scheduler = Scheduler::instance();
    int stage = 0;
    auto since = std::chrono::steady_clock::now();
    auto seconds = [&since] {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
    };
    std::function<void(void*)> watch = [&](void*) {
        auto* menu = dynamic_cast<MainMenu*>(SdlApp::instance().getCurrentTask());
        TankApp* game = dynamic_cast<TankApp*>(SdlApp::instance().getCurrentTask());
        if (stage == 0 && menu)
        {
            menu->connectDirectly("127.0.0.1", port);
            stage = 1;
        }
        PuppetMasterClient* client = game ? game->getPuppetMaster() : nullptr;
        auto* logic = client ? dynamic_cast<GameLogicClientCommon*>(client->getGameLogic()) : nullptr;
        LocalPlayer* local = client ? client->getLocalPlayer() : nullptr;
        auto* screens = logic ? dynamic_cast<InGameScreens*>(logic->getScreens()) : nullptr;
        if (stage == 1 && logic && local->hasOwnedObject() && screens &&
            screens->getTeamSelect()->isVisible())
        {
            seen.level = logic->getLevelName();
            // The team selection screen opened when the server asked: its
            // key 1 joins the match.
            pushKey(SDLK_1, true);
            pushKey(SDLK_1, false);
            stage = 2;
        }
        else if (stage >= 2 && !local)
        {
            ADD_FAILURE() << "the game ended at stage " << stage;
            Console::instance().executeCommand("quit");
            return;
        }
        else if (stage == 2 && local->getControllable())
        {
            seen.joined = true;
            seen.start = local->getControllable()->getPosition();
            pushKey(SDLK_w, true);
            since = std::chrono::steady_clock::now();
            stage = 3;
        }
        else if (stage == 3 && seconds() > 3.0f)
        {
            pushKey(SDLK_w, false);
            // From now on the client takes every state the server sends.
            LocalPlayer::forceCorrection() = true;
            since = std::chrono::steady_clock::now();
            stage = 4;
        }
        else if (stage == 4 && seconds() > 2.0f && local->getControllable())
        {
            seen.end = local->getControllable()->getPosition();
            seen.drove = true;
            // The level's bodies around the start positions, seen from
            // straight above.
            Console::instance().executeCommand("set render_shapes 1");
            logic->setControlMode(GameLogicClientCommon::CM_CAMERA, false);
            logic->getCamera().setMode(SpectatorCamera::SCM_FREE, false);
            Matrix view;
            view.loadOrientation(Vector(0.0f, -1.0f, -0.01f), Vector(0.0f, 1.0f, 0.0f));
            view.setTranslation(Vector(256.0f, 70.0f, 280.0f));
            logic->getCamera().setTransform(view);
            seen.frame = grabGameFrame(*game);
            Console::instance().executeCommand("set render_shapes 0");
            LocalPlayer::forceCorrection() = false;
            Console::instance().executeCommand("quit");
            return;
        }
        scheduler.addEvent(watch, 0.1f, nullptr, "ClientMatchTest::watch", handles);
    };
    // The server needs a moment to load its level and listen.
    scheduler.addEvent(watch, 2.0f, nullptr, "ClientMatchTest::watch", handles);
    scheduler.addEvent([](void*) { Console::instance().executeCommand("quit"); }, 60.0f, nullptr,
                       "ClientMatchTest::deadline", handles);

    const int status = runClient();
    stopServer(server);
    handles.deregisterAll();
    LocalPlayer::forceCorrection() = false;

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    EXPECT_EQ(seen.level, "training_ground") << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    ASSERT_TRUE(seen.joined) << "stage " << stage;
    EXPECT_NE(log.find("MSG: You have joined the match."), std::string::npos);
    ASSERT_TRUE(seen.drove);
    const float distance = (seen.end - seen.start).length();
    EXPECT_GT(distance, 3.0f) << "from " << seen.start << " to " << seen.end;
    ASSERT_TRUE(seen.frame.valid());
    osgDB::writeImageFile(*seen.frame, (artifacts / "client_match_screenshot.png").string());
    // The tank's start position is drawn at random: a few pixels differ.
    osg::ref_ptr<osg::Image> small = new osg::Image(*seen.frame, osg::CopyOp::DEEP_COPY_ALL);
    small->scaleImage(256, 192, 1);
    EXPECT_EQ(compareWithReference(*small, std::string(OMBREL_REFERENCE_DIR) + "/client_match_reference.png",
                                   40, 0.05, 8.0),
              "");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(server_folder, ignored);
}

} // namespace
