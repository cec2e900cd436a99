/*
 * Writes a small game world into a temporary folder, runs the server's rules on it and records
 * what they send. RulesFixture::SetUp writes the files, registers the Recording classes and
 * creates the manager; load then has the manager build one of those modes. Players exist only as
 * made-up addresses: join and request hand them and their commands straight to the manager, and
 * advance lets scheduler time pass. What the mode sends in answer runs through
 * Recording::sendGameCommand, which keeps a copy and then calls the real mode. The copies are read
 * back with count, payloads and bytesTo.
 */
#pragma once

// Fixture of the server game-rule tests: a working folder with a flat level
// of three start positions, two tank models, the tank, equipment and upgrade
// files, the settings the rules read, and a server replication manager on
// an unconnected loopback peer. The modes are created by the manager under
// the names "RecordingDeathmatch" and "RecordingTeamDeathmatch": the real
// modes, with every game command they send recorded.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TankTestSupport.h"
#include "objects/GameState.h"
#include "physics/OdeModelLoader.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "players/ServerPlayer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "rules/GameLogicServerTeamDeathmatch.h"
#include "rules/ProjectileHit.h"
#include "rules/SpawnPos.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace rules_test
{

// One call of sendGameCommand, kept with its own copy of the payload so that it can be examined
// after the call has returned.
struct SentCommand
{
    std::uint8_t type;
    udpeer::BitStream payload;
    // Its meaning depends on mode: the player left out under the two EXCEPT modes, otherwise the
    // player addressed.
    udpeer::SystemAddress target;
    unsigned mode;
};

// The payload bytes of the sent commands that reach the player: the ones to
// every player but another, and the ones to it alone.
inline std::size_t bytesTo(const udpeer::SystemAddress& player, const std::vector<SentCommand>& sent)
{
    std::size_t bytes = 0;
    for (const SentCommand& c : sent)
    {
        // Under these two modes the target is the one player who gets nothing. A command with
        // NCS_ALL_EXCEPT and target A therefore counts for B but not for A; with any other mode
        // and target A it counts for A alone.
        const bool to_all = c.mode == NCS_ALL_EXCEPT || c.mode == NCS_READY_EXCEPT;
        if ((to_all && c.target != player) || (!to_all && c.target == player))
            bytes += c.payload.getNumberOfBytesUsed();
    }
    return bytes;
}

// A mode with its sent game commands recorded and its inner operations
// opened to the tests.
template<class Mode>
class Recording : public Mode
{
public:
    using Mode::createBot;
    using Mode::getRespawnPos;
    using Mode::handleLogic;
    using Mode::onTankKilled;
    using Mode::onTimeLimitReached;

    // In the order of sending, and never emptied here: a test interested in one step clears it
    // first or compares counts before and after.
    std::vector<SentCommand> sent;
    // Calls of handleLogic, counted before the mode's own logic runs.
    unsigned ticks = 0;
    // The game objects put into play, tanks among them.
    unsigned objects_added = 0;

    // Counts and then passes the object on; without the call of the mode's own handler the rules
    // would not learn of the object.
    void onGameObjectAdded(GameObject* object) override
    {
        ++objects_added;
        Mode::onGameObjectAdded(object);
    }

    std::size_t count(std::uint8_t type) const
    {
        std::size_t n = 0;
        for (const SentCommand& c : sent)
            n += c.type == type;
        return n;
    }
    // The payloads of that type, each positioned at its start.
    std::vector<udpeer::BitStream> payloads(std::uint8_t type) const
    {
        // Fresh copies at each call, so reading from a returned stream leaves the recorded command
        // unread for the next check. The list is empty when nothing of the type was sent.
        std::vector<udpeer::BitStream> list;
        for (const SentCommand& c : sent)
            if (c.type == type)
            {
                list.emplace_back();
                list.back().write(c.payload);
            }
        return list;
    }

protected:
    // The mode's calls arrive here because the method is virtual. The command is recorded first
    // and then sent on with unchanged arguments, so the real sending still takes place.
    void sendGameCommand(std::uint8_t type, const udpeer::BitStream& payload,
                         const udpeer::SystemAddress& target, unsigned mode) override
    {
        SentCommand command{type, udpeer::BitStream(), target, mode};
        // Copied by writing into a new stream, since the payload is only a reference to the
        // caller's.
        command.payload.write(payload);
        sent.push_back(std::move(command));
        Mode::sendGameCommand(type, payload, target, mode);
    }
    void handleLogic(float dt) override
    {
        ++ticks;
        Mode::handleLogic(dt);
    }
};

using Deathmatch = Recording<GameLogicServerDeathmatch>;
using TeamDeathmatch = Recording<GameLogicServerTeamDeathmatch>;

// Makes the recording modes known to the class loader. The registered names carry the prefix
// GameLogicServer, which the mode names passed to load leave out.
inline void registerModes()
{
    // The initializer of a local static runs on the first call only, so each test's SetUp may call
    // this while the classes are registered once per process.
    static const bool done = [] {
        auto& loader = dyn_class_loading::ClassLoader<GameLogicServer>::instance();
        loader.registerClass("GameLogicServerRecordingDeathmatch", [] { return new Deathmatch(); });
        loader.registerClass("GameLogicServerRecordingTeamDeathmatch", [] { return new TeamDeathmatch(); });
        return true;
    }();
    (void)done;
}

// Sets everything the rules, the tanks and the bots look up, with round values that make expected
// results easy to work out. It has to run before a level is loaded.
inline void setRulesParameters()
{
    tank_test::setGlobalParameters();
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("server.settings.max_connections", 8);
    p.set<std::string>("server.settings.name", "rules test");
    p.set<float>("server.settings.time_limit", 300.0f);
    p.set<unsigned>("server.settings.bot_limit", 0);
    p.set<float>("server.logic.logic_fps", 10.0f);
    p.set<float>("server.logic.spawn_delay", 2.0f);
    p.set<float>("server.logic.invincibility_duration", 3.0f);
    p.set<float>("server.logic.damage_percentage_assist_threshold", 0.3f);
    p.set<float>("server.logic.ram_damage_factor", 2.0f);
    p.set<float>("server.logic.cos_ram_damage_angle_threshold", 0.7f);
    // A cosine, not an angle: 0.7071 belongs to 45 degrees.
    p.set<float>("server.logic.armor_cone_cos", 0.7071f);
    p.set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", false);
    p.set<std::string>("team_deathmatch.name", "Players");
    p.set<std::string>("team_tdm_a.name", "Team A");
    p.set<std::string>("team_tdm_a.tank_name", "hornet");
    p.set<std::string>("team_tdm_b.name", "Team B");
    p.set<std::string>("team_tdm_b.tank_name", "brummbaer");
    // Costs rise with the level alone: weapon1 is 10, weapon2 is 20 and weapon3 is 30, and the
    // same holds for armor and speed.
    for (const char* category : {"weapon", "armor", "speed"})
        for (unsigned level = 1; level <= 3; ++level)
            p.set<unsigned>(std::string("upgrade.cost.") + category + std::to_string(level), 10 * level);
    p.set<float>("splash_cannon.damage", 40.0f);
    // What the modes' bots read.
    p.set<float>("splash_cannon.muzzle_velocity", 40.0f);
    p.set<std::vector<std::string>>("server.ai.names", {"Abel", "Bruna", "Cato", "Dara"});
    p.set<std::vector<unsigned>>("server.ai.ids", {11, 12, 13, 14});
    // The key takes the square of a distance: 6400 stands for a range of 80.
    p.set<float>("server.ai.attack_range_sqr", 6400.0f);
}

// A tank model: a 3 x 1 x 4 m hull named as the rules expect, a sensor over
// it, wheel rays and turret markers.
inline std::string tankModel()
{
    using namespace tank_test;
    // The sensor has the hull's size and place but no mass, so the hull alone gives the tank its
    // 1000 kg. The wheel rays stand where those of tank_test::tankModel do.
    return rigidBody(false, box("s_body", Vector(3, 1, 4), 1000.0f) +
                                box("sensor", Vector(3, 1, 4), 0.0f, Vector(), true) +
                                downRay("s_wheel1", Vector(-1.2f, 0, -1.6f)) +
                                downRay("s_wheel2", Vector(1.2f, 0, -1.6f)) +
                                downRay("s_wheel3", Vector(-1.2f, 0, 1.6f)) +
                                downRay("s_wheel4", Vector(1.2f, 0, 1.6f)) + turretMarkers());
}

// A placement without rotation: the identity in the first three columns, the position in the
// fourth.
inline std::string transform(float x, float y, float z)
{
    std::ostringstream s;
    s << "<Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"1\" _32=\"0\" _13=\"0\" _23=\"0\" "
         "_33=\"1\" _14=\""
      << x << "\" _24=\"" << y << "\" _34=\"" << z << "\" />";
    return s.str();
}

// One level object that the rules recognize by its logic variables and not by its model. The
// height is fixed at 5, above the level's ground at 0: startPos(20, 20) lies at x 20, y 5, z 20.
inline std::string startPos(float x, float z, const std::string& team = "")
{
    std::string logic = "<variable name=\"role\" value=\"start_pos\" type=\"string\" />";
    // Without a team the variable is left out altogether instead of being written with an empty
    // value.
    if (!team.empty())
        logic += "<variable name=\"team\" value=\"" + team + "\" type=\"string\" />";
    return "  <Object name=\"start_marker\">" + transform(x, 5, z) + "<Properties><section name=\"logic\">" +
           logic + "</section></Properties></Object>\n";
}

// Tank sections of equipment or upgrade files: one super section per name,
// each adding the hitpoints given.
inline std::string tankSections(const std::vector<std::pair<std::string, unsigned>>& sections)
{
    // The pair armor2 and 20, for example, becomes a super section armor2 whose tank section holds
    // delta_max_hitpoints 20.
    std::string body;
    for (const auto& section : sections)
        body += tank_test::superSection(section.first, tank_test::variable("delta_max_hitpoints", "unsigned",
                                                                           std::to_string(section.second)));
    return tank_test::parameterFile(body);
}

class RulesFixture : public InTemporaryFolder
{
protected:
    static constexpr const char* LEVEL = "testlevel";

    // The folder comes first, since the files are written into it, and the manager last, when the
    // settings, classes and files it may need are in place. No level is loaded yet; that is left
    // to load.
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        setRulesParameters();
        registerModes();
        // The terrain pointer is static and would otherwise carry over from an earlier test in the
        // same process.
        Tank::setTerrainData(nullptr);
        using namespace tank_test;
        // This is the tankModel of rules_test. The using directive makes the names of tank_test
        // visible only as if they stood in the global namespace, so the function of the enclosing
        // namespace hides the other one.
        writeText("data/models/hornet.xml", tankModel());
        writeText("data/models/brummbaer.xml", tankModel());
        // What is left of a destroyed tank.
        for (const char* wreck : {"data/models/hornet-d.xml", "data/models/brummbaer-d.xml"})
            writeText(wreck, rigidBody(false, box("wreck", Vector(3, 1, 4), 1000.0f)));
        writeText("data/models/start_marker.xml", rigidBody(true, box("marker", Vector(4, 1, 5), 1.0f)));
        // A solid cube with a sensor of the same size around it, light beside a tank: 10 kg
        // against 1000 kg.
        writeText("data/models/blocker.xml",
                  rigidBody(false, box("core", Vector(1, 1, 1), 10.0f) +
                                       box("presence", Vector(1, 1, 1), 0.0f, Vector(), true)));
        // Both tanks share the default values; their super sections exist but are empty, so the
        // two differ in name only.
        writeText("data/config/tanks.xml",
                  parameterFile(section(defaultTankValues()) + superSection("hornet", "") +
                                superSection("brummbaer", "")));
        // Four slots with three choices each give twelve names, from primary_weapon0 to
        // second_skill2. All add 0 hitpoints, so equipment does not disturb a test's damage sums.
        std::vector<std::pair<std::string, unsigned>> equipment;
        for (const char* slot : {"primary_weapon", "secondary_weapon", "first_skill", "second_skill"})
            for (unsigned choice = 0; choice < 3; ++choice)
                equipment.emplace_back(slot + std::to_string(choice), 0);
        writeText("data/config/equipment.xml", tankSections(equipment));
        // Only armor changes the hitpoints, by a different amount per level, so the amount shows
        // which level was applied. The tank's base value is 100.
        writeText("data/config/upgrades.xml", tankSections({{"weapon1", 0},
                                                            {"weapon2", 0},
                                                            {"weapon3", 0},
                                                            {"armor1", 10},
                                                            {"armor2", 20},
                                                            {"armor3", 40},
                                                            {"speed1", 0},
                                                            {"speed2", 0},
                                                            {"speed3", 0}}));
        // Three starts in a row, 20 m apart. They name no team.
        writeLevel(LEVEL, startPos(20, 20) + startPos(40, 20) + startPos(60, 20));

        peer_.startup(8, 0);
        pm_ = std::make_unique<PuppetMasterServer>(&peer_);
    }

    // Undoes SetUp in reverse: the level and its manager go while the folder still exists, then
    // the state that outlives a test in static variables is reset.
    void TearDown() override
    {
        pm_->clearLevel();
        pm_.reset();
        Tank::setTerrainData(nullptr);
        // The models of this test's folder are not the next test's.
        physics::OdeModelLoader::instance().forgetModels();
        InTemporaryFolder::TearDown();
    }

    // A flat 128 m square level of height 0 with the objects given.
    void writeLevel(const std::string& name, const std::string& objects)
    {
        writeText("data/levels/" + name + "/objects.xml",
                  "<?xml version=\"1.0\" ?>\n<level>\n<Properties><section name=\"light\"><variable "
                  "name=\"ambient\" "
                  "value=\"0.3\" type=\"float\" /></section></Properties>\n" +
                      objects + "</level>\n");
        terrain::TerrainData terrain;
        // 65 heights at 2 m spacing span 64 gaps, hence the 128 m. The vector must hold exactly
        // one height per grid point, 65 times 65.
        terrain.setHeights(65, 65, 2.0f, std::vector<float>(65 * 65, 0.0f));
        terrain.save("data/levels/" + name + "/terrain.hm");
    }

    // The template argument and the mode name must be changed together, as in
    // load<TeamDeathmatch>("RecordingTeamDeathmatch"). If they do not match, the cast yields null.
    // The returned mode belongs to the manager and must not be deleted by the test.
    template<class Mode = Deathmatch>
    Mode* load(const std::string& mode = "RecordingDeathmatch", const std::string& level = LEVEL)
    {
        pm_->loadMap(level, mode);
        return dynamic_cast<Mode*>(pm_->getGameLogic());
    }

    // Address and port both depend on n, so players differ in each: player 1 has top byte 2 and
    // port 4001, player 2 has top byte 3 and port 4002. The same n always gives an equal address.
    static udpeer::SystemAddress player(unsigned n)
    {
        return udpeer::SystemAddress(0x0100000Au + (n << 24), 4000 + n);
    }

    // A failed ASSERT leaves only this method; the test body goes on unless it checks for fatal
    // failures itself.
    void join(unsigned n) { ASSERT_TRUE(pm_->addPlayer(player(n))); }

    // The custom client command of a player, as the network hands it over.
    template<class Request>
    void request(const udpeer::SystemAddress& sender, std::uint8_t type, const Request& r)
    {
        // No packet travels; the request is serialized and given to the manager at once. The
        // sender is separate from the player named inside the request, so a test can let one
        // player send a request about another.
        udpeer::BitStream payload;
        r.write(payload);
        pm_->executeCustomCommand(sender, type, payload);
    }
    void chooseTeam(unsigned n, std::uint8_t team)
    {
        game_command::TeamChangeRequest r;
        r.player = player(n);
        r.team = team;
        request(player(n), game_command::GCC_TEAM_CHANGE, r);
    }
    void requestRespawn(unsigned n, std::uint8_t stage = 0)
    {
        game_command::RespawnRequest r;
        r.player = player(n);
        r.stage = stage;
        request(player(n), game_command::GCC_RESPAWN, r);
    }

    // Null both for an unknown player and for one who controls no tank at the moment, so the
    // result needs a check. It is looked up anew at each call.
    Tank* tankOf(unsigned n)
    {
        ServerPlayer* p = pm_->getPlayer(player(n));
        return p ? dynamic_cast<Tank*>(p->getControllable()) : nullptr;
    }

    // Seconds of scheduler time in steps of dt.
    static void advance(float seconds, float dt = 0.05f)
    {
        // The margin of 1e-4 absorbs rounding in the summed steps: one second at 0.05 takes 20
        // steps, where a sum just below 1 would otherwise add another. Durations between steps are
        // rounded up, so 0.12 s takes three steps, or 0.15 s. Only the scheduler is stepped, not
        // the manager's frameMove.
        for (float t = 0.0f; t < seconds - 1e-4f; t += dt)
            Scheduler::instance().update(dt);
    }

    LogCapture log_;
    // Declared before pm_, which is given its address: members are destroyed in reverse order, so
    // the peer outlives the manager.
    udpeer::Peer peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
};

} // namespace rules_test
