#include <memory>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "GuiScreenTestSupport.h"
#include "LogCapture.h"
#include "PhysicsTestParameters.h"
#include "Scheduler.h"
#include "client/MainMenu.h"
#include "client/SdlApp.h"

namespace
{

class MainMenuTest : public ::testing::Test
{
protected:
    MainMenuTest()
    {
        nullGui();
        setPhysicsTestParameters();
        GlobalParameters& p = GlobalParameters::instance();
        // The client's own settings, as the program loads them.
        p.loadParameters("config_client.xml");
        p.loadParameters("config_common.xml");
        p.set<bool>("client.shadows.enabled", false);
        p.set<std::string>("client.music.menu", "menu.ogg");
        p.set<bool>("client.music.enabled", true);
        p.set<std::string>("client.app.player_name", "Tester");
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<unsigned>("client.network.mtu_size", 1400);
        p.set<unsigned>("client.network.sleep_timer", 0);
        p.set<bool>("client.log.print_network_summary", false);
        p.set<bool>("client.shadows.enabled", false);
        menu = std::make_unique<MainMenu>();
        menu->focus();
    }
    ~MainMenuTest() override
    {
        SdlApp::instance().setCurrentTask(nullptr);
        menu.reset();
    }

    CEGUI::Window* child(const std::string& path) const { return menu->getRootWindow()->getChild(path); }
    bool shown(const std::string& path) const { return child(path)->isVisible(); }

    InSourceFolder in_source;
    std::unique_ptr<MainMenu> menu;
};

TEST_F(MainMenuTest, StartsWithTheStartWindowAndHostAndJoin)
{
    menu->showStartWindow();
    EXPECT_TRUE(shown("main_menu"));
    EXPECT_TRUE(shown("main"));
    for (const char* visible : {"main_menu/host_btn", "main_menu/join_btn", "main_menu/quit_btn"})
        EXPECT_TRUE(shown(visible)) << visible;
    for (const char* hidden :
         {"main_menu/continue_btn", "main_menu/disconnect_btn", "notification", "loading_screen", "credits"})
        EXPECT_FALSE(shown(hidden)) << hidden;
}

TEST_F(MainMenuTest, ShowKeepsOneMenuWindowAndWarnsAboutOthers)
{
    menu->showLoadingScreen("Connecting to somewhere...");
    EXPECT_TRUE(shown("loading_screen"));
    EXPECT_FALSE(shown("main_menu"));
    EXPECT_EQ(std::string(child("loading_screen/label")->getText().c_str()), "Connecting to somewhere...");
    menu->show(menu->getCreditsWindow());
    EXPECT_TRUE(shown("credits"));
    EXPECT_FALSE(shown("loading_screen"));
    LogCapture log;
    menu->show(child("main"));
    EXPECT_TRUE(log.contains(" Unhandled MainMenu::show call\n")) << log.text();
    EXPECT_FALSE(shown("credits"));
}

TEST_F(MainMenuTest, AnExceptionShowsItsInnermostMessageAndShutsTheGameDownOnTheNextUpdate)
{
    Exception e("The server is full. Try connecting again at a later time.");
    e.addHistory("TankApp::handleNetwork");
    e.addHistory("TankAppClient::handleNetwork");
    // Through the scheduler's event 0, as a failing task reports it.
    Scheduler::instance().fireEvent(0, &e);
    EXPECT_TRUE(shown("notification"));
    EXPECT_EQ(menu->getNotificationText(),
              "ERROR: The server is full. Try connecting again at a later time.");
    Scheduler::instance().update(0.01f);
    EXPECT_EQ(menu->getClientTask(), nullptr);
}

TEST_F(MainMenuTest, ReturnOrSpaceCloseTheNotificationAndOtherKeysPassOn)
{
    const struct
    {
        SDLKey key;
        Uint16 unicode;
        bool closes;
    } cases[] = {{SDLK_RETURN, '\r', true}, {SDLK_SPACE, ' ', true}, {SDLK_a, 'a', false}};
    for (const auto& c : cases)
    {
        menu->showNotification("ERROR: test");
        menu->keyDown(keyOf(c.key, c.unicode));
        EXPECT_EQ(shown("notification"), !c.closes) << c.key;
        EXPECT_EQ(shown("main_menu"), c.closes) << c.key;
    }
}

TEST_F(MainMenuTest, AnotherPlayersMarkupIsShownAsText)
{
    menu->showNotification("ERROR: [colour='FFFF0000']red");
    EXPECT_EQ(menu->getNotificationText(), "ERROR: [colour='FFFF0000']red");
    EXPECT_FALSE(child("notification/label")->isTextParsingEnabled());
}

} // namespace
