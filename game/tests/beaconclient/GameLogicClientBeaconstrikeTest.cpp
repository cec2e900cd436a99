// The beaconstrike mode on a client replication manager without a server:
// a level of three stages (fixed beacons for stages 1 and 3, a spawn camera
// near stage 3), the server's commands built with the payload records the
// server writes, beacons put into the client's game state by hand.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Group>
#include <osg/Image>
#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/TexMat>
#include <osgDB/WriteFile>

#include "BeaconstrikeTestSupport.h"
#include "ClientLogicTestSupport.h"
#include "logic/ClientHud.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "LogCapture.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterClient.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "visuals/BeaconBoundaryClient.h"
#include "modes/GameLogicClientBeaconstrike.h"
#include "hud/TankHud.h"
#include "network/ServerToClientCommands.h"
#include "rules/GameCommands.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

using namespace beaconstrike_test;
using namespace client_logic_test;

namespace
{
// LOCAL is the address SetUp gives the client's own player, so a command that names it concerns
// this client. ALICE is another player, and the test that wants her name in a message has to add
// and name her first.
const udpeer::SystemAddress LOCAL(0x0100007F, 5000);
const udpeer::SystemAddress ALICE(0x0200007F, 5001);

std::vector<std::uint8_t> respawns;

// The real mode with its outgoing requests cut off: the override does not call the base, so
// nothing is sent. A respawn request leaves the last used byte of its payload in respawns, which
// requires a payload of at least one byte. Requests of other types are dropped.
class CapturingBeaconstrike : public GameLogicClientBeaconstrike
{
protected:
    void sendRequest(std::uint8_t type, const udpeer::BitStream& payload) override
    {
        if (type == game_command::GCC_RESPAWN)
            respawns.push_back(payload.getData()[payload.getNumberOfBytesUsed() - 1]);
    }
};
// The mode is created by name. loadMode asks for "TestBeaconstrike", which is this string without
// its "GameLogicClient" prefix, so the two strings have to change together.
const dyn_class_loading::ClassRegistrar<GameLogicClient, CapturingBeaconstrike>
    registrar("GameLogicClientTestBeaconstrike");

// The translation sits in the fourth column: x in _14, y in _24, z in _34, with an identity
// rotation before it. Vector(20, 1, 64) gives _14="20.000000", _24="1.000000" and _34="64.000000".
std::string matrixAt(const Vector& p)
{
    return "<Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"1\" _32=\"0\" _13=\"0\" _23=\"0\" "
           "_33=\"1\" _14=\"" +
           std::to_string(p.x_) + "\" _24=\"" + std::to_string(p.y_) + "\" _34=\"" + std::to_string(p.z_) +
           "\" />";
}

// The logic argument is XML already, one or more results of variable() joined together. Nothing is
// escaped, so names and values must not contain quotes or angle brackets.
std::string levelObject(const std::string& name, const Vector& at, const std::string& type,
                        const std::string& logic)
{
    return "<Object name=\"" + name + "\">" + matrixAt(at) +
           "<Properties><section name=\"type\"><variable name=\"type\" value=\"" + type +
           "\" type=\"string\" /></section><section name=\"logic\">" + logic +
           "</section></Properties></Object>\n";
}

std::string variable(const std::string& name, const std::string& value, const std::string& type)
{
    return "<variable name=\"" + name + "\" value=\"" + value + "\" type=\"" + type + "\" />";
}

// An empty team leaves the variable out altogether instead of writing an empty one; stage 1 of
// "ridge" is made this way and still comes out as the attackers'. Stages count from 1 here but
// from 0 in the mode and in its commands, so stage 3 is index 2, and stage 0 names no stage.
std::string fixedBeaconAt(const Vector& at, const std::string& team, unsigned stage)
{
    return levelObject("beacon_d", at, "Beacon",
                       variable("role", "fixed_beacon", "string") +
                           (team.empty() ? "" : variable("team", team, "string")) +
                           variable("stage", std::to_string(stage), "unsigned"));
}

// A flat level of 16 x 16 samples, 8 m apart, with the client's maps.
void writeClientLevel(const std::string& name, const std::string& objects)
{
    // The light and fog sections belong to the level's own Properties block, which has to be
    // closed before the objects follow.
    writeFlatClientLevel(name, 8.0f, 0.0f,
                         "  <Properties>\n<section name=\"light\">" + variable("ambient", "0.4", "float") +
                             "</section><section name=\"fog\">" + variable("color", "[0;0;0]", "Vector") +
                             variable("density", "1", "float") + variable("offset", "0", "float") +
                             "</section>\n  </Properties>\n" + objects);
}

// Runs the mode inside a client that has no server. A test calls loadMode first, then assign for a
// team and clientBeacon for beacons, and plays the server through command. What the client shows
// is read from hud_, tank_hud_ and log_. Hooks, services and parameters are shared by the whole
// process, so SetUp replaces them before the client exists and TearDown puts the hooks back and
// clears the services.
class BeaconstrikeClientTest : public BeaconstrikeFixture
{
protected:
    void SetUp() override
    {
        BeaconstrikeFixture::SetUp();
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<float>("client.input.mouse_sensitivity_min", 0.5f);
        p.set<float>("client.input.mouse_sensitivity_max", 2.5f);
        p.set<float>("client.input.mouse_sensitivity", 0.25f);
        p.set<float>("client.input.mouse_sensitivity_pitch_factor", 1.0f);
        p.set<std::string>("client.app.player_name", "Me");
        p.set<float>("server.logic.spawn_delay", 3.0f);
        p.set<float>("server.logic.spawn_select_delay", 2.0f);
        p.set<float>("camera.move_speed", 10.0f);
        // Four updates a second make one due every 0.25 s, so the 0.3 s by which the tests advance
        // the scheduler covers one. A lower rate here would need longer steps there.
        p.set<float>("client.logic.update_boundary_fps", 4.0f);
        p.set<float>("client.border.height", 3.0f);
        for (const char* team : {"team_attacker", "team_defender"})
        {
            const std::string s = team;
            // Both teams share one colour, but the texture and icon names are built from the
            // team's name. That lets a test tell from "team_attacker_beacon.dds" whose icon was
            // chosen.
            p.set<Color>(s + ".color", Color(1.0f, 0.5f, 0.0f, 1.0f));
            p.set<std::string>(s + ".boundary_tex_name", "border/" + s + ".tga");
            p.set<std::string>(s + ".minimap_icon_beacon", s + "_beacon.dds");
            p.set<std::string>(s + ".minimap_icon_beacon_inactive", s + "_inactive.dds");
        }
        // The hooks are static and outlive the test, so a copy is kept for TearDown before they
        // are reset to their defaults.
        saved_hooks_ = BeaconBoundaryClient::sceneHooks();
        BeaconBoundaryClient::sceneHooks() = BeaconBoundaryClient::SceneHooks();
        // An empty transform is enough for connection rays to be built and counted without a model
        // file. The connection test sets this hook to null to reach the path where no model can be
        // loaded.
        BeaconBoundaryClient::sceneHooks().load_model = [](const std::string&) {
            return osg::ref_ptr<osg::Node>(new osg::MatrixTransform);
        };
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        // The lambda captures this, so it must not stay in the static services once the test
        // object is gone; TearDown replaces the services for that reason.
        GameLogicClientCommon::services().create_hud = [this](PuppetMasterClient*, const std::string&) {
            auto made = std::make_unique<RecordingTankHud>();
            // The raw pointer has to be taken before the move, which leaves made empty. Ownership
            // goes to the caller, so tank_hud_ is good only as long as the caller keeps the HUD.
            tank_hud_ = made.get();
            return std::unique_ptr<TankHud>(std::move(made));
        };
        // The list is a global and would otherwise carry entries over from an earlier test.
        respawns.clear();
        // Stage 2 is left out on purpose, to show that a gap in the numbering still yields three
        // stages. The camera at (95, 20, 40) is about 31 m from stage 3's beacon, 81 m from stage
        // 1's and 105 m from the origin, where stage 2 stays, so the nearest one is not in doubt.
        writeClientLevel("ridge", fixedBeaconAt(Vector(20, 1, 64), "", 1) +
                                      fixedBeaconAt(Vector(100, 1, 64), "defender", 3) +
                                      levelObject("cam", Vector(95, 20, 40), "HelperObject",
                                                  variable("role", "spawn_camera", "string")));
        client_ = std::make_unique<PuppetMasterClient>(nullptr, hud_);
        // Commands carry a player's address, and this is what makes one that names LOCAL apply to
        // the local player.
        client_->getLocalPlayer()->setAddress(LOCAL);
        client_->getLocalPlayer()->setName("Me");
    }
    void TearDown() override
    {
        // The client goes first, while the hooks, the services and the base class's set-up that it
        // may still use are in place. The base TearDown comes last, mirroring SetUp.
        client_.reset();
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        BeaconBoundaryClient::sceneHooks() = saved_hooks_;
        BeaconstrikeFixture::TearDown();
    }

    // An exception from loading becomes a test failure and a null result, and a mode of another
    // class gives null as well, so callers should check before going on. The client owns the mode.
    // Loading again gives a new one with the owners as the level states them, so a pointer from an
    // earlier call has to be replaced.
    GameLogicClientBeaconstrike* loadMode(const std::string& level = "ridge")
    {
        try
        {
            client_->loadLevel(level, "TestBeaconstrike");
        }
        catch (Exception& e)
        {
            ADD_FAILURE() << e.getMessage();
            return nullptr;
        }
        return dynamic_cast<GameLogicClientBeaconstrike*>(client_->getGameLogic());
    }
    // Hands the payload straight to the client's command handler with no network between. The
    // write callback must produce the very record that the command type is read as.
    void command(std::uint8_t type, const std::function<void(udpeer::BitStream&)>& write)
    {
        udpeer::BitStream payload;
        write(payload);
        client_->executeCustomCommand(type, payload);
    }
    void assign(const udpeer::SystemAddress& player, std::uint8_t team)
    {
        game_command::TeamAssignment a;
        a.player = player;
        a.team = team;
        command(game_command::GSC_TEAM, [&](udpeer::BitStream& s) { a.write(s); });
    }
    // A beacon of the client's game state, as the replication makes one.
    Beacon* clientBeacon(const Vector& at, std::uint8_t team, bool deployed)
    {
        // The body is made in the simulator of the client's own game state, the same state that
        // takes it over below.
        std::unique_ptr<RigidBody> body =
            RigidBody::create("beacon_a", "Beacon", client_->getGameState()->getSimulator(), false);
        // The static cast relies on the type name "Beacon" passed to create; with another type
        // name it would be wrong without any notice.
        auto* beacon = static_cast<Beacon*>(body.get());
        Matrix pose;
        pose.setTranslation(at);
        beacon->setTransform(pose);
        // Team, id and deployed state are set before the mode hears of the beacon.
        // onGameObjectAdded sorts it into a border by its team and names its id when it has none,
        // so setting them later would leave it unsorted.
        beacon->setTeamId(team);
        beacon->setId(next_id_++);
        if (deployed)
            beacon->setDeployed(true);
        // Ownership moves to the game state here. The raw pointer returned to the test lasts until
        // the beacon is deleted there.
        client_->getGameState()->addGameObject(std::move(body));
        client_->getGameLogic()->onGameObjectAdded(beacon);
        return beacon;
    }
    // Owners in the order of the stage index, 0 for the attackers and 1 for the defenders. {0, 0,
    // 1} therefore means that only stage 3 is the defenders'.
    static std::vector<std::uint8_t> owners(const GameLogicClientBeaconstrike& logic)
    {
        std::vector<std::uint8_t> list;
        for (const auto& stage : logic.getStages())
            list.push_back(stage.owner);
        return list;
    }

    // The client writes its messages into this object, so it is declared before client_ and is
    // destroyed after it.
    RecordingHud hud_;
    // Not owned. It is null until the mode has its HUD made through the create_hud service, and a
    // later HUD overwrites it.
    RecordingTankHud* tank_hud_ = nullptr;
    std::unique_ptr<PuppetMasterClient> client_;
    BeaconBoundaryClient::SceneHooks saved_hooks_;
    // Ids run 100, 101 and so on, clear of the tank's 7 and of 555, 556 and 999, which the tests
    // use for objects that do not exist.
    std::uint16_t next_id_ = 100;
    LogCapture log_;
};

TEST_F(BeaconstrikeClientTest, StagesComeFromTheFixedBeaconsAndTheNearestStageTakesEachSpawnCamera)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    ASSERT_NE(logic, nullptr);
    // Stage 2 has no fixed beacon: it stays the attackers' with the identity.
    ASSERT_EQ(owners(*logic), (std::vector<std::uint8_t>{0, 0, 1}));
    // A stage that gets no spawn camera looks from 10 m above its beacon: the beacon's y of 1
    // becomes 11, with x and z unchanged.
    EXPECT_EQ(logic->getStages()[0].transform.getTranslation(), Vector(20, 11, 64));
    EXPECT_EQ(logic->getStages()[1].transform.getTranslation(), Vector(0, 0, 0));
    // The spawn camera (95, 20, 40) is nearest to stage 3 of the three.
    EXPECT_EQ(logic->getStages()[2].transform.getTranslation(), Vector(95, 20, 40));
    // Both borders exist; the view is the camera's.
    EXPECT_NE(logic->getTeam(0).getBeaconBoundary(), nullptr);
    EXPECT_NE(logic->getTeam(1).getBeaconBoundary(), nullptr);
    EXPECT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_CAMERA);
}

TEST_F(BeaconstrikeClientTest, SpawnSelectionCyclesThroughTheStagesOfTheOwnTeam)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    assign(LOCAL, TEAM_DEFENDER);
    EXPECT_EQ(hud_.messages.back(), "You have been assigned to Defenders.");
    // One stage of its own: every step comes back to it.
    for (int step : {0, 1, -1, 1})
    {
        EXPECT_EQ(logic->getSpawnCameraTransform(step).getTranslation(), Vector(95, 20, 40));
        EXPECT_EQ(logic->getSelectedSpawn(), 2);
    }
    // The attackers hold stages 1 and 2 and skip stage 3.
    assign(LOCAL, TEAM_ATTACKER);
    // Traced over indices 0 to 2, with 2 the defenders': step 0 ends on 0, +1 moves to 1, the next
    // +1 passes over 2 and wraps to 0, and -1 wraps backwards past 2 to 1.
    std::vector<int> seen;
    for (int step : {0, 1, 1, -1})
    {
        logic->getSpawnCameraTransform(step);
        seen.push_back(logic->getSelectedSpawn());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 1}));
    // Stage 3 falls: now the attackers may select it, the defenders nothing.
    logic->onRequestReady();
    // The conquest is announced because onRequestReady came before it. Index 2 is stage 3, whose
    // owner changes from 1 to 0.
    command(game_command::GSC_BASE_CONQUERED, [](udpeer::BitStream& s) {
        game_command::BaseConquered c;
        c.stage_index = 2;
        c.write(s);
    });
    EXPECT_EQ(hud_.messages.back(), "A base has been conquered.");
    EXPECT_EQ(owners(*logic), (std::vector<std::uint8_t>{0, 0, 0}));
    // The selection stood at 1, so one step forward now lands on 2 where before the conquest it
    // wrapped to 0.
    logic->getSpawnCameraTransform(1);
    EXPECT_EQ(logic->getSelectedSpawn(), 2);
    // A stage the client does not know is reported, nothing changes.
    log_.clear();
    command(game_command::GSC_BASE_CONQUERED, [](udpeer::BitStream& s) {
        game_command::BaseConquered c;
        c.stage_index = 7;
        c.write(s);
    });
    EXPECT_TRUE(log_.contains("stage 7 was conquered but doesn't exist on client.")) << log_.text();
    EXPECT_EQ(owners(*logic).size(), 3u);
}

// What the server tells of the bases before the level's ready request (the
// attackers' home at the level's start, the bases a newcomer finds already
// fallen) changes the owners without a word; after it a base that falls is
// announced with its sound, once.
TEST_F(BeaconstrikeClientTest, OnlyABaseFallingInPlayIsAnnounced)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    ASSERT_NE(logic, nullptr);
    std::vector<std::string> sounds;
    GlobalParameters::instance().set<std::string>("sfx.attacker_conquers_base", "won_base.ogg");
    // The lambda records just the sound's name, which has to be the file set under
    // "sfx.attacker_conquers_base" above, not the parameter's key.
    GameLogicClientCommon::services().play_sound = [&](const std::string& sound, const Vector&, float,
                                                       float) { sounds.push_back(sound); };
    auto conquer = [&](std::uint8_t index) {
        command(game_command::GSC_BASE_CONQUERED, [index](udpeer::BitStream& s) {
            game_command::BaseConquered c;
            c.stage_index = index;
            c.write(s);
        });
    };
    // Messages are counted and not merely looked for, since the point is that a base is announced
    // once and not again.
    auto announced = [&] {
        return std::count(hud_.messages.begin(), hud_.messages.end(), "A base has been conquered.");
    };
    // The home base is the attackers' from the start, whatever the level
    // says of its beacon.
    EXPECT_EQ(owners(*logic), (std::vector<std::uint8_t>{0, 0, 1}));
    // Index 0 is the attackers' already, so this command changes nothing, while index 2 does
    // change its owner. Neither may be announced, because the ready request has not been made yet.
    conquer(0);
    conquer(2);
    EXPECT_EQ(announced(), 0);
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(owners(*logic), (std::vector<std::uint8_t>{0, 0, 0}));

    // The next level: ready, and the home base told again is no news.
    logic = loadMode();
    ASSERT_NE(logic, nullptr);
    // Reloading gave stage 3 back to the defenders, so its fall below is a real change. Without
    // this call it would pass in silence like the one above.
    logic->onRequestReady();
    conquer(0);
    EXPECT_EQ(announced(), 0);
    conquer(2);
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(sounds, (std::vector<std::string>{"won_base.ogg"}));
    // The attackers own the stage by now. An announcement needs a change of owner, so the repeated
    // command adds neither message nor sound.
    conquer(2);
    EXPECT_EQ(announced(), 1);
}

TEST_F(BeaconstrikeClientTest, SpawnSelectionWithoutStagesOrWithoutATeamIsTheIdentity)
{
    // No team: every stage is tried once, the index stays.
    GameLogicClientBeaconstrike* logic = loadMode();
    // No team was assigned, so no stage counts as the player's own and the search has to end by
    // itself after one round.
    EXPECT_EQ(logic->getSpawnCameraTransform(1).getTranslation(), Vector(0, 0, 0));
    EXPECT_EQ(logic->getSelectedSpawn(), 0);

    // A level without stages (and a fixed beacon of stage 0, which names
    // none): no modulo by zero, the identity and index 0.
    writeClientLevel("flat", fixedBeaconAt(Vector(30, 1, 30), "defender", 0) +
                                 levelObject("cam", Vector(5, 5, 5), "HelperObject",
                                             variable("role", "spawn_camera", "string")));
    logic = loadMode("flat");
    EXPECT_TRUE(logic->getStages().empty());
    assign(LOCAL, TEAM_ATTACKER);
    for (int step : {0, 1, -1})
    {
        // The level does have a spawn camera, at (5, 5, 5), but with no stage to take it the view
        // stays at the origin.
        EXPECT_EQ(logic->getSpawnCameraTransform(step).getTranslation(), Vector(0, 0, 0));
        EXPECT_EQ(logic->getSelectedSpawn(), 0);
    }
}

TEST_F(BeaconstrikeClientTest, BeaconsJoinTheirTeamsBorderAndABeaconOfNoTeamIsOnlyLogged)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    assign(LOCAL, TEAM_ATTACKER);
    Beacon* own = clientBeacon(Vector(40, 1, 64), TEAM_ATTACKER, true);
    Beacon* theirs = clientBeacon(Vector(90, 1, 64), TEAM_DEFENDER, false);
    // Cleared after the first two beacons, so that the message looked for can only come from the
    // one without a team.
    log_.clear();
    Beacon* nobody = clientBeacon(Vector(60, 1, 64), INVALID_TEAM_ID, false);
    EXPECT_TRUE(log_.contains("Beacon " + nobody->getName() + " (" + std::to_string(nobody->getId()) +
                              ") has no team"))
        << log_.text();
    BeaconBoundaryClient* attackers = logic->getTeam(0).getBeaconBoundary();
    BeaconBoundaryClient* defenders = logic->getTeam(1).getBeaconBoundary();
    EXPECT_EQ(attackers->getBeacons(), std::vector<Beacon*>{own});
    EXPECT_EQ(defenders->getBeacons(), std::vector<Beacon*>{theirs});

    // The periodic task draws the deployed one's border.
    Scheduler::instance().update(0.3f);
    EXPECT_GT(attackers->getBeaconInfo(own)->border_geometry_.size(), 0u);
    // Only the own team's border draws the minimap outline.
    EXPECT_TRUE(attackers->isOutlineEnabled());
    EXPECT_FALSE(defenders->isOutlineEnabled());

    // Minimap: the own beacon by its team's deployed icon, the other team's
    // loose beacon not at all, the beacon of no team not at all.
    ASSERT_NE(tank_hud_, nullptr);
    EXPECT_EQ(tank_hud_->icons[own], "team_attacker_beacon.dds");
    // Absence is tested with count, because operator[] would insert an empty entry for the beacon
    // and so create what the test denies.
    EXPECT_EQ(tank_hud_->icons.count(theirs), 0u);
    // The icon is asked for directly here, which shows that the refusal lies in addMinimapIcon
    // itself and not merely in the path that adds a beacon.
    logic->addMinimapIcon(nobody, true);
    EXPECT_EQ(tank_hud_->icons.count(nobody), 0u);

    // Going away: out of the border; the beacon of no team goes quietly.
    own->scheduleForDeletion();
    nobody->scheduleForDeletion();
    // The border drops the beacon from its list at once, but its geometry leaves the scene with
    // the next periodic update, hence the scheduler step before the drawables are counted.
    EXPECT_TRUE(attackers->getBeacons().empty());
    Scheduler::instance().update(0.3f);
    EXPECT_EQ(attackers->getBoundaryNode()->getNumDrawables(), 0u);
}

TEST_F(BeaconstrikeClientTest, ConnectionsGoToTheBorderOfTheirTeam)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    Beacon* a1 = clientBeacon(Vector(20, 1, 20), TEAM_ATTACKER, true);
    Beacon* a2 = clientBeacon(Vector(40, 1, 20), TEAM_ATTACKER, true);
    Beacon* d1 = clientBeacon(Vector(80, 1, 20), TEAM_DEFENDER, true);
    Beacon* none = clientBeacon(Vector(60, 1, 20), INVALID_TEAM_ID, false);
    log_.clear();
    command(game_command::GSC_BEACON_CONNECTIONS, [&](udpeer::BitStream& s) {
        game_command::BeaconConnections c;
        // Five pairs, one for each outcome: two attackers are joined; a beacon without a team is
        // joined under its partner's team; attacker with defender is refused as a combination; id
        // 999 is refused as unknown; and a beacon paired with itself has no length to draw.
        c.connections = {{a1->getId(), a2->getId()},
                         {none->getId(), a2->getId()},
                         {a1->getId(), d1->getId()},
                         {a1->getId(), 999},
                         {a2->getId(), a2->getId()}};
        c.write(s);
    });
    // Two attacker pairs drawn (a pair of one place draws nothing), none
    // for the defenders; the mixed pair and the unknown id are reported.
    EXPECT_EQ(logic->getTeam(0).getBeaconBoundary()->getConnectionGroup()->getNumChildren(), 2u);
    EXPECT_EQ(logic->getTeam(1).getBeaconBoundary()->getConnectionGroup()->getNumChildren(), 0u);
    EXPECT_EQ(log_.count("Received invalid beacon combination"), 1u) << log_.text();
    EXPECT_EQ(log_.count("Received invalid beacon in"), 1u) << log_.text();
    // The ray between a1 and a2 reaches from one centre to the other.
    auto* ray = dynamic_cast<osg::MatrixTransform*>(
        logic->getTeam(0).getBeaconBoundary()->getConnectionGroup()->getChild(0));
    ASSERT_NE(ray, nullptr);
    // The ray is one unit long along z, from -0.5 to 0.5, and its matrix stretches it to the 20 m
    // between the beacons. OSG multiplies the point from the left, and the +0.5 end belongs to the
    // first beacon of the pair.
    const osg::Vec3d end_a = osg::Vec3d(0, 0, 0.5) * ray->getMatrix();
    const osg::Vec3d end_b = osg::Vec3d(0, 0, -0.5) * ray->getMatrix();
    EXPECT_NEAR((end_a - osg::Vec3d(20, 1, 20)).length(), 0.0, 1e-3);
    EXPECT_NEAR((end_b - osg::Vec3d(40, 1, 20)).length(), 0.0, 1e-3);

    // The ray's texture slides along it with the simulation time.
    GlobalParameters::instance().set<float>("client.border.connection_pan_speed", 1.5f);
    osg::ref_ptr<osg::NodeVisitor> visitor = new osg::NodeVisitor(osg::NodeVisitor::UPDATE_VISITOR);
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    visitor->setFrameStamp(stamp.get());
    // Runs the ray's update callback by hand at a chosen time and returns the texture matrix's
    // shift along the ray, which OSG keeps in the fourth row. The -1 for a missing matrix matches
    // neither expected value, so it fails the check instead of crashing.
    auto scroll = [&](double t) {
        stamp->setSimulationTime(t);
        (*dynamic_cast<osg::NodeCallback*>(ray->getUpdateCallback()))(ray, visitor.get());
        auto* tex_mat = dynamic_cast<osg::TexMat*>(
            ray->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXMAT));
        return tex_mat ? tex_mat->getMatrix()(3, 0) : -1.0;
    };
    // At 1.5 per second the shift is 2.0 x 1.5 = 3.0, and at 2.5 s it is 3.75. It follows from the
    // absolute time, not from the steps between frames.
    EXPECT_NEAR(scroll(2.0), 3.0, 1e-4);
    EXPECT_NEAR(scroll(2.5), 3.75, 1e-4);
    // The texture repeats once per metre of the 20 m ray.
    EXPECT_NEAR(
        dynamic_cast<osg::TexMat*>(ray->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXMAT))
            ->getMatrix()(0, 0),
        20.0, 1e-4);

    // An empty list removes the rays.
    command(game_command::GSC_BEACON_CONNECTIONS,
            [&](udpeer::BitStream& s) { game_command::BeaconConnections().write(s); });
    EXPECT_EQ(logic->getTeam(0).getBeaconBoundary()->getConnectionGroup()->getNumChildren(), 0u);
    // Without the model nothing is drawn and the error is written once.
    BeaconBoundaryClient::sceneHooks().load_model = nullptr;
    log_.clear();
    command(game_command::GSC_BEACON_CONNECTIONS, [&](udpeer::BitStream& s) {
        game_command::BeaconConnections c;
        // Two valid pairs, so the load fails for both; this is what makes the single log line
        // below a check on repeated errors.
        c.connections = {{a1->getId(), a2->getId()}, {a2->getId(), a1->getId()}};
        c.write(s);
    });
    EXPECT_EQ(log_.count("Couldn't load beacon connection model."), 1u);
}

TEST_F(BeaconstrikeClientTest, HealthAndKillMessagesConcernTheOwnTeam)
{
    loadMode();
    client_->addPlayer(ALICE);
    // Without a name for ALICE the kill line about her could not read "Alice has destroyed a
    // beacon!".
    client_->handleStringMessage(network::SMT_PLAYER_NAME, "Alice", ALICE);
    assign(LOCAL, TEAM_DEFENDER);
    Beacon* own = clientBeacon(Vector(40, 1, 64), TEAM_DEFENDER, true);
    Beacon* theirs = clientBeacon(Vector(90, 1, 64), TEAM_ATTACKER, true);
    // The team assignment has already left a message, and the exact comparison of the list further
    // down needs it gone.
    hud_.messages.clear();
    // Damage to the other team's beacon must stay silent; the same event on the own beacon follows
    // as the counterpart.
    theirs->fireEvent(BE_HITPOINTS_DAMAGED);
    EXPECT_TRUE(hud_.messages.empty());
    own->fireEvent(BE_HITPOINTS_DAMAGED);
    EXPECT_TRUE(tank_hud_->flashing[own]);
    own->fireEvent(BE_HITPOINTS_CRITICAL);
    EXPECT_TRUE(tank_hud_->flashing[own]);
    own->fireEvent(BE_HITPOINTS_HIGH);
    EXPECT_FALSE(tank_hud_->flashing[own]);
    EXPECT_EQ(hud_.messages, (std::vector<std::string>{"One of our beacons is losing health.",
                                                       "One of our beacons is close to destruction.",
                                                       "One of our beacons has regenerated."}));

    // Sends a kill that differs just in killer and assist, and returns the line it led to. The
    // first and the last call pass the same arguments; the change of LOCAL's team between them is
    // what turns "a beacon" into "your own beacon".
    auto kill = [&](const udpeer::SystemAddress& killer, bool assist) {
        command(game_command::GSC_KILL, [&](udpeer::BitStream& s) {
            game_command::Kill k;
            k.first = killer;
            k.second = ALICE;
            k.kind = 0;
            k.assist = assist;
            k.write(s);
        });
        return hud_.messages.back();
    };
    EXPECT_EQ(kill(LOCAL, false), "You destroyed a beacon!");
    EXPECT_EQ(kill(LOCAL, true), "You helped destroy a beacon!");
    EXPECT_EQ(kill(ALICE, false), "Alice has destroyed a beacon!");
    assign(LOCAL, TEAM_ATTACKER);
    EXPECT_EQ(kill(LOCAL, false), "You just destroyed your own beacon!");
}

TEST_F(BeaconstrikeClientTest, HoldingTheBeaconKeyWhileCarryingKeepsTheTankRollingTheWayItGoes)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    ASSERT_NE(logic, nullptr);
    assign(LOCAL, TEAM_ATTACKER);
    std::unique_ptr<RigidBody> body =
        RigidBody::create("hornet", "Tank", client_->getGameState()->getSimulator(), false);
    auto* tank = static_cast<Tank*>(body.get());
    tank->setId(7);
    Matrix pose;
    pose.setTranslation(Vector(40, 2, 64));
    tank->setTransform(pose);
    client_->getGameState()->addGameObject(std::move(body));
    client_->getLocalPlayer()->setControllable(tank);
    logic->setControlMode(GameLogicClientCommon::CM_TANK, false);
    Beacon* beacon = clientBeacon(Vector(40, 1, 70), TEAM_ATTACKER, false);
    std::vector<std::string> sounds;
    GlobalParameters::instance().set<std::string>("sfx.beacon_pickup", "up.ogg");
    GlobalParameters::instance().set<std::string>("sfx.beacon_drop", "down.ogg");
    GlobalParameters::instance().set<std::string>("sfx.attacker_conquers_base", "won_base.ogg");
    // The rolloff is written behind the name, so one list checks the sounds, their order and their
    // attenuation: "up.ogg 1" fades with distance, "won_base.ogg 0" does not.
    GameLogicClientCommon::services().play_sound = [&](const std::string& sound, const Vector&, float rolloff,
                                                       float) {
        sounds.push_back(sound + " " + std::to_string(int(rolloff)));
    };

    command(game_command::GSC_BEACON_PICKUP, [&](udpeer::BitStream& s) {
        game_command::BeaconPickup p;
        p.tank = tank->getId();
        p.beacon = beacon->getId();
        p.write(s);
    });
    ASSERT_EQ(tank->getCarriedObject(), beacon);
    EXPECT_EQ(beacon->getState(), BS_CARRIED);
    // The pickup's own press is latched: holding on changes nothing.
    PlayerInput input;
    input.pickup_beacon_ = PlayerInput::KS_HELD;
    EXPECT_FALSE(logic->handleInput(&input));
    EXPECT_FALSE(input.accelerate_ || input.decelerate_);
    // Released, the latch clears; pressed again while rolling along the
    // tank's -z (forward), the drive keys follow the roll.
    input.pickup_beacon_ = PlayerInput::KS_UP;
    // The latch clears only when the mode sees the key up, so this call has to come between the
    // held key above and the new presses below.
    logic->handleInput(&input);
    EXPECT_FALSE(tank->isPickupLatched());
    struct Case
    {
        float local_z_speed;
        bool accelerate;
        bool decelerate;
    };
    for (const Case& k : {Case{-3.0f, false, true}, Case{2.0f, true, false}})
    {
        SCOPED_TRACE(k.local_z_speed);
        // The speed is given in the tank's own axes and turned into world axes, so the cases hold
        // whichever way the tank faces.
        tank->getTarget()->setLinearVel(
            tank->getTarget()->getTransform().transformVector(Vector(0, 0, k.local_z_speed)));
        PlayerInput held;
        held.pickup_beacon_ = PlayerInput::KS_PRESSED;
        // Both drive keys start as the opposite of what is expected, so the check cannot pass with
        // the input left untouched. For -3 along the local z, accelerate starts true and
        // decelerate false, and they must come back swapped.
        held.accelerate_ = !k.accelerate;
        held.decelerate_ = !k.decelerate;
        EXPECT_FALSE(logic->handleInput(&held));
        EXPECT_EQ(held.accelerate_, k.accelerate);
        EXPECT_EQ(held.decelerate_, k.decelerate);
    }

    // The record holds the tank's id, 7, and not the beacon's; the client finds the beacon through
    // what the tank carries.
    command(game_command::GSC_BEACON_DROP, [&](udpeer::BitStream& s) { game_command::ObjectId{7}.write(s); });
    EXPECT_EQ(tank->getCarriedObject(), nullptr);
    EXPECT_EQ(beacon->getState(), BS_DROPPED);
    EXPECT_TRUE(tank->isPickupLatched());
    // A conquered base is heard without attenuation.
    logic->onRequestReady();
    command(game_command::GSC_BASE_CONQUERED, [](udpeer::BitStream& s) {
        game_command::BaseConquered c;
        c.stage_index = 2;
        c.write(s);
    });
    EXPECT_EQ(sounds, (std::vector<std::string>{"up.ogg 1", "down.ogg 1", "won_base.ogg 0"}));
    // The local player must let go of the tank before the client and its game state are taken
    // down.
    client_->getLocalPlayer()->setControllable(nullptr);
}

TEST_F(BeaconstrikeClientTest, CommandsNamingObjectsTheClientLacksChangeNothing)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    Beacon* beacon = clientBeacon(Vector(40, 1, 64), TEAM_ATTACKER, false);
    log_.clear();
    command(game_command::GSC_BEACON_PICKUP, [&](udpeer::BitStream& s) {
        game_command::BeaconPickup p;
        // Just the tank is unknown here while the beacon exists, so the unchanged BS_DISPENSED
        // below proves that half a match is not acted on.
        p.tank = 555;
        p.beacon = beacon->getId();
        p.write(s);
    });
    command(game_command::GSC_BEACON_DROP,
            [](udpeer::BitStream& s) { game_command::ObjectId{555}.write(s); });
    command(game_command::GSC_BEACON_EXPLOSION,
            [](udpeer::BitStream& s) { game_command::ObjectId{556}.write(s); });
    command(game_command::GSC_GAME_WON, [](udpeer::BitStream& s) {
        game_command::WinnerTeam w;
        w.team = 7;
        w.write(s);
    });
    EXPECT_TRUE(log_.contains("Received invalid tank/beacon combination")) << log_.text();
    EXPECT_TRUE(log_.contains("Received invalid tank in GameLogicClientBeaconstrike::dropBeacon"));
    EXPECT_TRUE(log_.contains("Ignoring beaconExplosion for invalid beacon 556"));
    EXPECT_TRUE(log_.contains("Ignoring gameWon with invalid team"));
    EXPECT_EQ(beacon->getState(), BS_DISPENSED);
    // A result for a team the mode lacks ends nothing.
    EXPECT_FALSE(logic->isMatchOver());

    // The result is a line of the player's log with no debug class on.
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "-");
    log_.clear();
    command(game_command::GSC_GAME_WON, [](udpeer::BitStream& s) {
        game_command::WinnerTeam w;
        w.team = TEAM_DEFENDER;
        w.write(s);
    });
    EXPECT_EQ(hud_.status.back(), "Defenders has won the match!\n");
    // The whole log is compared, not searched, so the result has to be the single thing written
    // since the clear.
    EXPECT_EQ(log_.text(), "Defenders has won the match!\n");
    EXPECT_TRUE(logic->isMatchOver());
}

// A client connected to a server: its complaints about the server go
// through the peer's bound.
class BeaconstrikeComplaintTest : public BeaconstrikeClientTest
{
protected:
    void SetUp() override
    {
        BeaconstrikeClientTest::SetUp();
        // Replaces the client made by the base SetUp, which is destroyed by the assignment. The
        // base has to run first because its level, hooks and services are used by this client too.
        client_ = connection_.connectClient(hud_, LOCAL, "Me");
    }
    void TearDown() override
    {
        client_.reset();
        BeaconstrikeClientTest::TearDown();
    }

    // Members of the derived class are destroyed before those of the base, so the client, held in
    // the base, must be gone by the end of TearDown; otherwise it would outlast its connection.
    BoundedServerPeer connection_;
};

// The mode's commands that name what the client does not have (tanks,
// beacons, stages, teams) are refused with one complaint each within the
// bound on complaints about the server, and without an assertion.
TEST_F(BeaconstrikeComplaintTest, CommandsTheModeCannotUseAreRefusedWithinTheBound)
{
    ASSERT_NE(loadMode(), nullptr);
    // Each entry holds a name for the trace, the command type, the writer of its payload and the
    // text expected in the log. The records are well formed; what they name is missing from the
    // mode.
    const HostileCommand cases[] = {
        {"a pickup by an unknown tank", game_command::GSC_BEACON_PICKUP,
         [](udpeer::BitStream& s) {
             game_command::BeaconPickup p;
             p.tank = 555;
             p.beacon = 556;
             p.write(s);
         },
         "Received invalid tank/beacon combination"},
        {"a drop by an unknown tank", game_command::GSC_BEACON_DROP,
         [](udpeer::BitStream& s) { game_command::ObjectId{555}.write(s); },
         "Received invalid tank in GameLogicClientBeaconstrike::dropBeacon"},
        {"an explosion of no beacon", game_command::GSC_BEACON_EXPLOSION,
         [](udpeer::BitStream& s) { game_command::ObjectId{556}.write(s); },
         "Ignoring beaconExplosion for invalid beacon 556"},
        {"a connection of unknown beacons", game_command::GSC_BEACON_CONNECTIONS,
         [](udpeer::BitStream& s) {
             game_command::BeaconConnections c;
             c.connections = {{555, 556}};
             c.write(s);
         },
         "Received invalid beacon in GameLogicClientBeaconstrike::beaconConnections"},
        {"an unknown stage conquered", game_command::GSC_BASE_CONQUERED,
         [](udpeer::BitStream& s) {
             game_command::BaseConquered c;
             c.stage_index = 7;
             c.write(s);
         },
         "stage 7 was conquered but doesn't exist on client."},
        {"a game won by an unknown team", game_command::GSC_GAME_WON,
         [](udpeer::BitStream& s) {
             game_command::WinnerTeam w;
             w.team = 7;
             w.write(s);
         },
         "Ignoring gameWon with invalid team"},
    };
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The command is passed as a callable, so the helper does the sending itself and can
        // compare the log with what was sent.
        connection_.expectOneComplaintEach(
            log_, [&] { command(c.type, c.write); }, c.logged);
    }
}

// The server's word that the player's tank is lost leads to the spawn
// selection whatever team the server gave the player: one of no team has no
// stage to look at, which is no fault of the program's.
TEST_F(BeaconstrikeClientTest, ALossWithoutATeamOrStageOfItsOwnSelectsNoSpawnWithoutAnAssertion)
{
    GameLogicClientBeaconstrike* logic = loadMode();
    ASSERT_NE(logic, nullptr);
    // Standard output is captured as well as the log, since an assertion might be reported on
    // either. The capture has to be ended by GetCapturedStdout before the checks.
    testing::internal::CaptureStdout();
    command(game_command::GSC_KILL, [](udpeer::BitStream& s) {
        game_command::Kill k;
        // No player is named as the killer; the loser is LOCAL, which is what takes the client to
        // the spawn selection.
        k.first = udpeer::UNASSIGNED;
        k.second = LOCAL;
        k.kind = 1;
        k.write(s);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Assertion failed"), std::string::npos) << out;
    EXPECT_FALSE(log_.contains("Assertion failed")) << log_.text();
    EXPECT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_SPAWN_SELECTION);
    EXPECT_EQ(logic->getSpawnCameraTransform(1).getTranslation(), Vector(0, 0, 0));
}

} // namespace
