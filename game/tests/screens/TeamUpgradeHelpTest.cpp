#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ThrownMessage.h"
#include "ScreensTestSupport.h"
#include "screens/GUIHelp.h"
#include "screens/GUIScore.h"
#include "screens/GUITankEquipment.h"
#include "screens/GUIMatchSummarySoccer.h"
#include "screens/GUITeamSelect.h"
#include "screens/GUIUpgradeSystem.h"
#include "app/SdlApp.h"

namespace
{
using namespace screens_test;

std::vector<unsigned> teamsRequested()
{
    std::vector<unsigned> teams;
    for (const Request& r : sentRequests())
        if (r.type == game_command::GCC_TEAM_CHANGE)
            teams.push_back(r.read<game_command::TeamChangeRequest>().team);
    return teams;
}

std::vector<unsigned> upgradesRequested()
{
    std::vector<unsigned> categories;
    for (const Request& r : sentRequests())
        if (r.type == game_command::GCC_UPGRADE)
            categories.push_back(r.read<game_command::UpgradeRequest>().category);
    return categories;
}

class TeamSelectTest : public ScreensTest
{
protected:
    GUITeamSelect& menu() { return *screens().getTeamSelect(); }
    CEGUI::Window* part(const std::string& path) { return widget(task.root, "teamselectmenu/menu/" + path); }
};

// The menu opens when the server asks whether the client is ready; the team
// buttons carry the teams' names in their colours, and each button sends its
// team (the third no team) and closes the menu.
TEST_F(TeamSelectTest, ButtonsSendTheirTeamAndClose)
{
    load("TeamDeathmatch");
    EXPECT_FALSE(menu().isVisible());
    logic->onRequestReady();
    EXPECT_TRUE(menu().isVisible());
    EXPECT_EQ(std::string(part("btn1/text")->getText().c_str()), "1: Team team_tdm_a");
    EXPECT_EQ(std::string(part("btn2/text")->getText().c_str()), "2: Team team_tdm_b");
    EXPECT_EQ(std::string(part("btn2/text")->getProperty("TextColours").c_str()),
              "tl:FF0000FF tr:FF0000FF bl:FF0000FF br:FF0000FF");
    sentRequests().clear();
    const char* const buttons[] = {"btn1", "btn2", "btn3"};
    for (const char* button : buttons)
    {
        menu().setVisible(true);
        click(part(button));
        EXPECT_FALSE(menu().isVisible()) << button;
    }
    EXPECT_EQ(teamsRequested(), (std::vector<unsigned>{0, 1, 255}));
}

TEST_F(TeamSelectTest, EveryModeOpensItWhenTheServerAsksIfTheClientIsReady)
{
    for (const char* mode : {"Deathmatch", "TeamDeathmatch", "Soccer"})
    {
        SCOPED_TRACE(mode);
        load(mode);
        EXPECT_FALSE(menu().isVisible());
        logic->onRequestReady();
        EXPECT_TRUE(menu().isVisible());
    }
}

// Keys 1, 2 and 3 do what the buttons do; other keys are not the menu's.
TEST_F(TeamSelectTest, NumberKeysChooseTeams)
{
    load("TeamDeathmatch");
    sentRequests().clear();
    const struct
    {
        SDLKey key;
        Uint16 unicode;
        bool handled;
        std::vector<unsigned> sent;
    } cases[] = {{SDLK_x, 'x', false, {}},
                 {SDLK_1, '1', true, {0}},
                 {SDLK_2, '2', true, {1}},
                 {SDLK_3, '3', true, {255}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        sentRequests().clear();
        menu().setVisible(true);
        EXPECT_EQ(task.gui.injectKeyDown(keyOf(c.key, c.unicode)), c.handled);
        EXPECT_EQ(teamsRequested(), c.sent);
        EXPECT_EQ(menu().isVisible(), !c.handled);
    }
    menu().setVisible(false);
    actions.press("Change Team");
    EXPECT_TRUE(menu().isVisible());
    actions.press("Change Team");
    EXPECT_FALSE(menu().isVisible());
}

// Deathmatch has one team: its button says "Join", the second is hidden, and
// key 2 asks for nothing yet still closes the menu.
TEST_F(TeamSelectTest, OneTeamHidesTheSecondButtonAndItsKeyOnlyCloses)
{
    load("Deathmatch");
    EXPECT_EQ(std::string(part("btn1/text")->getText().c_str()), "1: Join");
    EXPECT_FALSE(part("btn2")->isVisible());
    EXPECT_TRUE(part("btn3")->isVisible());
    logic->onRequestReady();
    ASSERT_TRUE(menu().isVisible());
    sentRequests().clear();
    EXPECT_TRUE(task.gui.injectKeyDown(keyOf(SDLK_2, '2')));
    EXPECT_TRUE(teamsRequested().empty());
    EXPECT_FALSE(menu().isVisible());
}

// Between levels there is no game logic: a choice sends nothing and the menu
// stays as it is.
TEST_F(TeamSelectTest, WithoutAGameLogicNothingIsSent)
{
    GUITeamSelect alone(client.get(), task.root);
    alone.setVisible(true);
    click(widget(task.root, "teamselectmenu/menu/btn1"));
    EXPECT_TRUE(alone.isVisible());
    EXPECT_TRUE(teamsRequested().empty());
    LogCapture log;
    alone.setTeams({});
    EXPECT_TRUE(log.contains("GUITeamSelect cannot handle Team size: 0\n"));
}

class UpgradeScreenTest : public ScreensTest
{
protected:
    GUIUpgradeSystem& screen() { return *screens().getUpgrades(); }
    CEGUI::Window* part(const std::string& path) { return widget(task.root, "upgrade/window/" + path); }
    bool ticked(const std::string& box) { return static_cast<CEGUI::ToggleButton*>(part(box))->isSelected(); }
    void upgraded(std::uint8_t category, std::uint8_t level, std::uint16_t points)
    {
        game_command::UpgradeLevel u;
        u.player = LOCAL;
        u.category = category;
        u.level = level;
        u.upgrade_points = points;
        command(game_command::GSC_UPGRADE_LEVEL, u);
    }
};

// Costs are 2 x level + 1 here. Each box shows whether its level is active;
// a category's button is enabled while its next level is affordable.
TEST_F(UpgradeScreenTest, BoxesAndButtonsFollowTheLevelsAndPoints)
{
    load("TeamDeathmatch");
    EXPECT_EQ(std::string(part("weapon1_text")->getText().c_str()), "3 UP\nBetter weapon1");
    EXPECT_EQ(std::string(part("speed3_text")->getText().c_str()), "7 UP\nBetter speed3");
    EXPECT_TRUE(part("armor2_activation")->isDisabled());

    upgraded(UC_ARMOR, 1, 0);
    upgraded(UC_ARMOR, 2, 0);
    upgraded(UC_SPEED, 3, 0);
    // The screen changes only with a score command or an accepted upgrade.
    score(LOCAL, {0, 0, 0, 0, 0, 0, 0, 5});
    EXPECT_EQ(std::string(part("label_points")->getText().c_str()), "5");
    const struct
    {
        const char* box;
        bool ticked;
    } boxes[] = {{"weapon1_activation", false},
                 {"armor1_activation", true},
                 {"armor2_activation", true},
                 {"armor3_activation", false},
                 {"speed3_activation", true}};
    for (const auto& b : boxes)
        EXPECT_EQ(ticked(b.box), b.ticked) << b.box;
    // Weapon 1 costs 3, armor 3 costs 7, speed has no level left.
    EXPECT_FALSE(part("btn1")->isDisabled());
    EXPECT_TRUE(part("btn2")->isDisabled());
    EXPECT_TRUE(part("btn3")->isDisabled());
    score(LOCAL, {0, 0, 0, 0, 0, 0, 0, 7});
    EXPECT_FALSE(part("btn2")->isDisabled());
}

// Keys 1 to 3 ask for their category, which is sent only when affordable;
// the screen closes either way. The close button closes it too.
TEST_F(UpgradeScreenTest, KeysRequestAffordableUpgradesAndClose)
{
    load("TeamDeathmatch");
    score(LOCAL, {0, 0, 0, 0, 0, 0, 0, 4});
    sentRequests().clear();
    const struct
    {
        SDLKey key;
        Uint16 unicode;
        std::vector<unsigned> sent;
    } cases[] = {{SDLK_1, '1', {0}}, {SDLK_2, '2', {1}}, {SDLK_3, '3', {2}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        sentRequests().clear();
        actions.press("Show Upgrade Screen");
        ASSERT_TRUE(screen().isVisible());
        EXPECT_TRUE(task.gui.injectKeyDown(keyOf(c.key, c.unicode)));
        EXPECT_EQ(upgradesRequested(), c.sent);
        EXPECT_FALSE(screen().isVisible());
    }
    score(LOCAL, {0, 0, 0, 0, 0, 0, 0, 1});
    sentRequests().clear();
    screen().toggle();
    click(part("btn1"));
    EXPECT_TRUE(upgradesRequested().empty());
    EXPECT_FALSE(screen().isVisible());
    screen().toggle();
    click(part("close_btn"));
    EXPECT_FALSE(screen().isVisible());
}

// Between levels there is no game logic to ask: the button only closes.
TEST_F(UpgradeScreenTest, WithoutAGameLogicTheButtonOnlyCloses)
{
    GUIUpgradeSystem alone(client.get(), task.root);
    alone.toggle();
    click(widget(task.root, "upgrade/window/btn1"));
    EXPECT_FALSE(alone.isVisible());
    EXPECT_TRUE(upgradesRequested().empty());
}

TEST_F(ScreensTest, HelpOpensAndClosesByKeyAndCloseButton)
{
    load("Soccer");
    GUIHelp& help = *screens().getHelp();
    EXPECT_FALSE(help.isVisible());
    actions.press("Show Help");
    EXPECT_TRUE(help.isVisible());
    actions.press("Show Help");
    EXPECT_FALSE(help.isVisible());
    help.toggle();
    CEGUI::Window* content = widget(task.root, "help/window/tab1_content");
    click(widget(task.root, "help/window/tab1_btn"));
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(help.isVisible());
    click(widget(task.root, "help/window/close_btn"));
    EXPECT_FALSE(help.isVisible());
}

// The help names the keys of the player's own key map, read each time it
// opens; an action without a key says so.
TEST_F(ScreensTest, HelpNamesThePlayersOwnKeys)
{
    load("Deathmatch");
    GUIHelp& help = *screens().getHelp();
    actions.names = {{"Accelerate", "i"},           {"Decelerate", "k"},
                     {"Fire Cannon", "LeftButton"}, {"Toggle camera control mode", "v"},
                     {"Free Camera", "F5"},         {"Tracking Camera", "F6"},
                     {"TV Camera", "F7"},           {"1st Person Camera", "F8"},
                     {"3rd Person Camera", "F9"}};
    actions.press("Show Help");
    const std::string text = help.getText();
    // The camera's keys too: the control mode and each spectator view.
    EXPECT_NE(text.find("V: switch between driving the tank and moving the camera"), std::string::npos)
        << text;
    EXPECT_NE(text.find("F5 free, F6 tracking, F7 TV, F8 1st person, F9 3rd person"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Drive: I and K forward and back"), std::string::npos) << text;
    EXPECT_NE(text.find("LeftButton: primary weapon"), std::string::npos) << text;
    EXPECT_NE(text.find("(no key) and (no key) to turn"), std::string::npos) << text;
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    actions.press("Show Help");
    actions.names["Accelerate"] = "UP";
    actions.press("Show Help");
    EXPECT_NE(help.getText().find("Drive: UP and K"), std::string::npos) << help.getText();
}

TEST(GUIHelpTextTest, ActionsInBracesBecomeTheirKeys)
{
    const auto key_of = [](const std::string& action) -> std::string {
        if (action == "Talk")
            return "t";
        throw Exception("No key is bound to the action \"" + action + "\".");
    };
    const struct
    {
        const char* text;
        const char* filled;
    } cases[] = {
        {"{Talk}: talk", "t: talk"},  {"a {Talk} b {Talk}", "a t b t"}, {"{Nothing} here", "(no key) here"},
        {"no actions", "no actions"}, {"open {Talk", "open {Talk"},     {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GUIHelp::fillInKeys(c.text, key_of), c.filled) << c.text;
    EXPECT_EQ(GUIHelp::displayKeyName("w"), "W");
    EXPECT_EQ(GUIHelp::displayKeyName("SPACE"), "SPACE");
}

// Rows are appended batch after batch; the own row is highlighted; showing
// frees the mouse and the ok button closes the page.
TEST_F(ScreensTest, MatchSummaryRowsHighlightAndOkButton)
{
    GUIMatchSummarySoccer summary(client.get(), task.root);
    EXPECT_FALSE(summary.isVisible());
    summary.setTexts("Left", "Right");
    summary.addRow("Alice", "1.50", "+0.25", false);
    summary.addRow("Me", "2.00", "-0.10", true);
    summary.addRow("[colour='FFFF0000']Bob", "0.00", "+0.00", false);
    auto& list = *static_cast<CEGUI::MultiColumnList*>(widget(task.root, "matchsummary/window/list"));
    EXPECT_EQ(rowsOf(list),
              (std::vector<std::vector<std::string>>{{"Alice", "1.50", "+0.25"},
                                                     {"Me", "2.00", "-0.10"},
                                                     {"[colour='FFFF0000']Bob", "0.00", "+0.00"}}));
    EXPECT_EQ(selectedRows(list), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(std::string(list.getHeaderSegmentForColumn(2).getText().c_str()), " + / - ");
    // Without skills (an unranked match) the page lists goals, and shows no
    // third column without a title; with skills again, it is back.
    summary.setColumnTitles("Goals", "");
    ASSERT_EQ(list.getColumnCount(), 2u);
    EXPECT_EQ(std::string(list.getHeaderSegmentForColumn(1).getText().c_str()), "Goals");
    summary.addRow("Carol", "2", "", false);
    EXPECT_EQ(rowsOf(list).back(), (std::vector<std::string>{"Carol", "2"}));
    summary.setColumnTitles("Skill", " + / - ");
    ASSERT_EQ(list.getColumnCount(), 3u);
    EXPECT_EQ(std::string(list.getHeaderSegmentForColumn(2).getText().c_str()), " + / - ");
    EXPECT_EQ(std::string(widget(task.root, "matchsummary/window/match_text_right")->getText().c_str()),
              "Right");
    SdlApp::instance().setMouseCaptureAllowed(true);
    SdlApp::instance().captureMouse(true, false);
    summary.setVisible(1.0f);
    EXPECT_TRUE(summary.isVisible());
    EXPECT_FALSE(SdlApp::instance().isMouseCaptured());
    click(widget(task.root, "matchsummary/window/ok_btn"));
    EXPECT_FALSE(summary.isVisible());
    // Closed, the page gives the mouse back to the game, as every in-game
    // window of the game task does.
    EXPECT_TRUE(SdlApp::instance().isMouseCaptured());
}

// The match summary is still up when the next level's team choice opens in
// front of it. Once a team is chosen the page has the pointer and the keys
// again: its ok button, Return or keypad Enter closes it, and the game
// takes the mouse back. Until then a click beside the page cannot capture
// the mouse away from it.
TEST_F(TeamSelectTest, TheMatchSummaryClosesAfterATeamIsChosenInFrontOfIt)
{
    load("TeamDeathmatch");
    const struct
    {
        const char* how;
        SDLKey key;
    } closes[] = {{"ok button", SDLK_UNKNOWN}, {"Return", SDLK_RETURN}, {"keypad Enter", SDLK_KP_ENTER}};
    SdlApp& app = SdlApp::instance();
    app.setMouseCaptureAllowed(true);
    for (const auto& c : closes)
    {
        SCOPED_TRACE(c.how);
        GUIMatchSummarySoccer summary(client.get(), task.root);
        app.captureMouse(true, false);
        summary.setVisible(1.0f);
        logic->onRequestReady();
        ASSERT_TRUE(menu().isVisible());
        EXPECT_FALSE(app.isMouseCaptured());

        sentRequests().clear();
        EXPECT_TRUE(task.gui.injectKeyDown(keyOf(SDLK_2, '2')));
        EXPECT_EQ(teamsRequested(), std::vector<unsigned>{1});
        EXPECT_FALSE(menu().isVisible());
        ASSERT_TRUE(summary.isVisible());
        EXPECT_FALSE(app.isMouseCaptured()) << "the pointer went with the team choice";
        app.captureMouse(true, false);
        EXPECT_FALSE(app.isMouseCaptured()) << "a click beside the page took the mouse";

        if (c.key == SDLK_UNKNOWN)
            click(widget(task.root, "matchsummary/window/ok_btn"));
        else
            EXPECT_TRUE(task.gui.injectKeyDown(keyOf(c.key, '\r')));
        EXPECT_FALSE(summary.isVisible());
        EXPECT_TRUE(app.isMouseCaptured());
    }
    // A page that goes with its level while it is up leaves the mouse free
    // to be captured again.
    {
        GUIMatchSummarySoccer summary(client.get(), task.root);
        summary.setVisible(1.0f);
    }
    app.captureMouse(true, false);
    EXPECT_TRUE(app.isMouseCaptured());
}

// A screen without the game's root window, or whose layout lacks a widget,
// is not made, and leaves nothing under the root.
TEST_F(ScreensTest, AMissingRootWindowOrWidgetRefusesTheScreen)
{
    EXPECT_EQ(thrownMessage([] { GUIHelp help(nullptr); }), "GUIHelp is missing the root window. XXX hack!");
    EXPECT_EQ(thrownMessage([this] { GUITankEquipment equipment(client.get(), nullptr); }),
              "GUITankEquipment is missing the root window. XXX hack!");
    {
        BrokenLayout broken("help.layout", "<?xml version=\"1.0\" ?><GUILayout version=\"4\"><Window "
                                           "type=\"DefaultWindow\" name=\"help\" /></GUILayout>");
        EXPECT_EQ(thrownMessage([this] { GUIHelp help(task.root); }), "GUI Help screen is missing a widget!");
    }
    {
        BrokenLayout broken(
            "gamescore.layout",
            "<?xml version=\"1.0\" ?><GUILayout version=\"4\"><Window type=\"DefaultWindow\" "
            "name=\"gamescore\"><Window type=\"DefaultWindow\" name=\"window\" /></Window></GUILayout>");
        EXPECT_THROW(GUIScore board(client.get(), task.root), CEGUI::Exception);
    }
    EXPECT_FALSE(task.root->isChild("help"));
    EXPECT_FALSE(task.root->isChild("gamescore"));
    // Made again with the shipped layouts, they are whole.
    GUIHelp help(task.root);
    GUIScore board(client.get(), task.root);
    EXPECT_FALSE(help.isVisible());
}

} // namespace
