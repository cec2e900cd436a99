#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "UnusedPort.h"
#include "ClientProgramTestSupport.h"
#include "Console.h"
#include "Controllable.h"
#include "ImageCompare.h"
#include "LocalPlayer.h"
#include "NetworkServer.h"
#include "PuppetMasterClient.h"
#include "PuppetMasterServer.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "client/GUIHostMenu.h"
#include "client/GameLogicClientCommon.h"
#include "client/IntegratedServer.h"
#include "client/MainMenu.h"
#include "client/SdlApp.h"
#include "client/TankApp.h"

namespace
{

using client_program_test::grabGameFrame;
using client_program_test::readFile;
using client_program_test::runClient;

void click(CEGUI::Window* button)
{
    CEGUI::WindowEventArgs args(button);
    button->fireEvent(CEGUI::PushButton::EventClicked, args);
}

// The whole client program: the player opens the host screen, chooses a
// level and port and hosts; the integrated server starts inside the program,
// the client game task joins it over loopback, takes a tank in the match,
// and the view over the start area is compared with a reference picture.
TEST(HostedGameTest, HostingStartsTheIntegratedServerAndTheClientPlaysOnIt)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    setenv("SDL_VIDEODRIVER", "x11", 0);
    const std::filesystem::path home = client_program_test::userHomeFromTemplate(
        "ombrel-host-home",
        "<section name=\"client.intro\"><variable name=\"enable\" value=\"0\" type=\"bool\" /></section>\n");
    ASSERT_FALSE(home.empty());
    const std::filesystem::path artifacts = std::filesystem::current_path();
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);

    struct Seen
    {
        std::string server_level;
        std::string client_level;
        bool joined = false;
        std::string notification;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    RegisteredFpGroup handles;
    Scheduler& scheduler = Scheduler::instance();
    MainMenu* menu = nullptr;
    int stage = 0;
    std::function<void(void*)> watch = [&](void*) {
        if (!menu)
            menu = dynamic_cast<MainMenu*>(SdlApp::instance().getCurrentTask());
        TankApp* game = menu ? menu->getClientTask() : nullptr;
        if (stage == 0 && menu)
        {
            click(menu->getRootWindow()->getChild("main_menu/host_btn"));
            GUIHostMenu& host = *menu->getHostMenu();
            host.getNameEditbox()->setText("Hosted game");
            host.getPortEditbox()->setText(std::to_string(port));
            host.getMapCombobox()->setText("training_ground");
            CEGUI::WindowEventArgs accepted(host.getMapCombobox());
            host.getMapCombobox()->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, accepted);
            host.getGameTypeCombobox()->setText("Deathmatch");
            host.getMaxPlayersCombobox()->setText("4");
            click(menu->getRootWindow()->getChild("hostmenu/host_btn"));
            stage = 1;
        }
        if (menu)
            seen.notification = menu->getNotificationText();
        PuppetMasterClient* client = game ? game->getPuppetMaster() : nullptr;
        auto* logic = client ? dynamic_cast<GameLogicClientCommon*>(client->getGameLogic()) : nullptr;
        LocalPlayer* local = client ? client->getLocalPlayer() : nullptr;
        if (stage == 1 && logic && local && local->hasOwnedObject())
        {
            seen.client_level = logic->getLevelName();
            seen.server_level = menu->getServerTask()->getNetworkServer()->getPuppetMaster()->getLevelName();
            logic->sendTeamChangeRequest(0);
            stage = 2;
        }
        else if (stage == 2 && local && local->getControllable())
        {
            seen.joined = true;
            Console::instance().executeCommand("set render_shapes 1");
            logic->setControlMode(GameLogicClientCommon::CM_CAMERA, false);
            logic->getCamera().setMode(SpectatorCamera::SCM_FREE, false);
            Matrix view;
            view.loadOrientation(Vector(0.0f, -1.0f, -0.01f), Vector(0.0f, 1.0f, 0.0f));
            view.setTranslation(Vector(256.0f, 70.0f, 280.0f));
            logic->getCamera().setTransform(view);
            seen.frame = grabGameFrame(*game);
            Console::instance().executeCommand("set render_shapes 0");
            Console::instance().executeCommand("quit");
            return;
        }
        scheduler.addEvent(watch, 0.1f, nullptr, "HostedGameTest::watch", handles);
    };
    scheduler.addEvent(watch, 0.5f, nullptr, "HostedGameTest::watch", handles);
    scheduler.addEvent([](void*) { Console::instance().executeCommand("quit"); }, 60.0f, nullptr,
                       "HostedGameTest::deadline", handles);

    // What the level's play loaded is recorded in its folder when the client
    // leaves it.
    const std::filesystem::path resources =
        std::filesystem::path(std::getenv("OMBREL_SOURCE_DIR")) / "data/levels/training_ground/resources.xml";
    std::filesystem::remove(resources);

    const int status = runClient();
    handles.deregisterAll();

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    EXPECT_EQ(seen.server_level, "training_ground") << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(seen.client_level, "training_ground");
    ASSERT_TRUE(seen.joined) << "stage " << stage << ", notification: " << seen.notification;
    EXPECT_NE(log.find("MSG: You have joined the match."), std::string::npos);
    ASSERT_TRUE(seen.frame.valid());
    osgDB::writeImageFile(*seen.frame, (artifacts / "hosted_game_screenshot.png").string());
    // The tank's start position is drawn at random: a few pixels differ.
    osg::ref_ptr<osg::Image> small = new osg::Image(*seen.frame, osg::CopyOp::DEEP_COPY_ALL);
    small->scaleImage(256, 192, 1);
    EXPECT_EQ(compareWithReference(*small, std::string(OMBREL_REFERENCE_DIR) + "/hosted_game_reference.png",
                                   40, 0.05, 8.0),
              "");

    const std::string recorded = readFile(resources);
    for (const char* kind : {"name=\"textures\"", "name=\"models\"", "name=\"effect_loader\""})
        EXPECT_NE(recorded.find(kind), std::string::npos) << kind << " in\n" << recorded;
    for (const char* model : {"block.ovm", "box.ovm", "sphere.ovm"})
        EXPECT_NE(recorded.find(model), std::string::npos) << model << " in\n" << recorded;

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

} // namespace
