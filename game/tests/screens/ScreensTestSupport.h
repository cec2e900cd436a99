/*
 * Runs client game modes and their screens inside one process and lets a test look at both ends.
 * The fixture first fills the global parameters and the modes' shared services, then makes a
 * client; load() picks a mode by its registered name and joins the local player to it. From there
 * commands go straight into the client, while requests coming out of the mode end up in one
 * process-wide list. Helpers that reach through the mode, such as screens() and score(), therefore
 * need load() first.
 */
#pragma once

// The in-game screens as a client game mode makes them, over the GUI
// library's null renderer and a client replication manager without a
// server: the mode keeps every request it would send, input actions are
// pressed by name, and the server's commands are written with the records
// the server uses.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "logic/ClientHud.h"
#include "Color.h"
#include "GlobalParameters.h"
#include "GuiScreenTestSupport.h"
#include "players/LocalPlayer.h"
#include "PhysicsTestParameters.h"
#include "replication/PuppetMasterClient.h"
#include "RecordingInputActions.h"
#include "modes/GameLogicClientCommon.h"
#include "modes/GameLogicClientDeathmatch.h"
#include "modes/GameLogicClientSoccer.h"
#include "modes/GameLogicClientTeamDeathmatch.h"
#include "screens/InGameScreens.h"
#include "scene/UserData.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/ServerToClientCommands.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"

namespace screens_test
{

const udpeer::SystemAddress LOCAL(0x0100007F, 5000);
const udpeer::SystemAddress ALICE(0x0200007F, 5001);
const udpeer::SystemAddress BOB(0x0300007F, 5002);

struct Request
{
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;

    // Decodes a fresh stream over the stored bytes, so reading twice gives the same record. The
    // type is not checked here: the caller must compare it first and name the matching record.
    template<class Record>
    Record read() const
    {
        udpeer::BitStream stream(bytes.data(), bytes.size(), true);
        Record record;
        record.read(stream);
        return record;
    }
};

// Every request the mode would have sent, in order.
inline std::vector<Request>& sentRequests()
{
    // One list serves the whole process and outlives each fixture, which is why SetUp() empties
    // it. Tests clear it again to drop what came before the step they check.
    static std::vector<Request> sent;
    return sent;
}

template<class Mode>
class Capturing : public Mode
{
protected:
    void sendRequest(std::uint8_t type, const udpeer::BitStream& payload) override
    {
        // The used bytes are copied out, since the payload belongs to the caller and the request
        // is read later. The base class's sending is not called.
        sentRequests().push_back(
            {type, std::vector<std::uint8_t>(payload.getData(),
                                             payload.getData() + payload.getNumberOfBytesUsed())});
    }
};

// load("Deathmatch") asks for "ScreensDeathmatch", so these three names must keep their common
// beginning. Being inline variables, they register once per program however many sources include
// this header.
inline const dyn_class_loading::ClassRegistrar<GameLogicClient, Capturing<GameLogicClientDeathmatch>>
    dm_registrar("GameLogicClientScreensDeathmatch");
inline const dyn_class_loading::ClassRegistrar<GameLogicClient, Capturing<GameLogicClientTeamDeathmatch>>
    tdm_registrar("GameLogicClientScreensTeamDeathmatch");
inline const dyn_class_loading::ClassRegistrar<GameLogicClient, Capturing<GameLogicClientSoccer>>
    soccer_registrar("GameLogicClientScreensSoccer");

class QuietHud : public ClientHud
{
public:
    void addChatLine(const std::string&, const Color&) override {}
    void addMessage(const std::string&, const Color&) override {}
};

// The user settings file of this test program, in a folder of its own
// (the user data folder is resolved once per process); absent at first.
inline std::filesystem::path userSettingsFile()
{
    // The initialiser runs on the first call only. The process id in the folder name keeps test
    // programs running at the same time apart.
    static const std::filesystem::path folder = [] {
        const std::filesystem::path home =
            std::filesystem::temp_directory_path() / ("ombrel-screens-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        // Must come before getUserDataDir() is called, or the path would be resolved from the
        // user's real environment. The variable stays set for the rest of the process.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        return std::filesystem::path(getUserDataDir());
    }();
    return folder / "config.xml";
}

class ScreensTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setPhysicsTestParameters();
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<float>("camera.move_speed", 10.0f);
        p.set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", false);
        // The two arrays are parallel and the loop below counts to 5, so a new section needs a
        // colour and a new bound. For example, index 2 gives team_tdm_b the name "Team team_tdm_b"
        // and blue.
        const char* const sections[] = {"team_deathmatch", "team_tdm_a", "team_tdm_b", "team_soccer_blue",
                                        "team_soccer_red"};
        const Color colours[] = {Color(1.0f, 1.0f, 1.0f), Color(1.0f, 0.0f, 0.0f), Color(0.0f, 0.0f, 1.0f),
                                 Color(0.0f, 0.0f, 1.0f), Color(1.0f, 0.0f, 0.0f)};
        for (unsigned i = 0; i < 5; ++i)
        {
            p.set<std::string>(std::string(sections[i]) + ".name", std::string("Team ") + sections[i]);
            p.set<Color>(std::string(sections[i]) + ".color", colours[i]);
        }
        for (const char* category : {"weapon", "armor", "speed"})
            for (unsigned level = 1; level <= 3; ++level)
            {
                const std::string name = category + std::to_string(level);
                // Levels 1, 2 and 3 cost 3, 5 and 7 points in each category, so 4 points pay for a
                // first level but not for a second.
                p.set<unsigned>("upgrade.cost." + name, 2 * level + 1);
                p.set<std::string>("upgrade.desc." + name, "Better " + name);
            }
        for (const char* key :
             {"splash_cannon", "armor_piercing_cannon", "heavy_impact_cannon", "mg", "flamethrower", "laser",
              "mine", "skill.ram", "missile", "skill.nano_bots", "skill.shield", "skill.boost"})
            p.set<std::string>(std::string(key) + ".description", std::string("About ") + key);
        setStoredEquipment({"primary_weapon2", "secondary_weapon0", "first_skill1", "second_skill2"});
        sentRequests().clear();
        GameLogicClientCommon::Services& services = GameLogicClientCommon::services();
        // Starts from default services, so nothing set by an earlier test carries over. They have
        // to be in place before load() makes a mode.
        services = GameLogicClientCommon::Services();
        services.input_actions = &actions;
        // The closure holds this fixture's address and uses its GUI root, so it must not stay in
        // the shared services after the test.
        services.create_screens = [this](PuppetMasterClient* puppet_master, bool soccer) {
            return std::make_unique<InGameScreens>(puppet_master, task.root, soccer);
        };
        client = std::make_unique<PuppetMasterClient>(nullptr, hud);
        client->getLocalPlayer()->setAddress(LOCAL);
        client->getLocalPlayer()->setName("Me");
    }
    void TearDown() override
    {
        // The client goes first, while the HUD, the input actions and the GUI root still exist.
        // Then the services are reset, because they point into this fixture.
        client.reset();
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
    }

    static void setStoredEquipment(const std::vector<std::string>& codes)
    {
        GlobalParameters::instance().set<std::vector<std::string>>("player.equipment", codes);
    }

    // The mode of the "ScreensX" registry name, its screens made; there is
    // no level to load, which only leaves the mode without one.
    GameLogicClientCommon* load(const std::string& mode)
    {
        // Only Exception is swallowed; anything else fails the test. The lines after it count on
        // the game logic having been made before the throw.
        try
        {
            client->loadLevel("no_level_here", "Screens" + mode);
        }
        catch (Exception&)
        {}
        logic = dynamic_cast<GameLogicClientCommon*>(client->getGameLogic());
        // What a level's loading ends with: the local player joins.
        logic->addPlayer(client->getLocalPlayer());
        return logic;
    }
    InGameScreens& screens() { return *dynamic_cast<InGameScreens*>(logic->getScreens()); }

    void addRemote(const udpeer::SystemAddress& address, const std::string& name)
    {
        client->addPlayer(address);
        client->handleStringMessage(network::SMT_PLAYER_NAME, name, address);
    }
    template<class Record>
    void command(std::uint8_t type, const Record& record)
    {
        udpeer::BitStream payload;
        record.write(payload);
        client->executeCustomCommand(type, payload);
    }
    void assign(const udpeer::SystemAddress& player, std::uint8_t team)
    {
        game_command::TeamAssignment a;
        a.player = player;
        a.team = team;
        command(game_command::GSC_TEAM, a);
    }
    // score, kills, deaths, goals, assists, shots, hits, upgrade points
    void score(const udpeer::SystemAddress& player, std::array<std::uint16_t, 8> fields)
    {
        game_command::ScoreLine line;
        line.player = player;
        line.fields = fields;
        // One zero for each team of the loaded mode, so the line's length fits that mode.
        line.team_scores.assign(logic->getScore().getNumTeams(), 0);
        command(game_command::GSC_SCORE, line);
    }

    // The error code overload keeps an absent file from throwing. Removing the file gives each
    // test a start without settings left by the one before.
    static std::filesystem::path withoutSettings()
    {
        std::error_code ignored;
        std::filesystem::remove(userSettingsFile(), ignored);
        return userSettingsFile();
    }

    // Before the GUI, which may resolve the user data folder first.
    const std::filesystem::path settings_file = withoutSettings();
    // Members are initialised in declaration order, so this must stay below settings_file and
    // above the client that works with it.
    TaskRoot task;
    QuietHud hud;
    RecordingInputActions actions;
    std::unique_ptr<PuppetMasterClient> client;
    // Null until load(), and not owned; a second load() in the same test points it at the new
    // mode.
    GameLogicClientCommon* logic = nullptr;
};

// The cells of a multi-column list, row by row.
inline std::vector<std::vector<std::string>> rowsOf(const CEGUI::MultiColumnList& list)
{
    std::vector<std::vector<std::string>> rows;
    for (unsigned r = 0; r < list.getRowCount(); ++r)
    {
        std::vector<std::string> row;
        for (unsigned c = 0; c < list.getColumnCount(); ++c)
        {
            const CEGUI::ListboxItem* item = list.getItemAtGridReference(CEGUI::MCLGridRef(r, c));
            // A cell without an item reads as "", the same as an item with empty text, so each row
            // has as many entries as the list has columns.
            row.push_back(item ? item->getText().c_str() : "");
        }
        rows.push_back(row);
    }
    return rows;
}

// Which rows have every cell selected.
inline std::vector<bool> selectedRows(const CEGUI::MultiColumnList& list)
{
    std::vector<bool> rows;
    for (unsigned r = 0; r < list.getRowCount(); ++r)
    {
        bool all = true;
        for (unsigned c = 0; c < list.getColumnCount(); ++c)
        {
            const CEGUI::ListboxItem* item = list.getItemAtGridReference(CEGUI::MCLGridRef(r, c));
            // A single missing or unselected cell makes the whole row count as not selected.
            all = all && item && item->isSelected();
        }
        rows.push_back(all);
    }
    return rows;
}

inline CEGUI::Window* widget(CEGUI::Window* root, const std::string& path) { return root->getChild(path); }

inline void click(CEGUI::Window* button)
{
    CEGUI::WindowEventArgs args(button);
    // Fires the event directly instead of injecting a mouse click, so the handlers run even for a
    // disabled or covered button, and have finished when this returns.
    button->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
}

} // namespace screens_test
