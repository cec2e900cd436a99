/*
 * Checks the host screen of the main menu: which levels, modes and numbers its boxes offer, what
 * hosting stores, and what happens on bad entries or a failed connection. The fixture drives the
 * CEGUI widgets with the events a player would cause, then reads the boxes, the global settings,
 * the user's config file or the captured log. The screen fills its boxes from the global settings
 * when a MainMenu is built, so tests of saved values destroy the menu, change the settings and
 * build another. Accepting a level sets the mode box, and the mode in turn decides whether the bot
 * box is usable.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "logic/GameLogicServer.h"
#include "GlobalParameters.h"
#include "LocalParameters.h"
#include "LogCapture.h"
#include "MenuTestSupport.h"
#include "Scheduler.h"
#include "ShellTestSupport.h"
#include "menus/GUIHostMenu.h"
#include "menus/GameTextListboxItem.h"
#include "menus/GuiText.h"
#include "scene/UserData.h"
#include "dyn_class_loading/ClassLoader.h"
#include "rules/GameLogicServerCommon.h"

namespace
{

using menu_test::entries;

std::string editText(const CEGUI::Combobox& box) { return box.getText().c_str(); }

// A level description holding only what the host screen reads.
void writeLevel(const std::filesystem::path& folder, const std::string& modes)
{
    // Also creates missing parents, which the nested "data/levels/mixed" folders need.
    std::filesystem::create_directories(folder);
    // The unnamed stream closes at the end of the statement, so the file is complete before a test
    // reads it. With empty modes the whole metadata section is left out, which is a level without
    // a list, not one with an empty list.
    std::ofstream(folder / "objects.xml")
        << "<?xml version=\"1.0\" ?>\n<level>\n  <Properties>\n"
        << (modes.empty()
                ? std::string()
                : "    <section name=\"metadata\">\n      <variable name=\"valid_gamemodes\" value=\"" +
                      modes + "\" type=\"vector&lt;string&gt;\" />\n    </section>\n")
        << "  </Properties>\n</level>\n";
}

// Adds the host screen and a scratch folder to the menu fixture. The helpers act through the host
// reference, so they work only as long as the first menu exists.
class HostMenuTest : public menu_test::MenuTest
{
protected:
    // The base fixture has built the menu by now. The reference dangles once a test calls
    // menu.reset(); such tests fetch the screen again from the new menu.
    HostMenuTest() : host(*menu->getHostMenu()) {}
    ~HostMenuTest() override
    {
        // The overload with an error code keeps the destructor from throwing. Most tests never
        // create the folder, and removing a missing one is no error.
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    // Accepts the level in the level box as a player does.
    void acceptLevel(const std::string& level)
    {
        // The text has to be set before the event fires: the event carries only the window, so a
        // handler must find the chosen level in the box.
        CEGUI::Combobox& box = *host.getMapCombobox();
        box.setText(level);
        CEGUI::WindowEventArgs args(&box);
        box.fireEvent(CEGUI::Combobox::EventListSelectionAccepted, args);
    }
    // Fills the screen with a valid game.
    void validEntries()
    {
        host.getNameEditbox()->setText("My game");
        host.getPortEditbox()->setText("2345");
        // Accepting the level also selects its first mode, here Deathmatch, which is why no mode
        // is set. It comes before the bot count because accepting a level can rewrite the bot box.
        acceptLevel("crater");
        host.getMaxPlayersCombobox()->setText("4");
        host.getBotLimitCombobox()->setText("2");
        host.getTimeLimitCombobox()->setText("15 min");
    }
    // Fires the button's own event instead of calling a handler, so the button's subscription is
    // tested too.
    void clickHost()
    {
        CEGUI::WindowEventArgs args(child("hostmenu/host_btn"));
        child("hostmenu/host_btn")->fireEvent(CEGUI::PushButton::EventClicked, args);
    }

    GUIHostMenu& host;
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // share the path, and the destructor's removal gives each an empty start.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("ombrel-hostmenu-" + std::to_string(::getpid()));
};

} // namespace

TEST_F(HostMenuTest, LevelFoldersWithADescriptionAreListedInByteOrder)
{
    // Byte order puts "Zeta" before "alpha", since 'Z' is 0x5A and 'a' is 0x61; an order that
    // ignores case would swap them.
    writeLevel(scratch / "alpha", "");
    writeLevel(scratch / "Zeta", "");
    // Neither of these may be listed: beta is a folder without objects.xml, gamma is no folder.
    std::filesystem::create_directories(scratch / "beta");
    std::ofstream(scratch / "gamma") << "a plain file";
    EXPECT_EQ(GUIHostMenu::findLevels(scratch.string()), (std::vector<std::string>{"Zeta", "alpha"}));

    // The box already holds the shipped levels from the menu's construction, so the exact
    // comparison also shows that listing replaces the old entries.
    host.listLevels(scratch.string());
    EXPECT_EQ(entries(*host.getMapCombobox()), (std::vector<std::string>{"Zeta", "alpha"}));

    // A missing folder gives an empty list and a log line, not an exception.
    LogCapture log;
    EXPECT_TRUE(GUIHostMenu::findLevels((scratch / "missing").string()).empty());
    EXPECT_TRUE(log.contains("Could not retrieve map names in GUIHostMenu\n")) << log.text();
}

TEST_F(HostMenuTest, TheShippedLevelsAndTheFixedChoicesAreOffered)
{
    const std::vector<std::string> levels = entries(*host.getMapCombobox());
    // Compares with std::string's operator<, the same byte order as in the test above. The named
    // levels are searched for one by one, so further levels may be added without breaking the
    // test.
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
    for (const char* level : {"crater", "relay_ridge", "soccer_pitch", "training_ground"})
        EXPECT_NE(std::find(levels.begin(), levels.end(), level), levels.end()) << level;
    EXPECT_EQ(entries(*host.getMaxPlayersCombobox()), (std::vector<std::string>{"2", "4", "6", "8"}));
    EXPECT_EQ(entries(*host.getBotLimitCombobox()),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(entries(*host.getTimeLimitCombobox()),
              (std::vector<std::string>{"5 min", "10 min", "15 min", "20 min", "25 min", "30 min"}));
    // Index 1 is the second entry, "10 min". Its value is the limit in seconds as text, 10 * 60 =
    // 600, and its ID equals its index.
    const auto* ten =
        dynamic_cast<const GameTextListboxItem*>(host.getTimeLimitCombobox()->getListboxItemFromIndex(1));
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->getValue(), "600");
    EXPECT_EQ(ten->getID(), 1u);
    // The shipped settings: training_ground, Deathmatch, 600 s.
    EXPECT_EQ(editText(*host.getMapCombobox()), "training_ground");
    EXPECT_EQ(editText(*host.getGameTypeCombobox()), "Deathmatch");
    EXPECT_EQ(editText(*host.getTimeLimitCombobox()), "10 min");
}

TEST_F(HostMenuTest, AcceptingALevelListsItsModesAndSelectsTheFirst)
{
    const struct
    {
        const char* level;
        std::vector<std::string> modes;
    } cases[] = {
        {"crater", {"Deathmatch", "Team Deathmatch"}},
        {"soccer_pitch", {"Soccer"}},
        {"relay_ridge", {"Beaconstrike"}},
    };
    // All levels are accepted on one screen, so the exact comparison also fails if modes of the
    // level before stay in the box.
    for (const auto& c : cases)
    {
        acceptLevel(c.level);
        EXPECT_EQ(entries(*host.getGameTypeCombobox()), c.modes) << c.level;
        EXPECT_EQ(editText(*host.getGameTypeCombobox()), c.modes.front()) << c.level;
    }

    // A level's own list may name modes with or without the class prefix.
    writeLevel(scratch / "data/levels/mixed", "[Soccer;GameLogicServerDeathmatch]");
    writeLevel(scratch / "data/levels/plain", "");
    // Levels are looked up relative to the working directory, so the test moves into the scratch
    // folder for a while. The results are copied and checked after the move back; an ASSERT in
    // between would return with the process still in a folder that the destructor removes.
    const std::filesystem::path source = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    acceptLevel("mixed");
    const std::vector<std::string> mixed = entries(*host.getGameTypeCombobox());
    const std::string mixed_selected = editText(*host.getGameTypeCombobox());
    // Opened after "mixed" was accepted, so that the messages checked below can come only from
    // "plain".
    LogCapture log;
    acceptLevel("plain");
    const std::vector<std::string> fallback = entries(*host.getGameTypeCombobox());
    std::filesystem::current_path(source);

    // The level's own order is kept: sorted, Deathmatch would come first.
    EXPECT_EQ(mixed, (std::vector<std::string>{"Soccer", "Deathmatch"}));
    EXPECT_EQ(mixed_selected, "Soccer");
    // Without a list: every registered server mode, sorted, without prefix,
    // its words apart.
    std::vector<std::string> registered =
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().getRegisteredClasses();
    // All names share the prefix, so sorting with it gives the same order as without. The spaces
    // are put in afterwards and do not affect the order.
    std::sort(registered.begin(), registered.end());
    // erase() cuts the 15 characters of the prefix in place: "GameLogicServerTeamDeathmatch"
    // becomes "TeamDeathmatch", then "Team Deathmatch".
    for (std::string& name : registered)
        name = gameModeLabel(name.erase(0, std::string("GameLogicServer").size()));
    EXPECT_EQ(fallback, registered);
    EXPECT_TRUE(log.contains("failed to determine valid game types: ")) << log.text();
    EXPECT_TRUE(log.contains("\nListing all possible game types.")) << log.text();
}

// The menus show a mode's class name with its words apart; the value the
// server gets stays the class name.
TEST(HostMenuModeLabelTest, ModeNamesReadAsWords)
{
    // A space goes where a capital follows a small letter, as in "aB". "CTF" has no such place and
    // stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"TeamDeathmatch", "Team Deathmatch"},
        {"Deathmatch", "Deathmatch"},
        {"Beaconstrike", "Beaconstrike"},
        {"", ""},
        {"CTF", "CTF"},
        {"aB", "a B"},
    };
    for (const auto& [mode, label] : cases)
        EXPECT_EQ(gameModeLabel(mode), label) << mode;
}

TEST_F(HostMenuTest, HostingStoresTheEntriesInTheSettingsAndTheUserFile)
{
    validEntries();
    ASSERT_TRUE(host.applySettings());
    GlobalParameters& p = GlobalParameters::instance();
    EXPECT_EQ(*p.get<std::string>("server.settings.name"), "My game");
    EXPECT_EQ(*p.get<unsigned>("server.settings.listen_port"), 2345u);
    EXPECT_EQ(*p.get<std::string>("server.settings.level_name"), "crater");
    EXPECT_EQ(*p.get<std::string>("server.settings.type"), "Deathmatch");
    EXPECT_EQ(*p.get<unsigned>("server.settings.max_connections"), 4u);
    EXPECT_EQ(*p.get<unsigned>("server.settings.bot_limit"), 2u);
    // The box shows "15 min", but the setting holds the entry's value in seconds: 15 * 60 = 900.
    EXPECT_EQ(*p.get<float>("server.settings.time_limit"), 900.0f);

    // A separate parameter set read from the file, so these values come from disk and not from the
    // global settings checked above.
    LocalParameters saved;
    saved.loadParameters(getUserConfigFile(false), "config");
    EXPECT_EQ(*saved.get<std::string>("server.settings.name"), "My game");
    EXPECT_EQ(*saved.get<unsigned>("server.settings.listen_port"), 2345u);
    EXPECT_EQ(*saved.get<std::string>("server.settings.level_name"), "crater");
    EXPECT_EQ(*saved.get<float>("server.settings.time_limit"), 900.0f);
}

TEST_F(HostMenuTest, InvalidEntriesAreRejectedWithTheNotification)
{
    // Each row spoils one field and leaves the others valid. 70000 is above 65535, crater does not
    // offer Soccer, and no entry of the time box reads "7 min".
    const struct
    {
        const char* what;
        const char* name;
        const char* port;
        const char* mode;
        const char* time_limit;
    } cases[] = {
        {"empty name", "", "2345", "Deathmatch", "15 min"},
        {"empty port", "My game", "", "Deathmatch", "15 min"},
        {"port 0", "My game", "0", "Deathmatch", "15 min"},
        {"port beyond 16 bits", "My game", "70000", "Deathmatch", "15 min"},
        {"mode the level does not offer", "My game", "2345", "Soccer", "15 min"},
        {"time limit without an entry", "My game", "2345", "Deathmatch", "7 min"},
    };
    for (const auto& c : cases)
    {
        // Restores the level and all other fields, so that a row fails for its own reason and not
        // for one left by the row before.
        validEntries();
        host.getNameEditbox()->setText(c.name);
        host.getPortEditbox()->setText(c.port);
        host.getGameTypeCombobox()->setText(c.mode);
        host.getTimeLimitCombobox()->setText(c.time_limit);
        // Each rejection hides the window, so it has to be shown again for the visibility check
        // below to mean anything.
        host.show();
        clickHost();
        EXPECT_FALSE(host.getWindow()->isVisible()) << c.what;
        EXPECT_TRUE(shown("notification")) << c.what;
        EXPECT_EQ(menu->getNotificationText(), GUIHostMenu::INVALID_CONFIGURATION) << c.what;
        // Rejected entries must start neither the server nor the client.
        EXPECT_EQ(menu->getServerTask(), nullptr) << c.what;
        EXPECT_EQ(menu->getClientTask(), nullptr) << c.what;
    }
}

TEST_F(HostMenuTest, SavedSettingsPreselectTheirEntries)
{
    GlobalParameters& p = GlobalParameters::instance();
    for (const auto& [time_limit, shown] :
         std::vector<std::pair<float, std::string>>{{600.0f, "10 min"}, {1800.0f, "30 min"}})
    {
        // The old menu goes first: the assignment below would otherwise build the new one while
        // the old still exists. From here on host dangles, hence the reference named fresh.
        menu.reset();
        p.set<float>("server.settings.time_limit", time_limit);
        // A mode the level does not offer falls back to its first.
        p.set<std::string>("server.settings.level_name", "soccer_pitch");
        // soccer_pitch offers only Soccer, so this saved mode cannot be selected.
        p.set<std::string>("server.settings.type", "Deathmatch");
        LogCapture log;
        menu = std::make_unique<MainMenu>();
        GUIHostMenu& fresh = *menu->getHostMenu();
        EXPECT_EQ(editText(*fresh.getTimeLimitCombobox()), shown) << time_limit;
        EXPECT_EQ(editText(*fresh.getMapCombobox()), "soccer_pitch");
        EXPECT_EQ(editText(*fresh.getGameTypeCombobox()), "Soccer");
        // Both limits have an entry of their own, so no replacement may be reported.
        EXPECT_FALSE(log.contains("is not offered")) << log.text();
    }
}

// A saved number the box does not offer (a hand-edited file, a server's
// limit) shows the closest entry, so the screen never opens with an empty
// box that makes Host fail; hosting then stores what is shown.
TEST_F(HostMenuTest, SavedNumbersTheBoxesDoNotOfferShowTheClosestEntry)
{
    GlobalParameters& p = GlobalParameters::instance();
    // 450 s is 150 s away from both 5 and 10 min, and 5 players lie between 4 and 6, so the lower
    // entry wins. 700 s is 100 s from 10 min but 200 s from 15 min. Values outside the range show
    // the first or last entry, as 86400 s shows 30 min.
    const struct
    {
        float time_limit;
        unsigned players;
        unsigned bots;
        const char* time_shown;
        const char* players_shown;
        const char* bots_shown;
    } cases[] = {
        // 450 s, 700 s, 5 and 7 players lie halfway: the lower entry shows.
        {180.0f, 1, 9, "5 min", "2", "6"},         {450.0f, 5, 6, "5 min", "4", "6"},
        {700.0f, 7, 0, "10 min", "6", "0"},        {0.0f, 0, 0, "5 min", "2", "0"},
        {86400.0f, 100, 1000, "30 min", "8", "6"},
    };
    for (const auto& c : cases)
    {
        const std::string what = std::to_string(c.time_limit) + " s, " + std::to_string(c.players) +
                                 " players, " + std::to_string(c.bots) + " bots";
        menu.reset();
        p.set<float>("server.settings.time_limit", c.time_limit);
        p.set<unsigned>("server.settings.max_connections", c.players);
        p.set<unsigned>("server.settings.bot_limit", c.bots);
        // crater's modes play with bots; on a level without them the bot box would show 0 whatever
        // was saved.
        p.set<std::string>("server.settings.level_name", "crater");
        LogCapture log;
        menu = std::make_unique<MainMenu>();
        GUIHostMenu& fresh = *menu->getHostMenu();
        EXPECT_EQ(editText(*fresh.getTimeLimitCombobox()), c.time_shown) << what;
        EXPECT_EQ(editText(*fresh.getMaxPlayersCombobox()), c.players_shown) << what;
        EXPECT_EQ(editText(*fresh.getBotLimitCombobox()), c.bots_shown) << what;
        // The message has the limit as a whole number, hence the cast: to_string of the float
        // would give "180.000000". No row's time limit has an entry, so the line is due each time.
        EXPECT_TRUE(log.contains("server.settings.time_limit " + std::to_string(int(c.time_limit)) +
                                 " is not offered on the host screen; showing " + c.time_shown))
            << log.text();

        ASSERT_TRUE(fresh.applySettings()) << what;
        // stof reads the leading number and stops at the space: "5 min" gives 5, and 60 * 5 = 300
        // s.
        EXPECT_EQ(*p.get<float>("server.settings.time_limit"), 60.0f * std::stof(c.time_shown)) << what;
        EXPECT_EQ(std::to_string(*p.get<unsigned>("server.settings.max_connections")), c.players_shown)
            << what;
        EXPECT_EQ(std::to_string(*p.get<unsigned>("server.settings.bot_limit")), c.bots_shown) << what;
    }
}

TEST_F(HostMenuTest, EscapeReturnsToTheMenuWithoutStoringAnything)
{
    menu->getHostMenu()->show();
    host.getNameEditbox()->setText("Changed");
    CEGUI::KeyEventArgs key(host.getWindow());
    key.scancode = CEGUI::Key::Escape;
    host.getWindow()->fireEvent(CEGUI::Window::EventKeyDown, key);
    // A count above zero means that a handler took the key.
    EXPECT_TRUE(key.handled > 0);
    EXPECT_FALSE(host.getWindow()->isVisible());
    EXPECT_TRUE(shown("main_menu"));
    EXPECT_EQ(*GlobalParameters::instance().get<std::string>("server.settings.name"), "Ombrel server");
}

// A failing connection (here the game task, which finds no graphics
// context) shows its innermost message alone, and the next scheduler update
// ends the game task and the integrated server both.
TEST_F(HostMenuTest, AFailedHostedConnectionShowsTheInnermostTextAndEndsBothTasks)
{
    // Registers the logic class that the type "ShellTest" below names; it records the levels it is
    // told to load.
    shell_test::registerShellTestLogic();
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("server.settings.listen_port", 0);
    p.set<std::string>("server.settings.level_name", "hosted");
    p.set<std::string>("server.settings.type", "ShellTest");
    p.set<std::string>("master_server.host", "");
    // Called on the menu directly, not through the host screen's button: that screen's checks
    // refuse port 0, and it does not offer this level or mode.
    menu->clickedHostBtn();
    // The server task still exists right after the failure; only the scheduler updates below end
    // it.
    ASSERT_NE(menu->getServerTask(), nullptr);
    EXPECT_EQ(shell_test::ShellTestLogic::loaded(), std::vector<std::string>{"hosted"});
    const std::string shown_text = menu->getNotificationText();
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(shown_text.rfind("ERROR: ", 0), 0u) << shown_text;
    // Outer messages would bring their context and the " ->" separator along; none may reach the
    // player.
    for (const char* context : {"MainMenu::clickedHostBtn", "TankApp", " ->"})
        EXPECT_EQ(shown_text.find(context), std::string::npos) << shown_text;
    // Two frames of the main loop: a task that the server's first frame
    // adds (the profiler's) sits unsorted at the scheduler's front and puts
    // the due shutdown off by one frame.
    Scheduler::instance().update(0.02f);
    Scheduler::instance().update(0.02f);
    EXPECT_EQ(menu->getClientTask(), nullptr);
    EXPECT_EQ(menu->getServerTask(), nullptr);
}

// Bots do not play beaconstrike: its level offers none, and says so; a mode
// with bots offers them again, with the count chosen before. Hosting the mode
// without bots keeps the player's count, in the settings and in the user
// file, so that the next host screen shows it again.
TEST_F(HostMenuTest, AModeWithoutBotsOffersNoneAndKeepsTheBotCount)
{
    CEGUI::Combobox& bots = *host.getBotLimitCombobox();
    CEGUI::Window* label = child("hostmenu/server_bot_limit_label");
    validEntries();
    EXPECT_FALSE(bots.isDisabled());
    EXPECT_EQ(editText(bots), "2");

    acceptLevel("relay_ridge");
    EXPECT_EQ(editText(*host.getGameTypeCombobox()), "Beaconstrike");
    EXPECT_EQ(editText(bots), "0");
    EXPECT_TRUE(bots.isDisabled());
    EXPECT_EQ(std::string(label->getText().c_str()), GUIHostMenu::NO_BOTS_LABEL);
    GlobalParameters& p = GlobalParameters::instance();
    // Differs from the 2 chosen on the screen and from the 0 shown now. Finding 3 after
    // applySettings() proves that the setting was left alone, not overwritten with either.
    p.set<unsigned>("server.settings.bot_limit", 3);
    ASSERT_TRUE(host.applySettings());
    EXPECT_EQ(*p.get<std::string>("server.settings.type"), "Beaconstrike");
    EXPECT_EQ(*p.get<unsigned>("server.settings.bot_limit"), 3u);
    LocalParameters saved;
    saved.loadParameters(getUserConfigFile(false), "config");
    EXPECT_EQ(*saved.get<std::string>("server.settings.type"), "Beaconstrike");
    EXPECT_EQ(*saved.get<unsigned>("server.settings.bot_limit"), 3u);

    // The next host screen: beaconstrike's level shows none, a level with
    // bots the saved count.
    menu.reset();
    menu = std::make_unique<MainMenu>();
    GUIHostMenu& next = *menu->getHostMenu();
    EXPECT_EQ(editText(*next.getGameTypeCombobox()), "Beaconstrike");
    EXPECT_EQ(editText(*next.getBotLimitCombobox()), "0");
    // acceptLevel() and bots still refer to the destroyed menu, so the same steps are spelled out
    // for the new one.
    CEGUI::Combobox& map = *next.getMapCombobox();
    map.setText("crater");
    CEGUI::WindowEventArgs accepted(&map);
    map.fireEvent(CEGUI::Combobox::EventListSelectionAccepted, accepted);
    EXPECT_EQ(editText(*next.getGameTypeCombobox()), "Deathmatch");
    // The new menu was built with a mode without bots, yet it has kept the saved 3 behind the 0 it
    // showed.
    EXPECT_EQ(editText(*next.getBotLimitCombobox()), "3");
    EXPECT_FALSE(next.getBotLimitCombobox()->isDisabled());
}

// Switching between modes on one screen: the count chosen for a mode with
// bots comes back after a mode without them.
TEST_F(HostMenuTest, TheBotCountComesBackAfterAModeWithoutBots)
{
    CEGUI::Combobox& bots = *host.getBotLimitCombobox();
    CEGUI::Window* label = child("hostmenu/server_bot_limit_label");
    validEntries();
    acceptLevel("relay_ridge");
    EXPECT_EQ(editText(bots), "0");
    acceptLevel("crater");
    EXPECT_FALSE(bots.isDisabled());
    // The 2 comes from the screen's own memory: nothing has been stored in the settings yet.
    EXPECT_EQ(editText(bots), "2");
    EXPECT_EQ(std::string(label->getText().c_str()), GUIHostMenu::BOTS_LABEL);
    ASSERT_TRUE(host.applySettings());
    EXPECT_EQ(*GlobalParameters::instance().get<unsigned>("server.settings.bot_limit"), 2u);
    // Choosing the mode in its box does the same.
    for (const char* mode : {"Team Deathmatch", "Deathmatch"})
    {
        host.getGameTypeCombobox()->setText(mode);
        CEGUI::WindowEventArgs args(host.getGameTypeCombobox());
        host.getGameTypeCombobox()->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, args);
        EXPECT_FALSE(bots.isDisabled()) << mode;
    }
    EXPECT_TRUE(GameLogicServerCommon::playsWithBots("Soccer"));
    EXPECT_FALSE(GameLogicServerCommon::playsWithBots("Beaconstrike"));
}

// Every entry the host screen can show is read whole in its box: the edit
// text ends before the drop-down arrow. Measured with the skin's text area
// of the box and the font the box draws with, for the modes of every
// shipped level and of the registry, and for every fixed choice.
TEST_F(HostMenuTest, EveryEntryIsReadWholeBesideTheArrow)
{
    std::vector<std::string> modes;
    for (const std::string& level : entries(*host.getMapCombobox()))
    {
        // Accepting a level replaces the entries of the mode box, so they are collected before the
        // next level is accepted.
        acceptLevel(level);
        for (const std::string& mode : entries(*host.getGameTypeCombobox()))
            modes.push_back(mode);
    }
    // Registered modes count too, because a level without a list offers them all. Duplicates in
    // modes only repeat a measurement.
    for (const std::string& name :
         dyn_class_loading::ClassLoader<GameLogicServer>::instance().getRegisteredClasses())
        modes.push_back(gameModeLabel(name.substr(std::string("GameLogicServer").size())));
    // Makes sure that a label of two words is among the measured texts.
    ASSERT_NE(std::find(modes.begin(), modes.end(), "Team Deathmatch"), modes.end());

    const struct
    {
        CEGUI::Combobox* box;
        std::vector<std::string> texts;
    } cases[] = {
        {host.getGameTypeCombobox(), modes},
        {host.getMapCombobox(), entries(*host.getMapCombobox())},
        {host.getMaxPlayersCombobox(), entries(*host.getMaxPlayersCombobox())},
        {host.getBotLimitCombobox(), entries(*host.getBotLimitCombobox())},
        {host.getTimeLimitCombobox(), entries(*host.getTimeLimitCombobox())},
    };
    for (const auto& c : cases)
    {
        CEGUI::Editbox& edit = *c.box->getEditbox();
        // The skin defines the text area relative to the edit box; getPixelRect resolves it to
        // pixels for this box at its present size, the unit in which the font measures text.
        const float room = CEGUI::WidgetLookManager::getSingleton()
                               .getWidgetLook(edit.getLookNFeel())
                               .getNamedArea("TextArea")
                               .getArea()
                               .getPixelRect(edit)
                               .getWidth();
        // Tells an area without width, a layout or skin problem, apart from a text that is too
        // long.
        ASSERT_GT(room, 0.0f) << c.box->getName();
        for (const std::string& text : c.texts)
            EXPECT_LE(edit.getFont()->getTextExtent(text), room)
                << c.box->getName() << " cuts \"" << text << "\"";
    }
}
