/*
 * Builds the small world the game mode is tested in: settings with round numbers, XML text for
 * models and level objects, and helpers that place beacons. SetUp() stores the settings and writes
 * the model files; a test then composes a level from fixedBeacon() pieces and loads it with
 * loadBeaconstrike(). The level has to be loaded before makeBeacon() or addBeacon() is called,
 * since both work on the simulator and game state behind pm_. The tests' expected distances,
 * hitpoints and queue values follow from the numbers set here, so a change to one of them shifts
 * results there.
 */
#pragma once

// Fixture of the beaconstrike tests: the rules fixture's working folder and
// server replication manager, the beaconstrike settings, beacon and
// dispenser models, and the mode registered as "RecordingBeaconstrike" with
// every game command it sends recorded.

#include <memory>
#include <string>
#include <vector>

#include "RulesTestSupport.h"
#include "beaconstrike/Beacon.h"
#include "beaconstrike/BeaconBoundaryServer.h"
#include "beaconstrike/GameLogicServerBeaconstrike.h"
#include "physics/OdeSimulator.h"

namespace beaconstrike_test
{

// Logic runs when a test calls tick(), so the test can set up several beacons first and have them
// judged together in one step.
class Beaconstrike : public rules_test::Recording<GameLogicServerBeaconstrike>
{
public:
    // One logic tick, as the scheduler runs it.
    void tick(float dt) { handleLogic(dt); }
};

// The territory radius R and the body radius r of the test beacons (m).
constexpr float RADIUS = 20.0f;
// Goes into the sphere of beaconModel(). With it, a beacon centred at y = 1, as fixedBeacon()
// places it, has the lowest point of its sphere at y = 0.
constexpr float BODY_RADIUS = 1.0f;

// Tests rely on these figures. With 100 hitpoints and 30 damage a beacon survives three full hits
// and falls to the fourth, and a pickup radius of 6 lies between the distances 4 and 6.5 used in
// the pickup test.
inline void setBeaconstrikeParameters()
{
    GlobalParameters& p = GlobalParameters::instance();
    const std::string s = "server.logic_beaconstrike.";
    p.set<float>(s + "num_initial_beacons", 0.0f);
    p.set<float>(s + "beacon_queue_increment_per_second", 0.5f);
    p.set<float>(s + "beacon_queue_increment_per_kill", 0.25f);
    p.set<float>(s + "beacon_pickup_radius", 6.0f);
    p.set<float>(s + "beacon_dropping_speed_threshold", 1.0f);
    p.set<float>(s + "time_extension", 100.0f);
    p.set<float>(s + "beacon_radius", RADIUS);
    p.set<unsigned>(s + "beacon_hitpoints", 100);
    p.set<float>(s + "beacon_heal_start_val", 0.0f);
    p.set<float>(s + "beacon_heal_increment", 0.0f);
    p.set<float>(s + "beacon_rise_speed", 1.0f);
    p.set<float>(s + "beacon_stop_hover_delay", 1.0f);
    p.set<float>(s + "beacon_deploy_delay", 3.0f);
    p.set<float>(s + "beacon_degeneration_rate", 5.0f);
    p.set<unsigned>("dummy_weapon_system.beacon_damage", 30);
    p.set<std::string>("team_attacker.name", "Attackers");
    p.set<std::string>("team_attacker.tank_name", "hornet");
    p.set<std::string>("team_attacker.beacon_name", "beacon_a");
    p.set<std::string>("team_defender.name", "Defenders");
    p.set<std::string>("team_defender.tank_name", "brummbaer");
    p.set<std::string>("team_defender.beacon_name", "beacon_d");
}

// SetUp() writes this same text for both teams' models, so the two beacons differ in name but not
// in shape or mass.
inline std::string beaconModel()
{
    using namespace tank_test;
    std::ostringstream sphere;
    sphere << "  <Shape name=\"s_body\" type=\"sphere\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" "
              "mass=\"10\" friction=\"1\">\n    <Dimensions radius=\""
           << BODY_RADIUS << "\" />\n  </Shape>\n";
    return rigidBody(false, sphere.str() + box("shell", Vector(1, 1, 1), 20.0f) +
                                box("presence", Vector(1.2f, 1.2f, 1.2f), 0.0f, Vector(), true));
}

// The logic text is spliced in unescaped and has to consist of complete variable elements. The
// model is beacon_d whatever team that text names.
inline std::string beaconObject(float x, float y, float z, const std::string& logic)
{
    return "  <Object name=\"beacon_d\">" + rules_test::transform(x, y, z) +
           "<Properties><section name=\"type\"><variable name=\"type\" value=\"Beacon\" type=\"string\" />"
           "</section><section name=\"logic\">" +
           logic + "</section></Properties></Object>\n";
}

// An empty team or a negative stage leaves the variable out altogether, which lets a test write an
// incomplete base. Stage 0 is still written, so a wrong number and a missing one can be told
// apart.
inline std::string fixedBeacon(float x, float z, const std::string& team, int stage)
{
    std::string logic = "<variable name=\"role\" value=\"fixed_beacon\" type=\"string\" />";
    if (!team.empty())
        logic += "<variable name=\"team\" value=\"" + team + "\" type=\"string\" />";
    if (stage >= 0)
        logic += "<variable name=\"stage\" value=\"" + std::to_string(stage) + "\" type=\"unsigned\" />";
    return beaconObject(x, 1.0f, z, logic);
}

class BeaconstrikeFixture : public rules_test::RulesFixture
{
protected:
    void SetUp() override
    {
        rules_test::RulesFixture::SetUp();
        setBeaconstrikeParameters();
        // SetUp() runs for each test, but the class loader is one instance for the whole process.
        // The static initialiser makes the registration happen once, at the first test.
        static const bool registered = [] {
            dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
                "GameLogicServerRecordingBeaconstrike", [] { return new Beaconstrike(); });
            return true;
        }();
        (void)registered;
        using namespace tank_test;
        writeText("data/models/beacon_a.xml", beaconModel());
        writeText("data/models/beacon_d.xml", beaconModel());
        // The spawn box sits 4 m along z from the pedestal. A dispenser for the base at z = 64 is
        // therefore expected at 64 + 4 = 68.
        writeText("data/models/beacon_dispenser.xml",
                  rigidBody(true, box("pedestal", Vector(1, 1, 1), 100.0f) +
                                      box("b_spawn_pos", Vector(2, 2, 2), 0.0f, Vector(0, 0.5f, 4), true)));
    }

    // A free beacon of the model in the loaded level's world, not in the game.
    std::unique_ptr<Beacon> makeBeacon(const Vector& at, std::uint8_t team = TEAM_ATTACKER)
    {
        // The type name "Beacon" passed to create() is what the cast below relies on. Ownership
        // moves from one smart pointer to the other through release(), with nothing in between
        // that could lose the body.
        std::unique_ptr<RigidBody> body =
            RigidBody::create("beacon_a", "Beacon", pm_->getGameState()->getSimulator(), false);
        std::unique_ptr<Beacon> beacon(static_cast<Beacon*>(body.release()));
        Matrix pose;
        pose.setTranslation(at);
        beacon->setTransform(pose);
        beacon->setTeamId(team);
        return beacon;
    }

    // A beacon of the loaded level's game; the mode observes it.
    Beacon* addBeacon(const Vector& at, std::uint8_t team = TEAM_ATTACKER)
    {
        // The game takes over the beacon; the returned pointer is borrowed and must not be deleted
        // by the test.
        return static_cast<Beacon*>(pm_->addGameObject(makeBeacon(at, team), true));
    }

    Beaconstrike* loadBeaconstrike(const std::string& level = LEVEL)
    {
        return load<Beaconstrike>("RecordingBeaconstrike", level);
    }
};

} // namespace beaconstrike_test
