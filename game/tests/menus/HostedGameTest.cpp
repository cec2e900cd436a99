#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "UnusedPort.h"
#include "ClientProgramTestSupport.h"
#include "ClientRunCleanup.h"
#include "Console.h"
#include "GlobalParameters.h"
#include "objects/Controllable.h"
#include "ImageCompare.h"
#include "players/LocalPlayer.h"
#include "players/ServerPlayer.h"
#include "server/NetworkServer.h"
#include "replication/PuppetMasterClient.h"
#include "replication/PuppetMasterServer.h"
#include "ranking/MatchEventsSoccer.h"
#include "rules/GameLogicServerSoccer.h"
#include "menus/GUIHostMenu.h"
#include "screens/GUIMatchSummary.h"
#include "modes/GameLogicClientCommon.h"
#include "modes/GameLogicClientDeathmatch.h"
#include "modes/GameLogicClientSoccer.h"
#include "app/IntegratedServer.h"
#include "menus/MainMenu.h"
#include "app/SdlApp.h"
#include "app/TankApp.h"

namespace
{

using client_program_test::grabFrameWithoutWorld;
using client_program_test::grabGameFrame;
using client_program_test::readFile;
using client_program_test::runClientWatching;

void click(CEGUI::Window* button)
{
    CEGUI::WindowEventArgs args(button);
    button->fireEvent(CEGUI::PushButton::EventClicked, args);
}

// The player's own folder, as a new player's, without the intro movie.
std::filesystem::path hostingPlayersHome()
{
    return client_program_test::userHomeFromTemplate("ombrel-host-home", client_program_test::NO_INTRO);
}

// What the player does on the host screen: a name, the port, a level and
// its mode, four players at most; then hosts.
void host(MainMenu& menu, unsigned port, const std::string& name, const std::string& level,
          const std::string& mode)
{
    click(menu.getRootWindow()->getChild("main_menu/host_btn"));
    GUIHostMenu& screen = *menu.getHostMenu();
    screen.getNameEditbox()->setText(name);
    screen.getPortEditbox()->setText(std::to_string(port));
    screen.getMapCombobox()->setText(level);
    CEGUI::WindowEventArgs accepted(screen.getMapCombobox());
    screen.getMapCombobox()->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, accepted);
    screen.getGameTypeCombobox()->setText(mode);
    screen.getMaxPlayersCombobox()->setText("4");
    click(menu.getRootWindow()->getChild("hostmenu/host_btn"));
}

// Runs the client program and calls step every tenth of a second once the
// main menu is there, with the menu and its client game task (null until
// one is made), until step answers false or the deadline on the wall clock
// passes; then the program quits. Answers its exit status.
int runHosting(const std::function<bool(MainMenu&, TankApp*)>& step, std::chrono::seconds deadline)
{
    MainMenu* menu = nullptr;
    return runClientWatching({0.5f, 0.1f, deadline}, [&] {
        if (!menu)
            menu = dynamic_cast<MainMenu*>(SdlApp::instance().getCurrentTask());
        return !menu || step(*menu, menu->getClientTask());
    });
}

// A new player's folder, a free port, and the folder that keeps the
// screenshots.
class HostedGameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!client_program_test::useDisplay())
            GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
        home = hostingPlayersHome();
        ASSERT_FALSE(home.empty());
        port = unusedUdpPort();
        ASSERT_NE(port, 0u);
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!home.empty())
            std::filesystem::remove_all(home, ignored);
    }

    std::filesystem::path home;
    const std::filesystem::path artifacts = std::filesystem::current_path();
    unsigned port = 0;
};

// The whole client program: the player opens the host screen, chooses a
// level and port and hosts; the integrated server starts inside the program,
// the client game task joins it over loopback, takes a tank in the match,
// and the view over the start area is compared with a reference picture.
TEST_F(HostedGameTest, HostingStartsTheIntegratedServerAndTheClientPlaysOnIt)
{
    struct Seen
    {
        std::string server_level;
        std::string client_level;
        bool joined = false;
        std::string notification;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    int stage = 0;
    auto step = [&](MainMenu& menu, TankApp* game) {
        if (stage == 0)
        {
            host(menu, port, "Hosted game", "training_ground", "Deathmatch");
            stage = 1;
        }
        seen.notification = menu.getNotificationText();
        PuppetMasterClient* client = game ? game->getPuppetMaster() : nullptr;
        auto* logic = client ? dynamic_cast<GameLogicClientCommon*>(client->getGameLogic()) : nullptr;
        LocalPlayer* local = client ? client->getLocalPlayer() : nullptr;
        if (stage == 1 && logic && local && local->hasOwnedObject())
        {
            seen.client_level = logic->getLevelName();
            seen.server_level = menu.getServerTask()->getNetworkServer()->getPuppetMaster()->getLevelName();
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
            return false;
        }
        return true;
    };

    // What the level's play loaded is recorded in its folder when the client
    // leaves it. The list the data step shipped there comes back afterwards:
    // later plays of the tree start from it, not from this short one.
    const std::filesystem::path resources =
        std::filesystem::path(std::getenv("OMBREL_SOURCE_DIR")) / "data/levels/training_ground/resources.xml";
    struct ShippedList
    {
        const std::filesystem::path& file;
        const std::string text = readFile(file);
        ~ShippedList()
        {
            if (!text.empty())
                std::ofstream(file) << text;
        }
    } shipped{resources};
    std::filesystem::remove(resources);

    const int status = runHosting(step, std::chrono::seconds(120));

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
}

// The summary's figures as the soccer mode writes them from the statistics.
std::string summaryFigures(const network::ranking::MatchEventsSoccer& events)
{
    auto percent = [](float share) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(2) << share * 100.0f << " % : " << (1.0f - share) * 100.0f
             << " %";
        return text.str();
    };
    return std::to_string(unsigned(events.getBlueGoals())) + ":" +
           std::to_string(unsigned(events.getRedGoals())) + "\n\n" + percent(events.getBallPossession()) +
           "\n\n" + percent(events.getMatchDistribution()) + "\n";
}

// The share of the pixels in the middle half of an RGB picture (both ways)
// whose green stands clearly above their red and blue: grass.
double greenShareOfTheMiddle(const osg::Image& image)
{
    const int w = image.s(), h = image.t();
    unsigned green = 0, all = 0;
    for (int y = h / 4; y < 3 * h / 4; ++y)
        for (int x = w / 4; x < 3 * w / 4; ++x)
        {
            const unsigned char* p = image.data(x, y);
            ++all;
            if (p[1] > p[0] + 20 && p[1] > p[2] + 20)
                ++green;
        }
    return all ? double(green) / double(all) : 0.0;
}

// The rows of the summary's player table: name, then the two figures.
std::vector<std::string> summaryRows(CEGUI::Window& root)
{
    auto* list = static_cast<CEGUI::MultiColumnList*>(root.getChild("matchsummary/window/list"));
    std::vector<std::string> rows;
    for (unsigned r = 0; r < list->getRowCount(); ++r)
    {
        std::string row;
        for (unsigned c = 0; c < list->getColumnCount(); ++c)
        {
            const CEGUI::ListboxItem* cell = list->getItemAtGridReference(CEGUI::MCLGridRef(r, c));
            row += (c ? "|" : "") + std::string(cell ? cell->getText().c_str() : "");
        }
        rows.push_back(row);
    }
    return rows;
}

// A hosted soccer match (unranked, as every hosted game is) against a bot
// ends: the player sees the match summary, whose goals and shares are those
// of the hosting server's record of the match and whose table lists the
// match's two players with their goals. The server loads the level again a
// few seconds later: the summary stays up, with the next match's team choice
// waiting behind it, until the player presses Ok. Before the tank spawns,
// the player looks from the pitch's start camera down onto the whole pitch.
TEST_F(HostedGameTest, AnUnrankedHostedSoccerMatchEndsWithTheMatchSummary)
{
    struct Seen
    {
        bool unranked = false;
        std::string shown;
        std::string expected;
        std::vector<std::string> rows;
        std::string bot;
        bool kept = false;
        bool team_choice_after_ok = false;
        osg::ref_ptr<osg::Image> start_view;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    int stage = 0;
    int shown_for = 0;
    int asked_for = 0;
    const GameLogicClient* ended_logic = nullptr;
    auto step = [&](MainMenu& menu, TankApp* game) {
        if (stage == 0)
        {
            host(menu, port, "Hosted soccer", "soccer_pitch", "Soccer");
            stage = 1;
        }
        PuppetMasterClient* client = game ? game->getPuppetMaster() : nullptr;
        auto* logic = client ? dynamic_cast<GameLogicClientSoccer*>(client->getGameLogic()) : nullptr;
        LocalPlayer* local = client ? client->getLocalPlayer() : nullptr;
        // The player chooses the first team on the team selection screen,
        // after a look at the pitch behind it: a few frames after it
        // appeared, so that the terrain is drawn settled.
        const client_program_test::ProgramView view = client_program_test::viewProgram();
        if (stage == 1 && client_program_test::teamSelectionShown(view) &&
            client_program_test::terrainInScene() && ++asked_for > 5)
        {
            view.screens->getTeamSelect()->setVisible(false);
            seen.start_view = grabGameFrame(*game);
            view.screens->getTeamSelect()->setVisible(true);
            client_program_test::pressKey(SDLK_1);
            stage = 2;
        }
        else if (stage == 2 && logic->getScore().getTeamId(local->getAddress()) == 0)
        {
            // A bot on the other side, so that the match starts.
            Console::instance().executeCommand("addBot");
            stage = 3;
        }
        else if (stage == 3 && local && local->getControllable())
        {
            // The operator ends the match soon.
            Console::instance().executeCommand("timeLimit 2");
            stage = 4;
        }
        else if (stage == 4 && logic)
        {
            auto* summary = dynamic_cast<GUIMatchSummary*>(logic->getMatchSummary());
            // A few frames after it appeared, so that it is drawn settled.
            if (summary && summary->isVisible() && ++shown_for > 5)
            {
                auto* server = dynamic_cast<GameLogicServerSoccer*>(
                    menu.getServerTask()->getNetworkServer()->getPuppetMaster()->getGameLogic());
                network::ranking::MatchEventsSoccer* events =
                    server ? server->getMatchEventsSoccer() : nullptr;
                seen.unranked = events && !events->isRanked();
                if (events)
                    seen.expected = summaryFigures(*events);
                for (const ServerPlayer& player :
                     menu.getServerTask()->getNetworkServer()->getPuppetMaster()->getPlayers())
                    if (player.getAiPlayer())
                        seen.bot = player.getName();
                seen.shown = summary->getRightText();
                seen.rows = summaryRows(*game->getRootWindow());
                seen.frame = grabFrameWithoutWorld(*game);
                ended_logic = logic;
                stage = 5;
            }
        }
        // The next level's logic may take the place the ended one freed:
        // its summary of the last level tells it apart as well.
        else if (stage == 5 && logic && (logic != ended_logic || logic->isLastLevelsSummary()) &&
                 view.local && view.local->hasOwnedObject())
        {
            // The next level's logic, asked for the player's readiness:
            // the summary is still up, the team choice not yet.
            auto* summary = dynamic_cast<GUIMatchSummary*>(logic->getMatchSummary());
            seen.kept = summary && summary->isVisible() && logic->isLastLevelsSummary() && view.screens &&
                        !view.screens->getTeamSelect()->isVisible();
            if (!seen.kept)
                return false;
            click(game->getRootWindow()->getChild("matchsummary/window/ok_btn"));
            stage = 6;
        }
        else if (stage == 6)
        {
            auto* summary = dynamic_cast<GUIMatchSummary*>(logic ? logic->getMatchSummary() : nullptr);
            seen.team_choice_after_ok = summary && !summary->isVisible() && view.screens &&
                                        view.screens->getTeamSelect()->isVisible();
            return false;
        }
        return true;
    };
    const int status = runHosting(step, std::chrono::seconds(240));

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    ASSERT_TRUE(seen.frame.valid()) << "stage " << stage << "\n"
                                    << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    // The pitch from above its south wall: its grass fills the middle of the
    // view, where a camera left at the level's corner would look out of the
    // level with the horizon across the middle.
    ASSERT_TRUE(seen.start_view.valid());
    osgDB::writeImageFile(*seen.start_view, (artifacts / "hosted_soccer_start_view.png").string());
    EXPECT_GT(greenShareOfTheMiddle(*seen.start_view), 0.9) << "hosted_soccer_start_view.png";
    EXPECT_TRUE(seen.unranked);
    EXPECT_FALSE(seen.expected.empty());
    EXPECT_EQ(seen.shown, seen.expected);
    // Nobody scored in the two seconds: both players with no goals, the
    // player's team first.
    ASSERT_FALSE(seen.bot.empty());
    EXPECT_EQ(seen.rows, (std::vector<std::string>{"Player|0", seen.bot + "|0"}));
    EXPECT_TRUE(seen.kept) << "the summary went with the level, stage " << stage;
    EXPECT_TRUE(seen.team_choice_after_ok);
    osgDB::writeImageFile(*seen.frame, (artifacts / "hosted_soccer_summary.png").string());
    EXPECT_EQ(compareWithReference(*seen.frame,
                                   std::string(OMBREL_REFERENCE_DIR) + "/hosted_soccer_summary.png", 40, 0.02,
                                   4.0),
              "");
}

// The soccer match ends with its summary, and the next level is of another
// mode (a server's rotation goes on to a deathmatch): the summary stays up
// under the next level's team choice. Once the player has chosen a team with
// its key, the summary still has the pointer, drawn over it, and Return
// closes it; the game then has the mouse again, the pointer no longer drawn.
TEST_F(HostedGameTest, ASoccerSummaryStillUpUnderTheNextModesTeamChoiceClosesAfterTheChoice)
{
    struct Seen
    {
        bool under_team_choice = false;
        bool pointer_after_choice = false;
        bool captured_after_return = false;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    int stage = 0;
    int waited = 0;
    auto summaryWindow = [](TankApp& game) -> CEGUI::Window* {
        CEGUI::Window* root = game.getRootWindow();
        return root->isChild("matchsummary/window") ? root->getChild("matchsummary/window") : nullptr;
    };
    auto step = [&](MainMenu& menu, TankApp* game) {
        const client_program_test::ProgramView view = client_program_test::viewProgram();
        SdlApp& app = SdlApp::instance();
        CEGUI::Window* summary = game ? summaryWindow(*game) : nullptr;
        if (stage == 0)
        {
            host(menu, port, "Hosted soccer", "soccer_pitch", "Soccer");
            stage = 1;
        }
        else if (stage == 1 && client_program_test::teamSelectionShown(view))
        {
            client_program_test::pressKey(SDLK_1, '1');
            stage = 2;
        }
        else if (stage == 2 && view.logic && view.local &&
                 view.logic->getScore().getTeamId(view.local->getAddress()) == 0)
        {
            Console::instance().executeCommand("addBot");
            stage = 3;
        }
        else if (stage == 3 && view.local && view.local->getControllable())
        {
            Console::instance().executeCommand("timeLimit 2");
            stage = 4;
        }
        else if (stage == 4 && summary && summary->isVisible())
        {
            // The level that follows is a deathmatch.
            GlobalParameters& p = GlobalParameters::instance();
            p.set<std::string>("server.settings.level_name", "training_ground");
            p.set<std::string>("server.settings.type", "Deathmatch");
            stage = 5;
        }
        else if (stage == 5 && dynamic_cast<GameLogicClientDeathmatch*>(view.logic) &&
                 client_program_test::teamSelectionShown(view) && client_program_test::terrainInScene())
        {
            seen.under_team_choice = summary && summary->isVisible();
            if (!seen.under_team_choice)
                return false;
            client_program_test::pressKey(SDLK_1, '1');
            stage = 6;
        }
        // A few frames after the choice, so that the picture is settled.
        else if (stage == 6 && view.screens && !view.screens->getTeamSelect()->isVisible() && ++waited > 5)
        {
            seen.pointer_after_choice =
                summary && summary->isVisible() && !app.isMouseCaptured() &&
                CEGUI::System::getSingleton().getDefaultGUIContext().getMouseCursor().isVisible();
            seen.frame = grabFrameWithoutWorld(*game);
            client_program_test::pressKey(SDLK_RETURN, '\r');
            stage = 7;
        }
        else if (stage == 7 && summary && !summary->isVisible())
        {
            seen.captured_after_return =
                app.isMouseCaptured() &&
                !CEGUI::System::getSingleton().getDefaultGUIContext().getMouseCursor().isVisible();
            return false;
        }
        return true;
    };
    const int status = runHosting(step, std::chrono::seconds(240));

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    ASSERT_EQ(stage, 7) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_TRUE(seen.under_team_choice);
    EXPECT_TRUE(seen.pointer_after_choice) << "the pointer went with the team choice";
    EXPECT_TRUE(seen.captured_after_return);
    ASSERT_TRUE(seen.frame.valid());
    osgDB::writeImageFile(*seen.frame,
                          (artifacts / "hosted_soccer_summary_after_team_screenshot.png").string());
    // The deathmatch's clock and the minimap, which turns with the tank,
    // change from run to run; the summary in front must not.
    const ImageTolerance any{255, 1.0, 255.0};
    EXPECT_EQ(compareRegionsWithReference(
                  *seen.frame, std::string(OMBREL_REFERENCE_DIR) + "/hosted_soccer_summary_after_team.png",
                  ImageTolerance{40, 0.02, 4.0},
                  {{"clock", 820, 0, 204, 64, any}, {"minimap", 800, 540, 224, 228, any}}),
              "");
}

} // namespace
