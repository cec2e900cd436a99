#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <CEGUI/CEGUI.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>
#include <osgText/Text>

#include "UnusedPort.h"
#include "ClientProgramTestSupport.h"
#include "ClientRunCleanup.h"
#include "Console.h"
#include "ImageCompare.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "screens/GUIHelp.h"
#include "screens/GUIScore.h"
#include "screens/GUITankEquipment.h"
#include "screens/GUIUpgradeSystem.h"
#include "modes/GameLogicClientCommon.h"
#include "screens/InGameScreens.h"
#include "app/TankApp.h"
#include "hud/GameHud.h"
#include "hud/HudNotificationArea.h"
#include "hud/TankHud.h"
#include "rules/Team.h"
#include "models/ControllableVisual.h"
#include "models/ReaderWriterOvm.h"
#include "players/RemotePlayer.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"
#include "visuals/WeaponEffects.h"

namespace
{

using namespace client_program_test;

// The centre of a widget in window pixels.
CEGUI::Vector2f centreOf(const CEGUI::Window& window)
{
    const CEGUI::Rectf area = window.getUnclippedOuterRect().get();
    return CEGUI::Vector2f((area.left() + area.right()) * 0.5f, (area.top() + area.bottom()) * 0.5f);
}

void pushClick(const CEGUI::Vector2f& at) { client_program_test::pushClick(at.d_x, at.d_y); }

// Where in the open list of a drop-down box the item of that text is; false
// when no line shows it.
bool findListItem(CEGUI::Combobox& box, const std::string& text, CEGUI::Vector2f& at)
{
    CEGUI::ComboDropList* list = box.getDropList();
    const CEGUI::Rectf area = list->getUnclippedInnerRect().get();
    const float x = (area.left() + area.right()) * 0.5f;
    for (float y = area.top() + 1.0f; y < area.bottom(); y += 2.0f)
    {
        CEGUI::ListboxItem* item = list->getItemAtPoint(CEGUI::Vector2f(x, y));
        if (item && std::string(item->getText().c_str()) == text)
        {
            at = CEGUI::Vector2f(x, y + 3.0f);
            return true;
        }
    }
    return false;
}

// The width of the player's name in a score board list's font (its cells
// draw in it), and that of the name column less the room the cell's text is
// inset by.
std::pair<float, float> nameRoom(const CEGUI::MultiColumnList& list, const std::string& name)
{
    constexpr float CELL_INSET = 4.0f;
    const CEGUI::Font* font = list.getFont();
    return {font ? font->getTextExtent(name) : 0.0f, list.getColumnHeaderWidth(0).d_offset - CELL_INSET};
}

// A new player's folder and the dedicated server with the settings given on
// a free port, as a whole-program test starts them; the player takes the
// name given, else the template's.
struct MatchRun
{
    std::filesystem::path home;
    std::filesystem::path server_folder;
    unsigned port = 0;
    pid_t server = -1;
    bool started() const { return !home.empty() && !server_folder.empty() && port != 0 && server > 0; }
};

MatchRun startMatch(const std::vector<std::string>& settings, const std::string& player_name = "")
{
    MatchRun run;
    run.home = userHomeFromTemplate("ombrel-home");
    if (!run.home.empty() && !player_name.empty())
    {
        // The template names the player; a second setting of the same
        // name would not win over it.
        const std::filesystem::path config = run.home / "Brisvane/Tovix/config.xml";
        std::string text = readFile(config);
        const std::string setting = "name=\"player_name\" value=\"Player\"";
        const std::size_t at = text.find(setting);
        if (at == std::string::npos)
            return run;
        text.replace(at, setting.size(), "name=\"player_name\" value=\"" + player_name + "\"");
        std::ofstream(config) << text;
    }
    run.server_folder = freshFolder("ombreld-run");
    // Above the range the other programs' match tests draw from, so that two
    // running at once never share a server port.
    run.port = unusedUdpPort();
    if (!run.home.empty() && !run.server_folder.empty() && run.port != 0)
        run.server = startServer(OMBRELD_BINARY, run.port, run.server_folder, settings);
    return run;
}

// Compares the frame, at the window's full size, with a reference picture.
// The level behind the screens is drawn from the player's tank, which the
// server places, and the clock and the latency on the HUD tick on: a part
// of the pixels may differ.
std::string compareFrame(const osg::Image& frame, const std::string& name,
                         const std::vector<ImageRegion>& regions = {})
{
    osgDB::writeImageFile(frame, (std::filesystem::current_path() / (name + "_screenshot.png")).string());
    return compareRegionsWithReference(frame, std::string(OMBREL_REFERENCE_DIR) + "/" + name + ".png",
                                       {40, 0.08, 6.0}, regions);
}

// The first row of the first team's list on the score board at 1024x768,
// held strictly: the name must read whole there.
const ImageRegion FIRST_ROW{"first row", 57, 166, 445, 22, {40, 0.02, 4.0}};

// The client program joins the match on the port and watches it (the team
// selection's third key: no tank of its own in the picture); step sees the
// program and the bot's tank once the client has one, until it answers
// false. Answers the program's exit status. A join, the level's loads and the
// HUD's fading took up to 141 s of the wall clock beside five busy loops
// a core: the deadline leaves room above that.
int watchTheBot(unsigned port, const std::function<bool(const ProgramView&, Tank&)>& step)
{
    bool watching = false;
    return runClientJoining(port, std::chrono::seconds(240), [&](const ProgramView& view) {
        if (!watching && teamSelectionShown(view) && terrainInScene())
        {
            pressKey(SDLK_3, '3');
            watching = true;
            return true;
        }
        if (!watching || !view.client || !view.logic)
            return !watching || view.client != nullptr;
        Tank* bot = nullptr;
        for (const RemotePlayer& player : view.client->getRemotePlayers())
            if (auto* tank = dynamic_cast<Tank*>(player.getControllable()))
                bot = tank;
        return !bot || step(view, *bot);
    });
}

// During a team deathmatch on the dedicated server, the player joins a team
// with the team selection screen's key, opens the equipment screen with its
// key, picks the heavy cannon with the mouse and accepts with Return, opens
// and closes the help and the upgrade screen with their keys, and holds the
// score board's key: the server takes the player into team 0 and
// stores the equipment, and the board shows the player's row highlighted in
// the first team's list, the name "Player (1)" (as the server renames a
// second "Player") whole. Each screen is compared with a reference picture.
TEST(ScreensMatchTest, TeamEquipmentAndScoreBoardDuringATeamDeathmatch)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const MatchRun run = startMatch(
        {"--server.settings.map_names=[[training_ground;TeamDeathmatch]]", "--server.log.debug_classes=l"},
        "Player (1)");
    ASSERT_TRUE(run.started());
    const std::filesystem::path& home = run.home;
    const std::filesystem::path& server_folder = run.server_folder;
    const unsigned port = run.port;
    const pid_t server = run.server;

    struct Seen
    {
        std::string mode;
        unsigned team = INVALID_TEAM_ID;
        std::vector<std::string> stored;
        std::vector<std::vector<std::string>> board;
        std::vector<bool> highlighted;
        std::vector<std::pair<float, float>> name_widths;
        osg::ref_ptr<osg::Image> team_frame, equipment_frame, score_frame, help_frame, upgrade_frame;
    } seen;
    int stage = 1;
    auto since = std::chrono::steady_clock::now();
    auto seconds = [&since] {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
    };
    auto next = [&](int to) {
        stage = to;
        since = std::chrono::steady_clock::now();
    };
    const int status = runClientJoining(port, std::chrono::seconds(180), [&](const ProgramView& view) {
        TankApp* game = view.game;
        GameLogicClientCommon* logic = view.logic;
        InGameScreens* screens = view.screens;
        LocalPlayer* local = view.local;
        CEGUI::Window* root = game ? game->getRootWindow() : nullptr;
        if (stage >= 2 && !screens)
        {
            ADD_FAILURE() << "the game ended at stage " << stage;
            return false;
        }
        if (stage == 1 && teamSelectionShown(view) && terrainInScene())
        {
            seen.mode = logic->getLevelName();
            seen.team_frame = grabGameFrame(*game);
            pressKey(SDLK_1, '1');
            next(2);
        }
        else if (stage == 2 && logic->getScore().getTeamId(local->getAddress()) == 0 &&
                 local->getControllable())
        {
            seen.team = 0;
            pressKey(SDLK_b, 'b');
            next(3);
        }
        else if (stage == 3 && screens->getEquipment()->isVisible() && seconds() > 0.5f)
        {
            auto* box =
                static_cast<CEGUI::Combobox*>(root->getChild("tankequipment/window/equipment_combobox0"));
            pushClick(centreOf(*box->getEditbox()));
            next(4);
        }
        else if (stage == 4 && seconds() > 0.5f)
        {
            auto* box =
                static_cast<CEGUI::Combobox*>(root->getChild("tankequipment/window/equipment_combobox0"));
            CEGUI::Vector2f at;
            if (box->isDropDownListVisible() && findListItem(*box, "Heavy Impact", at))
            {
                pushClick(at);
                next(5);
            }
            else if (seconds() > 5.0f)
            {
                ADD_FAILURE() << "the drop-down list of the primary weapon did not open";
                return false;
            }
        }
        else if (stage == 5 && seconds() > 0.5f)
        {
            seen.equipment_frame = grabGameFrame(*game);
            pressKey(SDLK_RETURN, '\r');
            next(6);
        }
        else if (stage == 6 && !screens->getEquipment()->isVisible() && seconds() > 1.0f)
        {
            seen.stored = screens->getEquipment()->getAcceptedChoice();
            pressKey(SDLK_F1);
            next(61);
        }
        else if (stage == 61 && screens->getHelp()->isVisible() && seconds() > 0.5f)
        {
            seen.help_frame = grabGameFrame(*game);
            pressKey(SDLK_F1);
            next(62);
        }
        else if (stage == 62 && !screens->getHelp()->isVisible())
        {
            pressKey(SDLK_u, 'u');
            next(63);
        }
        else if (stage == 63 && screens->getUpgrades()->isVisible() && seconds() > 0.5f)
        {
            seen.upgrade_frame = grabGameFrame(*game);
            pressKey(SDLK_u, 'u');
            next(64);
        }
        else if (stage == 64 && !screens->getUpgrades()->isVisible())
        {
            pushKey(SDLK_TAB, true, '\t');
            next(7);
        }
        else if (stage == 7 && screens->getScore()->isVisible() && seconds() > 0.5f)
        {
            auto* list = static_cast<CEGUI::MultiColumnList*>(root->getChild("gamescore/window/list1"));
            for (unsigned r = 0; r < list->getRowCount(); ++r)
            {
                const CEGUI::ListboxItem* name = list->getItemAtGridReference(CEGUI::MCLGridRef(r, 0));
                seen.name_widths.push_back(nameRoom(*list, name->getText().c_str()));
                seen.board.push_back({name->getText().c_str()});
                seen.highlighted.push_back(name->isSelected());
            }
            seen.score_frame = grabGameFrame(*game);
            pushKey(SDLK_TAB, false);
            next(8);
        }
        else if (stage == 8 && !screens->getScore()->isVisible())
            return false;
        return true;
    });
    stopServer(server);

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    ASSERT_EQ(stage, 8) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(seen.team, 0u);
    EXPECT_EQ(seen.stored, (std::vector<std::string>{"primary_weapon2", "secondary_weapon0", "first_skill0",
                                                     "second_skill0"}));
    ASSERT_EQ(seen.board.size(), 1u);
    EXPECT_EQ(seen.board[0][0], "Player (1)");
    ASSERT_EQ(seen.name_widths.size(), 1u);
    EXPECT_LE(seen.name_widths[0].first, seen.name_widths[0].second) << "the name is cut";
    EXPECT_EQ(seen.highlighted, (std::vector<bool>{true}));
    // The server's side: the player went into team 0, and its equipment is
    // the stored choice at the join, then the heavy cannon.
    const std::string server_log = readFile(server_folder / "ombreld_output.txt");
    EXPECT_NE(server_log.find(" for 0\n"), std::string::npos) << server_log;
    EXPECT_NE(server_log.find("requestTeamChange received from "), std::string::npos);
    const std::size_t first = server_log.find("onEquipmentChange received from ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(server_log.find(": 0 0 0 0\n", first), std::string::npos);
    EXPECT_NE(server_log.find(": 2 0 0 0\n", first), std::string::npos);
    // The choice is kept in the user settings for the next start.
    EXPECT_NE(readFile(home / "Brisvane/Tovix/config.xml").find("primary_weapon2"), std::string::npos);

    ASSERT_TRUE(seen.team_frame.valid() && seen.equipment_frame.valid() && seen.score_frame.valid());
    EXPECT_EQ(compareFrame(*seen.team_frame, "team_selection"), "");
    EXPECT_EQ(compareFrame(*seen.equipment_frame, "equipment"), "");
    EXPECT_EQ(compareFrame(*seen.score_frame, "score_board", {FIRST_ROW}), "");
    ASSERT_TRUE(seen.help_frame.valid() && seen.upgrade_frame.valid());
    EXPECT_EQ(compareFrame(*seen.help_frame, "help"), "");
    EXPECT_EQ(compareFrame(*seen.upgrade_frame, "upgrades"), "");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(server_folder, ignored);
}

// A beaconstrike match on the dedicated server runs out of time while the
// player "Evening", an attacker, chooses where to spawn: the score board
// comes up over the view headed by who won, the defenders, which the HUD's
// status line says only behind the board, with the player's name whole in
// the attackers' list; the client's log keeps the result as a line of its
// own. The match's clock starts with the player's join, so a
// short one is seen to its end however long the join takes.
TEST(ScreensMatchTest, ABeaconstrikeTimeLimitEndHeadsTheScoreBoardWithTheWinner)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const MatchRun run = startMatch(
        {"--server.settings.map_names=[[relay_ridge;Beaconstrike]]", "--server.settings.time_limit=20"},
        "Evening");
    ASSERT_TRUE(run.started());
    bool joined = false;
    std::string title;
    std::string row_text;
    std::pair<float, float> name;
    osg::ref_ptr<osg::Image> frame;
    // The largest level, loaded by the server before it answers the join
    // and then by the client: on a machine loaded far beyond its cores that
    // took longer than the 180 s the other tests here allow.
    const int status = runClientJoining(run.port, std::chrono::seconds(240), [&](const ProgramView& view) {
        // The match's clock starts with the first player in a team: key 1
        // joins the attackers, who are left choosing where to spawn.
        if (!joined && teamSelectionShown(view))
        {
            pressKey(SDLK_1, '1');
            joined = true;
            return true;
        }
        if (!joined || !view.screens || !view.logic->isMatchOver() || !view.screens->getScore()->isVisible())
            return true;
        title = view.game->getRootWindow()->getChild("gamescore/window")->getText().c_str();
        auto* attackers = static_cast<CEGUI::MultiColumnList*>(
            view.game->getRootWindow()->getChild("gamescore/window/list1"));
        if (const CEGUI::ListboxItem* row = attackers->getRowCount() > 0
                                                ? attackers->getItemAtGridReference(CEGUI::MCLGridRef(0, 0))
                                                : nullptr)
            row_text = row->getText().c_str();
        name = nameRoom(*attackers, "Evening");
        frame = grabGameFrame(*view.game);
        return false;
    });
    stopServer(run.server);

    EXPECT_EQ(status, 0);
    const std::string log = readFile(run.home / "Brisvane/Tovix/log_client.txt");
    ASSERT_TRUE(frame.valid()) << "no end of the match was seen\n"
                               << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(title, "Defenders has won the match!");
    // Without a tank of the player's yet the row says so after the name.
    EXPECT_EQ(row_text, "Evening     (DEAD)");
    EXPECT_GT(name.first, 0.0f);
    EXPECT_LE(name.first, name.second) << "the name is cut";
    EXPECT_NE(log.find("\nDefenders has won the match!\n"), std::string::npos) << log;
    // The title bar is held strictly: the result must read there. The view
    // behind the board is the level's, from the spectators' camera.
    const ImageRegion title_bar{"title bar", 41, 46, 942, 40, {40, 0.01, 4.0}};
    osgDB::writeImageFile(*frame,
                          (std::filesystem::current_path() / "beaconstrike_result_screenshot.png").string());
    EXPECT_EQ(compareRegionsWithReference(*frame,
                                          std::string(OMBREL_REFERENCE_DIR) + "/beaconstrike_result.png",
                                          {40, 0.08, 6.0}, {title_bar, FIRST_ROW}),
              "");
    removeRunFolders(HasFailure(), run.home, run.server_folder);
}

// The program joins the weapons' effects to its game logic: a shot that
// the client shows for a bot's tank reveals the tank on the minimap of a
// spectator of a deathmatch, who sees no enemy there otherwise.
TEST(ScreensMatchTest, ABotsShotShownByTheProgramRevealsItOnTheMinimap)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const MatchRun run = startMatch(
        {"--server.settings.map_names=[[training_ground;Deathmatch]]", "--server.settings.bot_limit=1"});
    ASSERT_TRUE(run.started());
    bool seen = false;
    bool revealed = false;
    const int status = watchTheBot(run.port, [&](const ProgramView& view, Tank& bot) {
        TankHud* hud = view.logic->getTankHud();
        WeaponEffects* effects = getWeaponEffects();
        if (!hud || !effects)
            return true;
        seen = true;
        effects->revealTank(bot);
        revealed = hud->hasIcon(&bot);
        return false;
    });
    stopServer(run.server);

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(seen) << "no bot's tank was seen with the tank HUD and the weapons' effects";
    EXPECT_TRUE(revealed);
    std::error_code ignored;
    std::filesystem::remove_all(run.home, ignored);
    std::filesystem::remove_all(run.server_folder, ignored);
}

// A bot's tank 25 m from the camera, as a spectator of a deathmatch sees it
// in the full window with the shipped settings: its name label reads in
// letters of a readable height just above its turret. The bot's tank is held
// in one place on the level for the picture, with the camera looking at it
// along the terrain away from the level's middle, whose smoke would drift behind it; the label is held strictly, the rest of the picture
// (the bot's turret and the sky's clouds move) loosely.
TEST(ScreensMatchTest, ABotsLabelReadsAt25Metres)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const MatchRun run = startMatch(
        {"--server.settings.map_names=[[training_ground;Deathmatch]]", "--server.settings.bot_limit=1"});
    ASSERT_TRUE(run.started());
    const std::filesystem::path& home = run.home;
    const std::filesystem::path& server_folder = run.server_folder;
    const unsigned port = run.port;
    const pid_t server = run.server;

    constexpr float DISTANCE = 25.0f;
    std::string label;
    std::string model;
    float label_pixels = 0.0f;
    osg::ref_ptr<osg::Image> frame;
    unsigned watches = 0;
    const int status = watchTheBot(port, [&](const ProgramView& view, Tank& bot_tank) {
        Tank* bot = &bot_tank;
        // The join's messages on the HUD have faded. They clear on the
        // game's clock, which a busy machine slows against the wall's; the
        // watch runs every tenth of a second of it.
        ++watches;
        const GameHud* hud = view.game->getHud();
        if (float(watches) * 0.1f < GameHud::CLEAR_DELAY || !hud ||
            !hud->getMessageArea().getRowText(0).empty() || !hud->getChatArea().getRowText(0).empty())
            return true;
        const terrain::TerrainData* terrain = getCurrentTerrainData();
        auto* visual = dynamic_cast<ControllableVisual*>(static_cast<GameObjectVisual*>(bot->getUserData()));
        if (!terrain || !visual || !visual->getLabelText())
            return true;
        // North of the level's objects, beyond its start positions: open
        // ground with nothing between the camera and the tank.
        const float middle_x = 0.5f * float(terrain->getResX()) * terrain->getHorizontalSpacing();
        const float middle_z = 0.5f * float(terrain->getResZ()) * terrain->getHorizontalSpacing() + 64.0f;
        float ground = 0.0f;
        Vector normal;
        terrain->getHeightAndNormal(middle_x, middle_z, ground, normal);
        Matrix pose;
        pose.loadOrientation(Vector(1.0f, 0.0f, 0.0f), Vector(0.0f, 1.0f, 0.0f));
        pose.setTranslation(Vector(middle_x, ground + 0.9f, middle_z));
        bot->setTransform(pose);

        float eye_ground = 0.0f;
        terrain->getHeightAndNormal(middle_x, middle_z - DISTANCE, eye_ground, normal);
        const Vector eye(middle_x, std::max(eye_ground, ground) + 2.5f, middle_z - DISTANCE);
        const Vector aim = Vector(middle_x, ground + 1.5f, middle_z) - eye;
        view.logic->setControlMode(GameLogicClientCommon::CM_CAMERA, false);
        view.logic->getCamera().setMode(SpectatorCamera::SCM_FREE, false);
        Matrix camera;
        camera.loadOrientation(aim / aim.length(), Vector(0.0f, 1.0f, 0.0f));
        camera.setTranslation(eye);
        view.logic->getCamera().setTransform(camera);
        // Twice: the first frame sizes the label for this camera.
        grabGameFrame(*view.game);
        frame = grabGameFrame(*view.game);
        label = visual->getLabelText()->getText().createUTF8EncodedString();
        label_pixels = visual->getLabelText()->getCharacterHeight();
        model = bot->getName();
        return false;
    });
    stopServer(server);

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(frame.valid()) << "no bot's tank was seen";
    EXPECT_FALSE(label.empty());
    EXPECT_GE(label_pixels, ControllableVisual::LABEL_MIN_PIXELS);
    EXPECT_LE(label_pixels, ControllableVisual::LABEL_MAX_PIXELS);
    osgDB::writeImageFile(*frame, (std::filesystem::current_path() / "bot_label_screenshot.png").string());
    const int width = frame->s();
    const int height = frame->t();
    // The label alone is held strictly: the bot's turret turns.
    const ImageRegion around_label{"label", width / 2 - 60, height / 2 - 95, 120, 45, {40, 0.03, 4.0}};
    // A bot picks its tank at random, and each model carries its label at its own height.
    ASSERT_TRUE(model == "hornet" || model == "brummbaer") << model;
    EXPECT_EQ(compareRegionsWithReference(*frame,
                                          std::string(OMBREL_REFERENCE_DIR) + "/bot_label_" + model + ".png",
                                          {60, 0.2, 12.0}, {around_label}),
              "");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(server_folder, ignored);
}

} // namespace
