#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "logic/ClientHud.h"
#include "ClientLogicTestSupport.h"
#include "Color.h"
#include "Console.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "PhysicsTestParameters.h"
#include "TankTestSupport.h"
#include "physics/CollisionCategories.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "players/PlayerInput.h"
#include "players/RemotePlayer.h"
#include "replication/PuppetMasterClient.h"
#include "RecordingInputActions.h"
#include "RegisteredFp.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "modes/GameLogicClientCommon.h"
#include "modes/GameLogicClientDeathmatch.h"
#include "modes/GameLogicClientSoccer.h"
#include "models/ReaderWriterOvm.h"
#include "terrain/TerrainDataClient.h"
#include "modes/WaypointManagerClient.h"
#include "app/ClientServices.h"
#include "visuals/TankVisualEffects.h"
#include "bots/WaypointManagerServer.h"
#include "ranking/StatisticsSoccer.h"
#include "modes/GameLogicClientTeamDeathmatch.h"
#include "dyn_class_loading/ClassLoader.h"
#include "ovm/LevelData.h"
#include "network/ServerToClientCommands.h"
#include "rules/GameCommands.h"
#include "rules/PlayerScore.h"
#include "rules/Team.h"
#include "tanks/Tank.h"
#include "network/PacketLogging.h"
#include "udpeer/Peer.h"
#include "terrain/TerrainData.h"
#include "udpeer/BitStream.h"

using namespace client_logic_test;

namespace
{

const udpeer::SystemAddress LOCAL(0x0100007F, 5000);
const udpeer::SystemAddress ALICE(0x0200007F, 5001);
const udpeer::SystemAddress BOB(0x0300007F, 5002);

using Bytes = std::vector<std::uint8_t>;

struct Request
{
    unsigned type;
    Bytes payload;
    bool operator==(const Request& o) const { return type == o.type && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& out, const Request& r)
{
    out << "type " << r.type << ":";
    for (std::uint8_t b : r.payload)
        out << " " << unsigned(b);
    return out;
}

// Every request the logic would send, in order.
std::vector<Request> sent;

template<class Mode>
class Capturing : public Mode
{
protected:
    void sendRequest(std::uint8_t type, const udpeer::BitStream& payload) override
    {
        sent.push_back({type, Bytes(payload.getData(), payload.getData() + payload.getNumberOfBytesUsed())});
    }
};

const dyn_class_loading::ClassRegistrar<GameLogicClient, Capturing<GameLogicClientDeathmatch>>
    dm_registrar("GameLogicClientTestDeathmatch");
const dyn_class_loading::ClassRegistrar<GameLogicClient, Capturing<GameLogicClientTeamDeathmatch>>
    tdm_registrar("GameLogicClientTestTeamDeathmatch");

// Bindings that end with their handles, and key names for a few actions.
class FakeInputActions : public RecordingInputActions
{
public:
    FakeInputActions()
    {
        names = {{"Show Tank Equipment Screen", "F2"},
                 {"Turn left", "A"},
                 {"Turn right", "D"},
                 {"Show Upgrade Screen", "U"},
                 {"Upgrade Weapons", "1"},
                 {"Upgrade Armor", "2"},
                 {"Upgrade Speed", "3"}};
    }
};

// A level of 16 x 16 samples, 4 m apart, with three start positions on a row
// and a start camera.
void writeLevel(const std::string& name)
{
    auto start = [](float x) {
        return "  <Object name=\"start_pos\">\n    <Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" "
               "_22=\"1\" "
               "_32=\"0\" _13=\"0\" _23=\"0\" _33=\"1\" _14=\"" +
               std::to_string(x) +
               "\" _24=\"2\" _34=\"30\" />\n    <Properties><section name=\"logic\"><variable name=\"role\" "
               "value=\"start_pos\" type=\"string\" /></section></Properties>\n  </Object>\n";
    };
    writeFlatClientLevel(
        name, 4.0f, 2.0f,
        "  <Properties>\n"
        "    <section name=\"light\"><variable name=\"ambient\" value=\"0.4\" type=\"float\" /></section>\n"
        "    <section name=\"fog\"><variable name=\"color\" value=\"[255;127.9;0]\" type=\"Vector\" />"
        "<variable name=\"density\" value=\"2\" type=\"float\" />"
        "<variable name=\"offset\" value=\"5\" type=\"float\" /></section>\n  </Properties>\n" +
            start(10.0f) + start(20.0f) + start(30.0f) +
            "  <Object name=\"camera\">\n    <Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"1\" "
            "_32=\"0\" _13=\"0\" _23=\"0\" _33=\"1\" _14=\"7\" _24=\"8\" _34=\"9\" />\n    <Properties>"
            "<section name=\"type\"><variable name=\"type\" value=\"HelperObject\" type=\"string\" "
            "/></section>"
            "<section name=\"logic\"><variable name=\"role\" value=\"start_camera\" type=\"string\" />"
            "</section></Properties>\n  </Object>\n");
}

udpeer::BitStream payloadOf(const std::function<void(udpeer::BitStream&)>& write)
{
    udpeer::BitStream stream;
    write(stream);
    return stream;
}

Bytes addressBytes(const udpeer::SystemAddress& a)
{
    return {std::uint8_t(a.binaryAddress),
            std::uint8_t(a.binaryAddress >> 8),
            std::uint8_t(a.binaryAddress >> 16),
            std::uint8_t(a.binaryAddress >> 24),
            std::uint8_t(a.port),
            std::uint8_t(a.port >> 8)};
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ClientLogicTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        try
        {
            prepare();
        }
        catch (Exception& e)
        {
            FAIL() << e.getMessage();
        }
    }
    void prepare()
    {
        setPhysicsTestParameters();
        GlobalParameters& p = GlobalParameters::instance();
        // The client program loads the server's settings file too: what it
        // gives the client's rules (the spawn selection delay) comes from
        // there, the rest is set below.
        const char* root = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_TRUE(p.loadParameters(std::string(root ? root : ".") + "/config_server.xml"));
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<float>("client.input.mouse_sensitivity_min", 0.5f);
        p.set<float>("client.input.mouse_sensitivity_max", 2.5f);
        p.set<float>("client.input.mouse_sensitivity", 0.25f);
        p.set<float>("client.input.mouse_sensitivity_pitch_factor", 1.0f);
        p.set<std::string>("client.app.player_name", "Me");
        p.set<float>("server.logic.spawn_delay", 3.0f);
        p.set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", false);
        p.set<float>("camera.move_speed", 10.0f);
        p.set<unsigned>("upgrade.cost.weapon1", 3);
        for (const char* section : {"team_deathmatch", "team_tdm_a", "team_tdm_b"})
        {
            p.set<std::string>(std::string(section) + ".name", section);
            p.set<Color>(std::string(section) + ".color", Color(1.0f, 0.5f, 0.0f, 1.0f));
        }
        writeLevel("arena");
        sent.clear();
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        GameLogicClientCommon::services().input_actions = &actions;
        client = std::make_unique<PuppetMasterClient>(nullptr, hud);
        client->getLocalPlayer()->setAddress(LOCAL);
        client->getLocalPlayer()->setName("Me");
    }
    void TearDown() override
    {
        client.reset();
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        InTemporaryFolder::TearDown();
    }

    GameLogicClientCommon* load(const std::string& mode)
    {
        client->loadLevel("arena", mode);
        return dynamic_cast<GameLogicClientCommon*>(client->getGameLogic());
    }
    void addRemote(const udpeer::SystemAddress& address, const std::string& name)
    {
        client->addPlayer(address);
        client->handleStringMessage(network::SMT_PLAYER_NAME, name, address);
    }
    void command(std::uint8_t type, const std::function<void(udpeer::BitStream&)>& write)
    {
        udpeer::BitStream payload = payloadOf(write);
        client->executeCustomCommand(type, payload);
    }
    void assign(const udpeer::SystemAddress& player, std::uint8_t team)
    {
        game_command::TeamAssignment a;
        a.player = player;
        a.team = team;
        command(game_command::GSC_TEAM, [&](udpeer::BitStream& s) { a.write(s); });
    }
    void kill(const udpeer::SystemAddress& killer, const udpeer::SystemAddress& killed, std::uint32_t kind,
              bool assist)
    {
        game_command::Kill k;
        k.first = killer;
        k.second = killed;
        k.kind = kind;
        k.assist = assist;
        command(game_command::GSC_KILL, [&](udpeer::BitStream& s) { k.write(s); });
    }

    RecordingHud hud;
    FakeInputActions actions;
    std::unique_ptr<PuppetMasterClient> client;
};

// How many live scheduler entries have the text in their name.
int scheduledCount(const std::string& name)
{
    std::istringstream tasks(Scheduler::instance().listTasks({}));
    int count = 0;
    for (std::string line; std::getline(tasks, line);)
        if (line.rfind("<defunct>", 0) != 0 && line.find(name) != std::string::npos)
            ++count;
    return count;
}

bool scheduled(const std::string& name) { return scheduledCount(name) > 0; }

bool pingExists() { return Console::instance().findVariable("ping") >= 0; }

// ---- core -----------------------------------------------------------------------

TEST_F(ClientLogicTest, ModesAreCreatedByRegistryNameAndLeaveNothingBehind)
{
    for (const char* mode : {"Deathmatch", "TeamDeathmatch"})
    {
        SCOPED_TRACE(mode);
        // Created and destroyed without a level.
        std::unique_ptr<GameLogicClient> bare(
            dyn_class_loading::ClassLoader<GameLogicClient>::instance().create(
                std::string("GameLogicClient") + mode));
        ASSERT_NE(dynamic_cast<GameLogicClientCommon*>(bare.get()), nullptr);
        EXPECT_TRUE(scheduled("SpectatorCamera::update"));
        EXPECT_EQ(actions.keys.count("Toggle camera control mode"), 1u);
        EXPECT_EQ(actions.keys.count("Free Camera"), 1u);
        bare.reset();
        EXPECT_FALSE(scheduled("SpectatorCamera::update"));
        EXPECT_FALSE(scheduled("GameLogicClientCommon::"));
        EXPECT_TRUE(actions.keys.empty());

        // With a level and the local player: "ping" exists while it lives.
        GameLogicClientCommon* logic = load(mode);
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(logic->getLevelName(), "arena");
        EXPECT_TRUE(pingExists());
        client->reset();
        EXPECT_FALSE(pingExists());
        EXPECT_FALSE(scheduled("GameLogicClientCommon::"));
        EXPECT_TRUE(actions.keys.empty());
    }
}

// The engine switches the pairs of its three kinds, the game's client modes
// those of the kinds they add; together they must keep the steered body and
// the wheels out of what only the server decides.
TEST_F(ClientLogicTest, TheClientWorldSeparatesTheKindsTheServerDecides)
{
    ASSERT_NE(load("Deathmatch"), nullptr);
    const physics::OdeSimulator* simulator = client->getGameState()->getSimulator();
    using namespace physics;
    const struct
    {
        unsigned a, b;
        bool meet;
    } cases[] = {
        {CCC_LOCAL, CCC_STATIC, true},           {CCC_LOCAL, CCC_TERRAIN, true},
        {CCC_LOCAL, CCC_DYNAMIC, false},         {CCC_LOCAL, CCC_PROJECTILE, false},
        {CCC_LOCAL, CCC_WHEEL, false},           {CCC_DYNAMIC, CCC_DYNAMIC, true},
        {CCC_DYNAMIC, CCC_TERRAIN, true},        {CCC_DYNAMIC, CCC_WHEEL, false},
        {CCC_WHEEL, CCC_STATIC, true},           {CCC_WHEEL, CCC_TERRAIN, false},
        {CCC_WHEEL, CCC_WHEEL, false},           {CCC_PROJECTILE, CCC_STATIC, true},
        {CCC_PROJECTILE, CCC_PROJECTILE, false}, {CCC_STATIC, CCC_STATIC, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.meet, (simulator->getCollideBits(c.a) & (1u << c.b)) != 0) << c.a << " and " << c.b;
        EXPECT_EQ(c.meet, (simulator->getCollideBits(c.b) & (1u << c.a)) != 0) << c.b << " and " << c.a;
    }
}

TEST_F(ClientLogicTest, LevelLoadingSetsSceneAndCameraAndRefusesMissingLevels)
{
    std::vector<std::string> scene;
    GameLogicClientCommon::services().set_ambient = [&](float a) {
        scene.push_back("ambient " + std::to_string(a));
    };
    GameLogicClientCommon::services().set_fog = [&](const Vector& c, float offset, float density) {
        scene.push_back("fog " + std::to_string(c.x_) + " " + std::to_string(c.y_) + " " +
                        std::to_string(c.z_) + " " + std::to_string(offset) + " " + std::to_string(density));
    };
    GameLogicClientCommon* logic = load("Deathmatch");
    ASSERT_NE(logic, nullptr);
    // Fog channels are whole numbers of 255ths; the density is in thousandths.
    EXPECT_EQ(scene, (std::vector<std::string>{"ambient 0.400000",
                                               "fog 1.000000 0.498039 0.000000 5.000000 0.002000"}));
    EXPECT_EQ(logic->getCamera().getTranslation(), Vector(7.0f, 8.0f, 9.0f));
    ASSERT_NE(client->getGameState()->getTerrainData(), nullptr);
    EXPECT_EQ(client->getGameState()->getTerrainData()->getResX(), 16u);
    EXPECT_EQ(static_cast<GameLogicClientDeathmatch*>(logic)->getSpawnPositions().size(), 3u);
    // The visuals shade by this level's lightmap, and never read it once the
    // level's logic is gone.
    EXPECT_EQ(getCurrentTerrainData(), client->getGameState()->getTerrainData());
    client.reset();
    EXPECT_EQ(getCurrentTerrainData(), nullptr);
    client = std::make_unique<PuppetMasterClient>(nullptr, hud);
    // A start camera below the ground, and none at all (the origin, below
    // ground at 2): the camera stands just above the terrain from the load on,
    // before any frame has moved it.
    {
        const std::string properties =
            "  <Properties>\n    <section name=\"light\"><variable name=\"ambient\" value=\"0.4\" "
            "type=\"float\" /></section>\n    <section name=\"fog\"><variable name=\"color\" "
            "value=\"[0;0;0]\" "
            "type=\"Vector\" /><variable name=\"density\" value=\"2\" type=\"float\" /><variable "
            "name=\"offset\" value=\"5\" type=\"float\" /></section>\n  </Properties>\n";
        const char* below_camera =
            "  <Object name=\"camera\">\n    <Transform _11=\"1\" _21=\"0\" _31=\"0\" "
            "_12=\"0\" _22=\"1\" _32=\"0\" _13=\"0\" _23=\"0\" _33=\"1\" _14=\"7\" "
            "_24=\"1\" _34=\"9\" />\n    <Properties><section name=\"type\"><variable "
            "name=\"type\" value=\"HelperObject\" type=\"string\" /></section><section "
            "name=\"logic\"><variable name=\"role\" value=\"start_camera\" "
            "type=\"string\" /></section></Properties>\n  </Object>\n";
        const struct
        {
            const char* level;
            std::string body;
            Vector camera;
        } cases[] = {{"sunken", below_camera, Vector(7.0f, 2.18f, 9.0f)},
                     {"bare", "", Vector(0.0f, 2.18f, 0.0f)}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.level);
            writeFlatClientLevel(c.level, 4.0f, 2.0f, properties + c.body);
            client = std::make_unique<PuppetMasterClient>(nullptr, hud);
            client->loadLevel(c.level, "Deathmatch");
            auto* loaded = dynamic_cast<GameLogicClientCommon*>(client->getGameLogic());
            ASSERT_NE(loaded, nullptr);
            const Vector at = loaded->getCamera().getTranslation();
            EXPECT_FLOAT_EQ(at.x_, c.camera.x_);
            EXPECT_FLOAT_EQ(at.y_, c.camera.y_);
            EXPECT_FLOAT_EQ(at.z_, c.camera.z_);
        }
    }
    client = std::make_unique<PuppetMasterClient>(nullptr, hud);

    try
    {
        client->loadLevel("nowhere", "Deathmatch");
        FAIL() << "a missing level loads";
    }
    catch (Exception& e)
    {
        EXPECT_NE(e.getMessage().find("The map \"nowhere\" is not installed."), std::string::npos)
            << e.getMessage();
    }
    // A folder with only the detail map passes the check and fails in the
    // level description.
    std::filesystem::create_directories("data/levels/partial");
    std::filesystem::copy_file("data/levels/arena/detail.png", "data/levels/partial/detail.png");
    try
    {
        client->loadLevel("partial", "Deathmatch");
        FAIL() << "a partial level loads";
    }
    catch (Exception& e)
    {
        EXPECT_EQ(e.getMessage().find("is not installed"), std::string::npos) << e.getMessage();
    }
}

// The level loading shows each level's terrain with the game state's record
// and the level's detail textures, and drops the previous level's view
// before the next one comes.
TEST_F(ClientLogicTest, EachLevelShowsItsTerrainAfterTheLastOneWentAway)
{
    {
        std::ifstream in("data/levels/arena/objects.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find("</level>"), 8,
                     "  <DetailTex0 name=\"grass.png\" grass_density=\"0.2\" />\n</level>\n");
        std::ofstream("data/levels/arena/objects.xml") << text;
    }
    std::vector<std::string> events;
    GameLogicClientCommon::services().show_terrain = [&](const terrain::TerrainDataClient* shown,
                                                         const std::vector<ovm::DetailTexture>& details,
                                                         const std::string& level) {
        EXPECT_EQ(static_cast<const terrain::TerrainData*>(shown), client->getGameState()->getTerrainData());
        events.push_back("show " + level + " " + std::to_string(details.size()));
        const std::string drop = "drop " + std::to_string(events.size());
        return std::shared_ptr<void>(new int(0), [&events, drop](void* view) {
            delete static_cast<int*>(view);
            events.push_back(drop);
        });
    };
    load("Deathmatch");
    load("Deathmatch");
    client.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"show arena 1", "drop 1", "show arena 1", "drop 3"}));
}

// Each level shows the sky its description names, the last level's sky gone
// first; a level whose sky cannot be shown says so in the log and plays on
// without one.
TEST_F(ClientLogicTest, EachLevelShowsItsSkyAndAFailedSkyCostsOnlyTheSky)
{
    std::vector<std::string> events;
    GameLogicClientCommon::services().show_sky = [&events](const std::string& model) {
        if (model == "missing_sky")
            throw Exception("ReaderWriterOvm::loadModel:data/models/missing_sky.ovm holds no model.");
        events.push_back("show " + model);
        const std::string drop = "drop " + model;
        return std::shared_ptr<void>(new int(0), [&events, drop](void* view) {
            delete static_cast<int*>(view);
            events.push_back(drop);
        });
    };
    auto withSky = [](const std::string& model) {
        std::ifstream in("data/levels/arena/objects.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::size_t at = text.find("<Properties>") + std::string("<Properties>").size();
        text.insert(at, model.empty() ? std::string()
                                      : "<section name=\"skydome\"><variable name=\"model\" value=\"" +
                                            model + "\" type=\"string\" /></section>");
        std::ofstream("data/levels/arena/objects.xml") << text;
    };
    struct Case
    {
        const char* model;
        std::vector<std::string> events;
        const char* error;
    };
    const Case cases[] = {
        {"blue_sky", {"show blue_sky"}, nullptr},
        {"grey_sky", {"drop blue_sky", "show grey_sky"}, nullptr},
        {"missing_sky",
         {"drop grey_sky"},
         "Failed to load sky dome: ReaderWriterOvm::loadModel:data/models/missing_sky.ovm"},
        {"", {}, "Failed to load sky dome: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        writeLevel("arena");
        withSky(c.model);
        events.clear();
        LogCapture log;
        GameLogicClientCommon* logic = load("Deathmatch");
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(log.contains("Failed to load sky dome: "), c.error != nullptr) << log.text();
        if (c.error)
        {
            EXPECT_TRUE(log.contains(c.error)) << log.text();
        }
        // The rest of the level is there all the same.
        EXPECT_NE(client->getGameState()->getTerrainData(), nullptr);
        EXPECT_EQ(logic->getCamera().getTranslation(), Vector(7.0f, 8.0f, 9.0f));
    }
    withSky("blue_sky");
    load("Deathmatch");
    events.clear();
    client.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"drop blue_sky"}));
}

TEST_F(ClientLogicTest, TimeLeftCountsDownWithoutGoingNegative)
{
    GameLogicClientCommon* logic = load("Deathmatch");
    logic->getScore().setTimeLeft(0.05f);
    Scheduler::instance().update(0.1f);
    EXPECT_EQ(logic->getScore().getTimeLeft(), 0.0f);
}

// Frames slower than the game's clock allows advance the game by less than
// they took; the match's clock, which the server keeps on the wall clock,
// still loses the whole time.
TEST_F(ClientLogicTest, TimeLeftCountsTheWallClockThroughSlowFrames)
{
    GameLogicClientCommon* logic = load("Deathmatch");
    logic->getScore().setTimeLeft(60.0f);
    for (int frame = 0; frame < 20; ++frame)
        Scheduler::instance().update(0.05f, 0.5f);
    EXPECT_NEAR(logic->getScore().getTimeLeft(), 50.0f, 0.05f);
}

// ---- requests -----------------------------------------------------------------

TEST_F(ClientLogicTest, RequestPayloadsFollowTheWireTable)
{
    GameLogicClientCommon* logic = load("TestTeamDeathmatch");
    ASSERT_NE(logic, nullptr);
    logic->getScore().getPlayerScore(LOCAL)->setUpgradePoints(5);
    const Bytes local = addressBytes(LOCAL);
    struct Case
    {
        const char* what;
        std::function<void()> call;
        std::vector<Request> expected;
    };
    const Case cases[] = {
        {"team 1", [&] { logic->sendTeamChangeRequest(1); }, {{0, concat(local, {1})}}},
        {"no team", [&] { logic->sendTeamChangeRequest(255); }, {{0, concat(local, {255})}}},
        {"team 7 of 2", [&] { logic->sendTeamChangeRequest(7); }, {}},
        {"team 2 of 2", [&] { logic->sendTeamChangeRequest(2); }, {}},
        {"upgrade weapon", [&] { logic->requestUpgrade(0); }, {{1, concat(local, {0})}}},
        {"upgrade armor, no cost known", [&] { logic->requestUpgrade(1); }, {}},
        {"upgrade category 3", [&] { logic->requestUpgrade(3); }, {}},
        {"respawn at 2", [&] { logic->sendRespawnRequest(2); }, {{2, concat(local, {2})}}},
        {"equipment",
         [&] {
             logic->sendEquipment({1, 2, 0, 2});
         },
         {{4, concat(local, {1, 2, 0, 2})}}},
        {"equipment of three",
         [&] {
             logic->sendEquipment({1, 2, 0});
         },
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sent.clear();
        c.call();
        EXPECT_EQ(sent, c.expected);
    }
}

TEST_F(ClientLogicTest, TeamMessagesAreFloodLimitedAndDecay)
{
    GameLogicClientCommon* logic = load("TestTeamDeathmatch");
    // Without a tank nothing is sent, and nothing is counted.
    logic->sendTeamMessage(0);
    EXPECT_TRUE(sent.empty());

    // The flood counter counts what was sent; a tank is what allows sending,
    // so the test counts on the local player's counter directly through the
    // chat's own rule: four messages, then the block.
    LocalPlayer* local = client->getLocalPlayer();
    for (int i = 0; i < 4; ++i)
        local->addMessage();
    logic->sendTeamMessage(1);
    EXPECT_TRUE(sent.empty());
    ASSERT_FALSE(hud.chat.empty());
    EXPECT_EQ(hud.chat.back(), "Blocked due to flooding.");
    // The decay task takes one off every 4 s.
    Scheduler::instance().update(4.0f);
    EXPECT_TRUE(local->mayPost());
    local->addMessage();
    EXPECT_FALSE(local->mayPost());
}

// ---- the server's commands ---------------------------------------------------------

TEST_F(ClientLogicTest, ScoreLatencyAndTextCommandsChangeTheScoreAndHud)
{
    GameLogicClientCommon* logic = load("TeamDeathmatch");
    addRemote(ALICE, "Alice");
    Score& score = logic->getScore();

    game_command::ScoreLine line;
    line.player = ALICE;
    line.fields = {std::uint16_t(-3), 1, 2, 3, 4, 5, 6, 7};
    line.team_scores = {10, 20};
    line.time_left = 99.0f;
    command(game_command::GSC_SCORE, [&](udpeer::BitStream& s) { line.write(s); });
    const PlayerScore* alice = score.getPlayerScore(ALICE);
    EXPECT_EQ(alice->getScore(), -3);
    EXPECT_EQ(alice->getDeaths(), 2);
    EXPECT_EQ(alice->getUpgradePoints(), 7);
    EXPECT_EQ(score.getTeamScore(1)->getScore(), 20);
    EXPECT_FLOAT_EQ(score.getTimeLeft(), 99.0f);

    // Without a player block the team scores and the time still change.
    line.player = udpeer::UNASSIGNED;
    line.team_scores = {11, 21};
    line.time_left = 50.0f;
    command(game_command::GSC_SCORE, [&](udpeer::BitStream& s) { line.write(s); });
    EXPECT_EQ(score.getTeamScore(0)->getScore(), 11);
    EXPECT_FLOAT_EQ(score.getTimeLeft(), 50.0f);

    // For an unknown player the rest is ignored.
    line.player = BOB;
    line.team_scores = {99, 99};
    command(game_command::GSC_SCORE, [&](udpeer::BitStream& s) { line.write(s); });
    EXPECT_EQ(score.getTeamScore(0)->getScore(), 11);

    game_command::Latencies latencies;
    latencies.entries = {{ALICE, 0.25f}, {BOB, 1.0f}, {LOCAL, -0.5f}};
    command(game_command::GSC_LATENCIES, [&](udpeer::BitStream& s) { latencies.write(s); });
    EXPECT_FLOAT_EQ(client->getRemotePlayer(ALICE)->getNetworkDelay(), 0.25f);
    EXPECT_FLOAT_EQ(client->getLocalPlayer()->getNetworkDelay(), 0.0f);

    game_command::Text text;
    text.text = "Hello";
    command(game_command::GSC_TEXT, [&](udpeer::BitStream& s) { text.write(s); });
    EXPECT_EQ(hud.messages.back(), "Hello");

    // A cut-short command changes nothing.
    udpeer::BitStream cut = payloadOf([&](udpeer::BitStream& s) { s.write(std::uint32_t(1)); });
    client->executeCustomCommand(game_command::GSC_SCORE, cut);
    EXPECT_FLOAT_EQ(score.getTimeLeft(), 50.0f);
}

// The message of what earned the local player upgrade points (a kill, a
// goal) ends with how many; falling or unchanged points and another player's
// points add nothing, and the upgrade help that follows stays as it is.
TEST_F(ClientLogicTest, GrowingUpgradePointsAreAppendedToTheLastMessage)
{
    GameLogicClientCommon* logic = load("Deathmatch");
    addRemote(ALICE, "Alice");
    const struct
    {
        const char* what;
        udpeer::SystemAddress player;
        std::uint16_t points;
        std::vector<std::string> after;
    } cases[] = {
        {"two points", LOCAL, 2, {"Me [kill] Alice (+2 UP)"}},
        {"the same points", LOCAL, 2, {"Me [kill] Alice"}},
        {"spent points", LOCAL, 0, {"Me [kill] Alice"}},
        {"another player's points", ALICE, 5, {"Me [kill] Alice"}},
        // 3 points make the first upgrade: its help follows the line.
        {"points that make an upgrade",
         LOCAL,
         3,
         {"Me [kill] Alice (+3 UP)", "Upgrade available!", "Press 'U' to display the upgrade screen,",
          "or press '1', '2' or '3' to upgrade directly."}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        hud.messages = {"Me [kill] Alice"};
        game_command::ScoreLine line;
        line.player = c.player;
        line.fields = {0, 0, 0, 0, 0, 0, 0, c.points};
        line.team_scores.assign(logic->getScore().getNumTeams(), 0);
        line.time_left = 60.0f;
        command(game_command::GSC_SCORE, [&](udpeer::BitStream& s) { line.write(s); });
        EXPECT_EQ(hud.messages, c.after);
    }
}

TEST_F(ClientLogicTest, UpgradesOutOfRangeAndTeamsTheModeLacksAreIgnored)
{
    GameLogicClientCommon* logic = load("TeamDeathmatch");
    addRemote(ALICE, "Alice");
    // The client takes only the levels its upgrade file has.
    const char* root = std::getenv("OMBREL_SOURCE_DIR");
    std::filesystem::create_directories(std::filesystem::path(UPGRADES_FILE).parent_path());
    std::filesystem::copy_file(std::string(root ? root : ".") + "/" + UPGRADES_FILE, UPGRADES_FILE);
    game_command::UpgradeLevel upgrade;
    upgrade.player = ALICE;
    upgrade.upgrade_points = 4;
    upgrade.category = 200;
    upgrade.level = 1;
    command(game_command::GSC_UPGRADE_LEVEL, [&](udpeer::BitStream& s) { upgrade.write(s); });
    EXPECT_EQ(logic->getScore().getPlayerScore(ALICE)->getUpgradePoints(), 0);

    upgrade.category = 2;
    upgrade.level = 2;
    command(game_command::GSC_UPGRADE_LEVEL, [&](udpeer::BitStream& s) { upgrade.write(s); });
    EXPECT_EQ(logic->getScore().getPlayerScore(ALICE)->getUpgradeLevel(2), 2);
    EXPECT_EQ(logic->getScore().getPlayerScore(ALICE)->getUpgradePoints(), 4);
    upgrade.upgrade_points = 1;
    for (const std::uint8_t beyond : {4, 255})
    {
        upgrade.level = beyond;
        command(game_command::GSC_UPGRADE_LEVEL, [&](udpeer::BitStream& s) { upgrade.write(s); });
        EXPECT_EQ(logic->getScore().getPlayerScore(ALICE)->getUpgradeLevel(2), 2);
        EXPECT_EQ(logic->getScore().getPlayerScore(ALICE)->getUpgradePoints(), 4);
    }
    upgrade.level = 3;
    command(game_command::GSC_UPGRADE_LEVEL, [&](udpeer::BitStream& s) { upgrade.write(s); });
    EXPECT_EQ(logic->getScore().getPlayerScore(ALICE)->getUpgradeLevel(2), 3);

    assign(ALICE, 1);
    EXPECT_EQ(logic->getScore().getTeamId(ALICE), 1);
    assign(ALICE, 2);
    EXPECT_EQ(logic->getScore().getTeamId(ALICE), 1);
    assign(ALICE, 255);
    EXPECT_EQ(logic->getScore().getTeamId(ALICE), 255);
}

// The client takes the equipment the server names whenever its equipment
// file has the sections, also choices past those a player may pick (soccer
// fits every tank with such choices of its own); only a choice the file
// lacks is refused, with the player's equipment kept as it was.
TEST_F(ClientLogicTest, EquipmentIsTakenWhenTheEquipmentFileHasItsSections)
{
    using namespace tank_test;
    GameLogicClientCommon* logic = load("TeamDeathmatch");
    addRemote(ALICE, "Alice");
    writeText(EQUIPMENT_FILE,
              parameterFile(superSection("primary_weapon3", "") + superSection("secondary_weapon3", "") +
                            superSection("first_skill1", "") + superSection("second_skill2", "")));
    auto send = [&](std::array<std::uint8_t, NUM_EQUIPMENT_SLOTS> choices) {
        game_command::Equipment equipment;
        equipment.player = ALICE;
        equipment.choices = choices;
        command(game_command::GSC_EQUIPMENT, [&](udpeer::BitStream& s) { equipment.write(s); });
    };
    auto fitted = [&] {
        std::array<std::uint8_t, NUM_EQUIPMENT_SLOTS> choices{};
        for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
            choices[slot] = logic->getScore().getPlayerScore(ALICE)->getEquipment(slot);
        return choices;
    };
    LogCapture log;
    send({3, 3, 1, 2});
    EXPECT_EQ(fitted(), (std::array<std::uint8_t, NUM_EQUIPMENT_SLOTS>{3, 3, 1, 2})) << log.text();
    EXPECT_FALSE(log.contains("Ignoring equipment")) << log.text();

    send({3, 3, 1, 7});
    EXPECT_EQ(fitted(), (std::array<std::uint8_t, NUM_EQUIPMENT_SLOTS>{3, 3, 1, 2}));
    EXPECT_TRUE(log.contains("Ignoring equipment of " + ALICE.toString() +
                             ": the equipment file lacks second_skill7"))
        << log.text();
}

// A client connected to a server: its complaints about the server go
// through the peer's bound, on a clock of the test's.
class ClientLogicComplaintTest : public ClientLogicTest
{
protected:
    void SetUp() override
    {
        ClientLogicTest::SetUp();
        client = connection.connectClient(hud, LOCAL, "Me");
    }
    void TearDown() override
    {
        client.reset();
        ClientLogicTest::TearDown();
    }

    BoundedServerPeer connection;
};

// The server's game-mode commands that the client cannot use are logged
// once per interval of the bound on complaints about the server; the rest
// are counted and summed up in one line when the interval ends.
TEST_F(ClientLogicComplaintTest, CommandsTheClientCannotUseAreLoggedOncePerIntervalWithACount)
{
    load("TeamDeathmatch");
    game_command::Equipment equipment;
    equipment.player = ALICE;
    game_command::TeamMessage message;
    message.sender = ALICE;
    const HostileCommand cases[] = {
        {"unknown type", 42, [](udpeer::BitStream&) {}, "Unknown game logic command type: 42\n"},
        {"a score cut short", game_command::GSC_SCORE, [](udpeer::BitStream& s) { s.write(std::uint8_t(1)); },
         "Dropping game logic command " + std::to_string(game_command::GSC_SCORE) + ": "},
        {"equipment of an unknown player", game_command::GSC_EQUIPMENT,
         [&](udpeer::BitStream& s) { equipment.write(s); },
         "Received equipment for nonexisting player " + ALICE.toString()},
        {"team message of an unknown player", game_command::GSC_TEAM_MESSAGE,
         [&](udpeer::BitStream& s) { message.write(s); }, "Received Team Message from unknown player"},
    };
    LogCapture log;
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        connection.expectOneComplaintEach(
            log, [&] { command(c.type, c.write); }, c.logged);
    }
}

// What the client cannot use of the server's game-mode commands (a kill
// without a victim or of the killer himself, players it does not know, a
// team assignment of an unknown player, an upgrade to the level the player
// has) is refused with one complaint within the bound: no assertion, and no
// second warning from what the handler would have called.
TEST_F(ClientLogicComplaintTest, HostileCommandsAreRefusedWithOneBoundedComplaintEach)
{
    load("TestTeamDeathmatch");
    addRemote(ALICE, "Alice");
    assign(LOCAL, 0);
    assign(ALICE, 1);
    const udpeer::SystemAddress stranger(0x0900007F, 9);
    const udpeer::SystemAddress other_stranger(0x0A00007F, 10);
    auto killOf = [](udpeer::SystemAddress killer, udpeer::SystemAddress killed) {
        return [=](udpeer::BitStream& s) {
            game_command::Kill k;
            k.first = killer;
            k.second = killed;
            k.kind = 2;
            k.write(s);
        };
    };
    game_command::TeamAssignment unknown_team_member;
    unknown_team_member.player = stranger;
    unknown_team_member.team = 0;
    game_command::UpgradeLevel same_level;
    same_level.player = ALICE;
    same_level.upgrade_points = 9;
    same_level.category = UC_ARMOR;
    same_level.level = 0;
    const HostileCommand cases[] = {
        {"a kill without a victim", game_command::GSC_KILL, killOf(ALICE, udpeer::UNASSIGNED),
         "Ignoring a kill without a victim"},
        {"a player killing himself", game_command::GSC_KILL, killOf(ALICE, ALICE), "killer == killed"},
        {"neither player known", game_command::GSC_KILL, killOf(stranger, other_stranger),
         "Killed player " + other_stranger.toString() + " is unknown"},
        {"the player killing an unknown one", game_command::GSC_KILL, killOf(LOCAL, stranger),
         "Killed unknown player " + stranger.toString()},
        {"an unknown killer of the player", game_command::GSC_KILL, killOf(stranger, LOCAL),
         "Killed by unknown player " + stranger.toString()},
        {"an unknown killer of another", game_command::GSC_KILL, killOf(stranger, ALICE),
         "Alice has been killed by unknown player " + stranger.toString()},
        {"a team assignment of an unknown player", game_command::GSC_TEAM,
         [&](udpeer::BitStream& s) { unknown_team_member.write(s); },
         "Ignoring teamAssignment for unknown player " + stranger.toString()},
        {"an upgrade to the level the player has", game_command::GSC_UPGRADE_LEVEL,
         [&](udpeer::BitStream& s) { same_level.write(s); }, "Ignoring upgrade of " + ALICE.toString()},
    };
    LogCapture log;
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        hud.messages.clear();
        connection.expectOneComplaintEach(
            log, [&] { command(c.type, c.write); }, c.logged);
        EXPECT_TRUE(hud.messages.empty());
    }
    // The refusals changed nothing.
    GameLogicClientCommon* logic = dynamic_cast<GameLogicClientCommon*>(client->getGameLogic());
    EXPECT_EQ(logic->getScore().getPlayerScore(ALICE)->getUpgradePoints(), 0);
    EXPECT_EQ(logic->getScore().getPlayerScore(stranger), nullptr);
}

// Every notice of the local tank's loss blocks respawn requests for a second
// and starts the countdown (and, where the mode lets the player choose, the
// move to the spawn selection): a backlog of notices puts the pending events
// off instead of adding one each, so that the scheduler holds as many
// entries after a thousand notices as after one.
TEST_F(ClientLogicTest, RepeatedLossNoticesKeepOnePendingEventEach)
{
    for (const bool spawn_selection : {false, true})
    {
        SCOPED_TRACE(spawn_selection ? "spawn selection" : "no spawn selection");
        GlobalParameters::instance().set<bool>("server.logic_deathmatch.allow_spawn_stage_selection",
                                               spawn_selection);
        GameLogicClientCommon* logic = load("TestDeathmatch");
        assign(LOCAL, 0);
        const udpeer::SystemAddress stranger(0x0900007F, 9);
        auto entries = [] {
            const std::string list = Scheduler::instance().listTasks({});
            return std::count(list.begin(), list.end(), '\n');
        };
        kill(stranger, LOCAL, 2, false);
        const auto after_one = entries();
        for (int i = 0; i < 1000; ++i)
            kill(stranger, LOCAL, 2, false);
        EXPECT_EQ(entries(), after_one) << Scheduler::instance().listTasks({});
        EXPECT_EQ(scheduledCount("unblockRespawnRequests"), 1);
        EXPECT_EQ(scheduledCount("handleRespawnCounter"), 1);
        EXPECT_EQ(scheduledCount("changeToSpawnSelectionCam"), spawn_selection ? 1 : 0);
        // The block ends a second after the last notice.
        Scheduler::instance().update(0.5f);
        kill(stranger, LOCAL, 2, false);
        Scheduler::instance().update(0.6f);
        EXPECT_TRUE(logic->areRespawnRequestsBlocked());
        Scheduler::instance().update(0.5f);
        EXPECT_FALSE(logic->areRespawnRequestsBlocked());
    }
}

TEST_F(ClientLogicTest, KillMessagesByKindAndPlayers)
{
    GameLogicClientCommon* logic = load("TestTeamDeathmatch");
    addRemote(ALICE, "Alice");
    addRemote(BOB, "Bob");
    assign(LOCAL, 0);
    assign(ALICE, 0);
    assign(BOB, 1);
    struct Case
    {
        udpeer::SystemAddress killer, killed;
        std::uint32_t kind;
        bool assist;
        const char* message;
    };
    const Case cases[] = {
        {ALICE, BOB, 2, false, "Alice (SC) Bob"},
        {ALICE, BOB, 12, false, "Alice (Explosion) Bob"},
        {ALICE, BOB, 1, false, "Alice Bob"},
        {udpeer::UNASSIGNED, BOB, 11, false, "Bob committed suicide (Collision) "},
        {LOCAL, BOB, 6, true, "Kill assist for Bob"},
        {LOCAL, ALICE, 8, false, "Me (MG) Alice\nYou just killed your own teammate!"},
        {BOB, LOCAL, 7, false, "Bob (Missile) Me"},
        {udpeer::UNASSIGNED, LOCAL, 3, false, "You committed suicide (AP) "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        hud.messages.clear();
        kill(c.killer, c.killed, c.kind, c.assist);
        ASSERT_EQ(hud.messages.size(), 1u);
        EXPECT_EQ(hud.messages[0], c.message);
    }
    // Unknown players are only logged.
    hud.messages.clear();
    kill(ALICE, udpeer::SystemAddress(0x0900007F, 9), 2, false);
    kill(ALICE, ALICE, 2, false);
    EXPECT_TRUE(hud.messages.empty());
    (void)logic;
}

// Going to watch (or to the other team) takes the tank away as a death
// without killer: the player hears of the new team, not of a suicide. A
// death without killer after that answer is a suicide again.
TEST_F(ClientLogicTest, LeavingATeamIsNotAnnouncedAsASuicide)
{
    GameLogicClientCommon* logic = load("TestTeamDeathmatch");
    assign(LOCAL, 0);
    for (const std::uint8_t team : {std::uint8_t(255), std::uint8_t(1)})
    {
        SCOPED_TRACE(int(team));
        hud.messages.clear();
        logic->sendTeamChangeRequest(team);
        kill(udpeer::UNASSIGNED, LOCAL, 1, false);
        assign(LOCAL, team);
        ASSERT_EQ(hud.messages.size(), 1u);
        EXPECT_EQ(hud.messages[0].find("You have been assigned to"), 0u) << hud.messages[0];

        hud.messages.clear();
        kill(udpeer::UNASSIGNED, LOCAL, 1, false);
        EXPECT_EQ(hud.messages, (std::vector<std::string>{"You committed suicide "}));
    }
}

// ---- respawn, camera and spawns ------------------------------------------------------

TEST_F(ClientLogicTest, RespawnCountdownTimeline)
{
    GameLogicClientCommon* logic = load("TestDeathmatch");
    addRemote(ALICE, "Alice");
    assign(LOCAL, 0); // joins: a first respawn request for spawn 0
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Request{2, concat(addressBytes(LOCAL), {0})}));
    sent.clear();
    hud.status.clear();

    kill(ALICE, LOCAL, 2, false);
    EXPECT_TRUE(logic->areRespawnRequestsBlocked());
    const std::string hint = " or 'F2' to show the equipment menu.";
    EXPECT_EQ(logic->getRespawnSeconds(), 4);
    // Fire during the first second after the loss sends nothing.
    PlayerInput fire;
    fire.fire_cannon_ = PlayerInput::KS_PRESSED;
    logic->handleInput(&fire);
    EXPECT_TRUE(sent.empty());

    std::vector<std::string> timeline;
    for (int second = 0; second < 5; ++second)
    {
        hud.status.clear();
        Scheduler::instance().update(1.0f);
        for (const std::string& line : hud.status)
            timeline.push_back(line);
    }
    EXPECT_EQ(timeline, (std::vector<std::string>{"Press fire to respawn in 3 seconds" + hint,
                                                  "Press fire to respawn in 2 seconds" + hint,
                                                  "Press fire to respawn in 1 second" + hint,
                                                  "Press fire to respawn" + hint}));
    EXPECT_FALSE(scheduled("GameLogicClientCommon::handleRespawnCounter"));

    // Now fire asks once per press; holding it asks no more.
    logic->handleInput(&fire);
    PlayerInput held;
    held.fire_cannon_ = PlayerInput::KS_HELD;
    logic->handleInput(&held);
    logic->handleInput(&held);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Request{2, concat(addressBytes(LOCAL), {0})}));
    EXPECT_EQ(hud.status.back(), "Respawning.... ");
    EXPECT_TRUE(logic->isRespawnRequested());

    // After the match's end fire asks for nothing ever again.
    sent.clear();
    game_command::WinnerPlayer result;
    result.winner = ALICE;
    command(game_command::GSC_MATCH_RESULT, [&](udpeer::BitStream& s) { result.write(s); });
    EXPECT_EQ(hud.status.back(), "Alice has won the match!");
    Scheduler::instance().update(2.0f);
    logic->handleInput(&fire);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ClientLogicTest, ASecondLossRunsOneCountdownOnly)
{
    GameLogicClientCommon* logic = load("TestDeathmatch");
    addRemote(ALICE, "Alice");
    assign(LOCAL, 0);
    kill(ALICE, LOCAL, 2, false);
    Scheduler::instance().update(1.5f);
    kill(ALICE, LOCAL, 2, false);
    EXPECT_EQ(scheduledCount("handleRespawnCounter"), 1) << Scheduler::instance().listTasks({});
    for (int i = 0; i < 6; ++i)
        Scheduler::instance().update(1.0f);
    EXPECT_FALSE(scheduled("handleRespawnCounter"));
    (void)logic;
}

TEST_F(ClientLogicTest, TheSpawnSelectionHintIsASentenceOfItsOwn)
{
    GameLogicClientCommon* logic = load("TestDeathmatch");
    addRemote(ALICE, "Alice");
    assign(LOCAL, 0);
    kill(ALICE, LOCAL, 2, false);
    logic->setControlMode(GameLogicClientCommon::CM_SPAWN_SELECTION, false);
    hud.status.clear();
    Scheduler::instance().update(1.0f);
    ASSERT_FALSE(hud.status.empty());
    EXPECT_EQ(hud.status.back(), "Press fire to respawn in 3 seconds or 'F2' to show the equipment menu. "
                                 "Use 'A' and 'D' to select spawning site.");
}

TEST_F(ClientLogicTest, SpawnSelectionCyclesThroughTheStartPositions)
{
    auto* logic = dynamic_cast<GameLogicClientDeathmatch*>(load("Deathmatch"));
    ASSERT_NE(logic, nullptr);
    struct Step
    {
        int step;
        int index;
        float x;
    };
    // Three positions at x 10, 20, 30.
    const Step steps[] = {{0, 0, 10.0f},  {1, 1, 20.0f}, {1, 2, 30.0f}, {1, 0, 10.0f},
                          {-1, 2, 30.0f}, {0, 2, 30.0f}, {-1, 1, 20.0f}};
    for (const Step& s : steps)
    {
        const Matrix m = logic->getSpawnCameraTransform(s.step);
        EXPECT_EQ(logic->getSelectedSpawn(), s.index) << "step " << s.step;
        EXPECT_FLOAT_EQ(m.getTranslation().x_, s.x);
    }
}

TEST_F(ClientLogicTest, TeamDeathmatchResultsAndAssignmentMessages)
{
    GameLogicClientCommon* logic = load("TestTeamDeathmatch");
    addRemote(ALICE, "Alice");
    assign(ALICE, 1); // the local player is not ready yet: no message about others
    EXPECT_TRUE(hud.messages.empty());
    assign(LOCAL, 0);
    EXPECT_EQ(hud.messages.back(), "You have been assigned to team_tdm_a.");
    EXPECT_EQ(sent.size(), 1u);

    struct Case
    {
        std::uint8_t winner;
        const char* text;
    };
    // One result per match: each case plays a match of its own, and a second
    // result of an ended match changes nothing.
    for (const Case& c : {Case{255, "Round draw."}, Case{0, "Congratulations! You are the winner!"},
                          Case{1, "You have lost the match."}})
    {
        if (logic->isMatchOver())
        {
            logic = load("TestTeamDeathmatch");
            assign(LOCAL, 0);
        }
        game_command::WinnerTeam result;
        result.team = c.winner;
        command(game_command::GSC_MATCH_RESULT, [&](udpeer::BitStream& s) { result.write(s); });
        EXPECT_EQ(hud.status.back(), c.text);
        result.team = c.winner == 0 ? 1 : 0;
        command(game_command::GSC_MATCH_RESULT, [&](udpeer::BitStream& s) { result.write(s); });
        EXPECT_EQ(hud.status.back(), c.text);
    }
    EXPECT_TRUE(logic->isMatchOver());
    assign(LOCAL, 255);
    EXPECT_EQ(hud.messages.back(), "You have been assigned to no team.");
    EXPECT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_CAMERA);
}

// The player's log keeps how the match ended with no debug class switched
// on; a winner's name, which the server sends, stays on the one line.
TEST_F(ClientLogicTest, TheMatchResultIsALineOfTheLogWhateverDebugClassesAreOn)
{
    load("TestDeathmatch");
    addRemote(ALICE, "Alice\nERROR forged");
    LogCapture log;
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "-");
    game_command::WinnerPlayer result;
    result.winner = ALICE;
    command(game_command::GSC_MATCH_RESULT, [&](udpeer::BitStream& s) { result.write(s); });
    EXPECT_EQ(log.text(), "Alice\\x0aERROR forged has won the match!\n");
    EXPECT_EQ(hud.status.back(), "Alice\nERROR forged has won the match!");
}

TEST_F(ClientLogicTest, CameraControlToggleAndSpectatorFireDoesNotRespawn)
{
    GameLogicClientCommon* logic = load("TestDeathmatch");
    EXPECT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_CAMERA);
    // A spectator's fire moves the camera's tracking; no request.
    PlayerInput fire;
    fire.fire_cannon_ = PlayerInput::KS_PRESSED;
    EXPECT_TRUE(logic->handleInput(&fire));
    EXPECT_TRUE(sent.empty());
    actions.press("Toggle camera control mode");
    EXPECT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_TANK);
    EXPECT_EQ(hud.messages.back(), "Controlling tank.");
    PlayerInput drive;
    drive.accelerate_ = true;
    EXPECT_FALSE(logic->handleInput(&drive));
    actions.press("Toggle camera control mode");
    EXPECT_EQ(hud.messages.back(), "Controlling camera.");
    EXPECT_TRUE(logic->handleInput(&drive));
}

// However far the mouse goes up or down, the free camera stops short of
// straight up or down and never turns the world over.
TEST_F(ClientLogicTest, TheFreeCameraNeverLooksPastStraightUpOrDown)
{
    GameLogicClientCommon* logic = load("TestDeathmatch");
    ASSERT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_CAMERA);
    logic->getCamera().setMode(SpectatorCamera::SCM_FREE, false);
    // Positive pitch looks down; the second axis turns the other way.
    for (const float axis : {-20.0f, 20.0f})
    {
        SCOPED_TRACE(axis);
        PlayerInput look;
        look.axis2_ = axis;
        float lowest_up = 1.0f;
        for (int frame = 0; frame < 100; ++frame)
        {
            // The mouse keeps moving: every input record the client sends
            // carries it.
            EXPECT_TRUE(logic->handleInput(&look));
            Scheduler::instance().update(0.02f);
            lowest_up = std::min(lowest_up, logic->getCameraTransform().getY().y_);
        }
        // Upright all the way, and at the end nearly along the vertical.
        EXPECT_GT(lowest_up, 0.0f);
        const Vector forward = -logic->getCameraTransform().getZ();
        EXPECT_GT(std::abs(forward.y_), 0.99f);
        EXPECT_EQ(forward.y_ < 0.0f, axis < 0.0f);
    }
}

// ---- collision callbacks -----------------------------------------------------------

class ClientCollisionTest : public ClientLogicTest
{
protected:
    void SetUp() override
    {
        ClientLogicTest::SetUp();
        using namespace tank_test;
        setGlobalParameters();
        writeText("data/models/crate.xml", rigidBody(false, box("crate", Vector(1, 1, 1), 10.0f)));
        writeText("data/models/wall.xml", rigidBody(true, box("wall", Vector(4, 4, 1), 1.0f)));
        writeText("data/models/pit.xml", rigidBody(true, box("void", Vector(4, 4, 1), 1.0f)));
        writeText("data/models/shot.xml",
                  rigidBody(false, box("s_projectile", Vector(0.1f, 0.1f, 0.1f), 1.0f)));
        writeText("data/models/testtank.xml", tankModel());
        writeText("data/config/tanks.xml",
                  parameterFile(section(defaultTankValues()) +
                                superSection("testtank", variable("delta_max_speed", "float", "2"))));
        GlobalParameters::instance().set<std::string>("sfx.collision_tank", "tank_crash.wav");
        GlobalParameters::instance().set<std::string>("sfx.collision_non_tank", "crash.wav");
        GameLogicClientCommon::services().play_sound = [this](const std::string& name, const Vector&, float,
                                                              float gain) {
            reactions.push_back(name + " " + std::to_string(gain));
        };
        GameLogicClientCommon::services().create_effect = [this](const std::string& name, const Vector&,
                                                                 const Vector&, float gain) {
            reactions.push_back(name + " " + std::to_string(gain));
        };
        try
        {
            logic = load("Deathmatch");
        }
        catch (Exception& e)
        {
            FAIL() << e.getMessage();
        }
        ASSERT_NE(logic, nullptr);
    }
    void TearDown() override
    {
        bodies.clear();
        ClientLogicTest::TearDown();
    }

    RigidBody* make(const std::string& model, const std::string& type, const Vector& velocity)
    {
        bodies.push_back(RigidBody::create(model, type, client->getGameState()->getSimulator(), false));
        RigidBody* body = bodies.back().get();
        if (!body->isStatic())
            body->setLinearVel(velocity);
        return body;
    }
    // A client's mirror of a server's tank driven by that player, made from
    // its init values as the replication makes it: with a proxy body to draw.
    Tank* addMirroredTank(const udpeer::SystemAddress& owner)
    {
        auto* server_tank = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
        if (!server_tank)
            return nullptr;
        udpeer::BitStream init;
        server_tank->writeInitValuesToBitstream(init);
        bodies.push_back(std::make_unique<Tank>());
        auto* tank = static_cast<Tank*>(bodies.back().get());
        tank->readInitValuesFromBitstream(init, client->getGameState(), 0);
        tank->setOwner(owner);
        RemotePlayer* player = client->getRemotePlayer(owner);
        player->setControllable(tank);
        logic->onControllableChanged(player, nullptr);
        return tank;
    }
    static physics::CollisionInfo contact(RigidBody* own, RigidBody* other, const Vector& normal,
                                          int type = physics::COLLISION_START)
    {
        physics::CollisionInfo info;
        info.geom1 = own->getTarget()->getGeoms().front().get();
        info.geom2 = other->getTarget()->getGeoms().front().get();
        info.normal = normal;
        info.type = type;
        return info;
    }

    GameLogicClientCommon* logic = nullptr;
    std::vector<std::unique_ptr<RigidBody>> bodies;
    std::vector<std::string> reactions;
};

TEST_F(ClientCollisionTest, BodiesAndTanksReactOnceWithTheirImpact)
{
    const Vector toward(0.0f, 0.0f, 1.0f); // the normal against a body moving along -z
    RigidBody* crate = make("crate", "RigidBody", Vector(0.0f, 0.0f, -5.0f));
    RigidBody* slow = make("crate", "RigidBody", Vector(0.0f, 0.0f, -0.5f));
    RigidBody* wall = make("wall", "RigidBody", Vector());
    RigidBody* pit = make("pit", "RigidBody", Vector());
    RigidBody* shot = make("shot", "RigidBody", Vector(0.0f, 0.0f, 30.0f));
    RigidBody* tank = make("testtank", "Tank", Vector(0.0f, 0.0f, -5.0f));
    RigidBody* other_tank = make("testtank", "Tank", Vector(0.0f, 0.0f, 0.0f));

    using Callback = std::function<physics::ContactGenerationWrapper(const physics::CollisionInfo&)>;
    struct Case
    {
        const char* what;
        Callback callback;
        physics::CollisionInfo info;
        bool contact;
        std::vector<std::string> reactions;
    };
    const Callback body = [this](const physics::CollisionInfo& i) { return logic->onBodyCollision(i); };
    const Callback hull = [this](const physics::CollisionInfo& i) { return logic->onTankBodyCollision(i); };
    const Case cases[] = {
        {"body against wall", body, contact(crate, wall, toward), true, {"collision 0.850000"}},
        {"continuing contact", body, contact(crate, wall, toward, physics::COLLISION_CONTINUE), true, {}},
        {"slow body", body, contact(slow, wall, toward), true, {}},
        {"body into the void", body, contact(crate, pit, toward), false, {}},
        {"tank against wall", hull, contact(tank, wall, toward), true, {"crash.wav 0.850000"}},
        {"tank into the void", hull, contact(tank, pit, toward), false, {}},
        {"tank hit by a shot", hull, contact(tank, shot, toward), true, {}},
        {"continuing tank contact", hull, contact(tank, wall, toward, physics::COLLISION_CONTINUE), true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        reactions.clear();
        const physics::ContactGenerationWrapper answer = c.callback(c.info);
        EXPECT_EQ(answer.getValue(), c.contact ? unsigned(physics::CG_BOTH) : unsigned(physics::CG_NONE));
        EXPECT_EQ(reactions, c.reactions);
    }

    // Two colliding tanks, and two colliding crates: each pair's two
    // callbacks make one sound or effect between them.
    reactions.clear();
    logic->onTankBodyCollision(contact(tank, other_tank, toward));
    logic->onTankBodyCollision(contact(other_tank, tank, -toward));
    EXPECT_EQ(reactions, (std::vector<std::string>{"tank_crash.wav 0.850000"}));
    reactions.clear();
    RigidBody* second_crate = make("crate", "RigidBody", Vector(0.0f, 0.0f, 0.0f));
    logic->onBodyCollision(contact(crate, second_crate, toward));
    logic->onBodyCollision(contact(second_crate, crate, -toward));
    EXPECT_EQ(reactions.size(), 1u);
}

// Lives in quick succession, as a slow client sees them: each kill comes with
// the assist's message for the same victim, and a new tank may be lost again
// at once. After every loss fire is refused for the block's second only; then
// every press asks for a tank.
TEST_F(ClientCollisionTest, EveryLossBlocksFireForASecondOnlyAndThenEachPressAsks)
{
    client->reset();
    logic = load("TestDeathmatch");
    ASSERT_NE(logic, nullptr);
    addRemote(ALICE, "Alice");
    addRemote(BOB, "Bob");
    assign(LOCAL, 0);
    LocalPlayer* local = client->getLocalPlayer();
    PlayerInput tap;
    tap.fire_cannon_ = PlayerInput::KS_TAPPED;
    for (int life = 0; life < 3; ++life)
    {
        SCOPED_TRACE("life " + std::to_string(life));
        auto* tank = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
        ASSERT_NE(tank, nullptr);
        tank->setOwner(LOCAL);
        local->setControllable(tank);
        logic->onControllableChanged(local, nullptr);
        ASSERT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_TANK);

        sent.clear();
        kill(ALICE, LOCAL, 2, false);
        kill(BOB, LOCAL, game_command::KK_OTHER, true);
        local->setControllable(nullptr);
        logic->onControllableChanged(local, tank);
        logic->handleInput(&tap);
        Scheduler::instance().update(0.5f);
        logic->handleInput(&tap);
        EXPECT_TRUE(sent.empty());

        Scheduler::instance().update(0.6f);
        logic->handleInput(&tap);
        logic->handleInput(&tap);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1], (Request{2, concat(addressBytes(LOCAL), {0})}));
        EXPECT_TRUE(logic->isRespawnRequested());
    }
}

// Every loss of the local tank, in every mode and in every life, not only in
// the first after joining: the status line tells how to respawn and when, and
// where the mode lets the player choose a spawn point the camera moves there
// after the shipped delay (2 s). Nothing is dropped or warned about on the way.
TEST_F(ClientCollisionTest, EveryLossOfTheLocalTankTellsHowToRespawnAndLeadsToTheSpawnSelection)
{
    GlobalParameters& p = GlobalParameters::instance();
    ASSERT_FLOAT_EQ(*p.get<float>("server.logic.spawn_select_delay"), 2.0f);
    for (const char* section : {"team_soccer_blue", "team_soccer_red"})
    {
        p.set<std::string>(std::string(section) + ".name", section);
        p.set<Color>(std::string(section) + ".color", Color(0.0f, 0.0f, 1.0f, 1.0f));
    }
    const std::string hint = " or 'F2' to show the equipment menu.";
    const struct
    {
        const char* mode;
        bool spawn_selection;
        // The status line a second after the loss.
        std::string status;
    } cases[] = {
        {"TestDeathmatch", false, "Press fire to respawn in 3 seconds" + hint},
        {"TestDeathmatch", true,
         "Press fire to respawn in 3 seconds" + hint + " Use 'A' and 'D' to select spawning site."},
        {"TestTeamDeathmatch", false, "Press fire to respawn in 3 seconds" + hint},
        // Soccer asks for the next tank at once.
        {"TestSoccer", false, "Respawning in 3 seconds. "},
    };
    LocalPlayer* local = client->getLocalPlayer();
    for (const auto& c : cases)
    {
        p.set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", c.spawn_selection);
        // The last mode's tanks go with its world.
        bodies.clear();
        client->reset();
        logic = load(c.mode);
        ASSERT_NE(logic, nullptr) << c.mode;
        addRemote(ALICE, "Alice");
        assign(LOCAL, 0);
        for (int life = 1; life <= 3; ++life)
        {
            SCOPED_TRACE(std::string(c.mode) + (c.spawn_selection ? " with spawn selection" : "") +
                         ", death " + std::to_string(life));
            auto* tank = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
            ASSERT_NE(tank, nullptr);
            tank->setOwner(LOCAL);
            local->setControllable(tank);
            logic->onControllableChanged(local, nullptr);
            ASSERT_EQ(logic->getCamera().getMode(), SpectatorCamera::SCM_FIRST_PERSON);

            LogCapture log;
            hud.status.clear();
            kill(ALICE, LOCAL, 2, false);
            local->setControllable(nullptr);
            logic->onControllableChanged(local, tank);
            Scheduler::instance().update(1.0f);
            ASSERT_FALSE(hud.status.empty());
            EXPECT_EQ(hud.status.back(), c.status);
            // The death camera looks on until the delay is over.
            Scheduler::instance().update(0.9f);
            EXPECT_EQ(logic->getCamera().getMode(), SpectatorCamera::SCM_TRACKING);
            Scheduler::instance().update(0.2f);
            if (c.spawn_selection)
            {
                EXPECT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_SPAWN_SELECTION);
                EXPECT_EQ(logic->getCamera().getMode(), SpectatorCamera::SCM_FREE);
                const Vector spawn = logic->getCameraTransform().getTranslation();
                EXPECT_EQ(spawn.x_, 10.0f + 10.0f * float(logic->getSelectedSpawn()));
                EXPECT_EQ(spawn.z_, 30.0f);
            }
            else
                EXPECT_EQ(logic->getCamera().getMode(), SpectatorCamera::SCM_TRACKING);
            for (int second = 0; second < 3; ++second)
                Scheduler::instance().update(1.0f);
            const std::string now =
                std::string(c.mode) == "TestSoccer" ? "Respawning" : "Press fire to respawn";
            EXPECT_EQ(hud.status.back().rfind(now, 0), 0u) << hud.status.back();
            EXPECT_FALSE(log.contains("Warning : ")) << log.text();
            EXPECT_FALSE(log.contains("Dropping")) << log.text();
        }
    }
}

// In deathmatch another player's tank shows on the minimap only while it is
// revealed by its firing: a second, through the refreshes that every other
// player's new tank brings meanwhile, and then it goes.
TEST_F(ClientCollisionTest, ARevealedTankStaysItsSecondThroughOtherPlayersNewTanks)
{
    RecordingTankHud* tank_hud = nullptr;
    GameLogicClientCommon::services().create_hud = [&tank_hud](PuppetMasterClient*, const std::string& file) {
        auto made = std::make_unique<RecordingTankHud>(file);
        tank_hud = made.get();
        return std::unique_ptr<TankHud>(std::move(made));
    };
    bodies.clear();
    client->reset();
    logic = load("TestDeathmatch");
    ASSERT_NE(tank_hud, nullptr);
    addRemote(ALICE, "Alice");
    addRemote(BOB, "Bob");
    assign(LOCAL, 0);
    // In the client's world, as the server's tanks are.
    RigidBody* firing = static_cast<RigidBody*>(client->getGameState()->addGameObject(
        RigidBody::create("testtank", "Tank", client->getGameState()->getSimulator(), false)));
    ASSERT_NE(firing, nullptr);
    firing->setOwner(ALICE);
    logic->revealTank(firing);
    EXPECT_TRUE(tank_hud->hasIcon(firing));
    Scheduler::instance().update(0.5f);
    // Bob's new tank comes.
    auto* bobs = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
    ASSERT_NE(bobs, nullptr);
    bobs->setOwner(BOB);
    RemotePlayer* bob = client->getRemotePlayer(BOB);
    bob->setControllable(bobs);
    logic->onControllableChanged(bob, nullptr);
    EXPECT_TRUE(tank_hud->hasIcon(firing));
    EXPECT_FALSE(tank_hud->hasIcon(bobs)) << "an unrevealed tank stays hidden";
    Scheduler::instance().update(0.6f);
    EXPECT_FALSE(tank_hud->hasIcon(firing));
    bob->setControllable(nullptr);
}

// The TV camera looks at the tank as drawn, which trails the replicated one
// while frames come slowly; when it jumps, it must land by the drawn tank, or
// it would show the tank from far off and jump again the next frame.
TEST_F(ClientCollisionTest, TheTvCameraJumpsToTheTankAsDrawnNotItsReplicatedPosition)
{
    addRemote(BOB, "Bob");
    assign(BOB, 0);
    Tank* tank = addMirroredTank(BOB);
    ASSERT_TRUE(tank && tank->getProxy());

    SpectatorCamera& camera = logic->getCamera();
    camera.setMode(SpectatorCamera::SCM_TV, false);
    camera.setTrackedPlayer(BOB);
    ASSERT_EQ(camera.getTrackedBody(), static_cast<RigidBody*>(tank));
    // Replicated 40 m ahead of where it is drawn; the camera far from both.
    tank->setPosition(Vector(40.0f, 5.0f, 0.0f));
    tank->getProxy()->setPosition(Vector(0.0f, 5.0f, 0.0f));
    Matrix far_away;
    far_away.setTranslation(Vector(0.0f, 5.0f, 200.0f));
    camera.setTransform(far_away);

    camera.update(0.0f);
    const Vector drawn = tank->getTransform(true).getTranslation();
    // The TV camera's offset is about 10.3 m long.
    EXPECT_LT((camera.getTranslation() - drawn).length(), 11.0f);
    client->getRemotePlayer(BOB)->setControllable(nullptr);
}

// The tracking camera keeps its place beside the tank as drawn and moves on
// with it. Taking the replicated position, 40 m ahead here, as its start
// would throw the camera that far off the tank for as long as it tracks.
TEST_F(ClientCollisionTest, TheTrackingCameraStaysBesideTheTankAsDrawn)
{
    addRemote(BOB, "Bob");
    assign(BOB, 0);
    Tank* tank = addMirroredTank(BOB);
    ASSERT_TRUE(tank && tank->getProxy());
    tank->setPosition(Vector(40.0f, 5.0f, 0.0f));
    tank->getProxy()->setPosition(Vector(0.0f, 5.0f, 0.0f));

    SpectatorCamera& camera = logic->getCamera();
    Matrix behind;
    behind.setTranslation(Vector(0.0f, 7.0f, 6.0f));
    camera.setTransform(behind);
    camera.setTrackedPlayer(BOB);
    camera.setMode(SpectatorCamera::SCM_TRACKING, false);
    ASSERT_EQ(camera.getTrackedBody(), static_cast<RigidBody*>(tank));

    camera.update(0.0f);
    EXPECT_LT((camera.getTranslation() - behind.getTranslation()).length(), 0.01f);
    // The drawn tank drives 3 m on; the camera goes with it.
    tank->getProxy()->setPosition(Vector(3.0f, 5.0f, 0.0f));
    camera.update(0.0f);
    EXPECT_LT((camera.getTranslation() - Vector(3.0f, 7.0f, 6.0f)).length(), 0.01f);
    client->getRemotePlayer(BOB)->setControllable(nullptr);
}

// The weapons' calls that belong to the client's logic, joined as the client
// program joins them: a firing tank shows on the minimap for its second; the
// own machine gun's hit message on another player's tank lights the hit
// feedback and starts the hit effect and its sound; the tractor beam, which
// deals no damage, starts its effect only.
TEST_F(ClientCollisionTest, TheWeaponsRevealsAndHitsReachTheLogicAsTheProgramJoinsThem)
{
    class FeedbackHud : public RecordingTankHud
    {
    public:
        void showHitFeedback() override { ++feedback; }
        int feedback = 0;
    };
    FeedbackHud* tank_hud = nullptr;
    GameLogicClientCommon::services().create_hud = [&tank_hud](PuppetMasterClient*, const std::string&) {
        auto made = std::make_unique<FeedbackHud>();
        tank_hud = made.get();
        return std::unique_ptr<TankHud>(std::move(made));
    };
    GlobalParameters::instance().set<std::vector<std::string>>("sfx.mg_hit_tank", {"mg_hit_tank1.ogg"});
    GlobalParameters::instance().set<std::string>("sfx.flamethrower_hit", "flame_hit.ogg");
    bodies.clear();
    client->reset();
    logic = load("TestDeathmatch");
    ASSERT_NE(tank_hud, nullptr);
    addRemote(ALICE, "Alice");
    assign(LOCAL, 0);
    LocalPlayer* local = client->getLocalPlayer();
    auto* own = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
    auto* alices = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
    ASSERT_TRUE(own && alices);
    own->setOwner(LOCAL);
    alices->setOwner(ALICE);
    local->setControllable(own);
    logic->onControllableChanged(local, nullptr);
    RemotePlayer* alice = client->getRemotePlayer(ALICE);
    alice->setControllable(alices);

    TankVisualEffects effects;
    joinWeaponEffects(effects, *client);
    effects.revealTank(*alices);
    EXPECT_TRUE(tank_hud->hasIcon(alices));
    Scheduler::instance().update(1.1f);
    EXPECT_FALSE(tank_hud->hasIcon(alices));

    const struct
    {
        std::uint8_t weapon;
        int feedback;
        std::vector<std::string> reactions;
    } cases[] = {
        {5, 1, {"mg_hit_tank1.ogg -1.000000", "machine_gun_hit_tank -1.000000"}},
        {8, 0, {"flame_hit.ogg -1.000000", "tractor_hit -1.000000"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("weapon code " + std::to_string(c.weapon));
        tank_hud->feedback = 0;
        reactions.clear();
        game_command::Hit hit;
        hit.attacker = LOCAL;
        hit.victim = ALICE;
        hit.position = Vector(1.0f, 2.0f, 3.0f);
        hit.normal = Vector(0.0f, 0.0f, 1.0f);
        hit.hit_kind = c.weapon;
        hit.target_kind = game_command::TK_TANK;
        udpeer::BitStream message = payloadOf([&](udpeer::BitStream& stream) { hit.write(stream); });
        effects.showHit(message);
        EXPECT_EQ(tank_hud->feedback, c.feedback);
        EXPECT_EQ(reactions, c.reactions);
    }
    alice->setControllable(nullptr);
    local->setControllable(nullptr);
}

// ---- soccer ---------------------------------------------------------------------

const dyn_class_loading::ClassRegistrar<GameLogicClient, Capturing<GameLogicClientSoccer>>
    soccer_registrar("GameLogicClientTestSoccer");

class RecordingSummary : public MatchSummary
{
public:
    void setTexts(const std::string& l, const std::string& r) override
    {
        left = l;
        right = r;
    }
    void addRow(const std::string& name, const std::string& skill, const std::string& change,
                bool own) override
    {
        rows.push_back(name + "|" + skill + "|" + change + (own ? "|own" : ""));
    }
    void setColumnTitles(const std::string& second, const std::string& third) override
    {
        titles = second + "|" + third;
    }
    void setVisible(float v) override { visible = v; }
    bool isVisible() const override { return visible != 0.0f; }
    // The player's Ok.
    void close()
    {
        visible = 0.0f;
        notifyClosed();
    }
    std::string left, right, titles = "Skill| + / - ";
    std::vector<std::string> rows;
    float visible = 0.0f;
};

// Counts how often the team choice is put up.
class RecordingScreens : public GameScreens
{
public:
    explicit RecordingScreens(unsigned& shown) : team_selections_shown(shown) {}
    void setTeams(const std::vector<Team*>&) override {}
    void updateScore(Score&) override {}
    void updateUpgrades(Score&) override {}
    void showResult(const std::string&) override {}
    void showTeamSelection(bool visible) override { team_selections_shown += visible ? 1 : 0; }
    void applyEquipment() override {}
    unsigned& team_selections_shown;
};

class ClientSoccerTest : public ClientCollisionTest
{
protected:
    void SetUp() override
    {
        GlobalParameters& p = GlobalParameters::instance();
        for (const char* section : {"team_soccer_blue", "team_soccer_red"})
        {
            p.set<std::string>(std::string(section) + ".name",
                               section == std::string("team_soccer_blue") ? "Blue" : "Red");
            p.set<Color>(std::string(section) + ".color", Color(0.0f, 0.0f, 1.0f, 1.0f));
        }
        ClientCollisionTest::SetUp();
        // The game task's place for a summary between levels.
        GameLogicClientCommon::services().waiting_match_summary = &waiting_summary;
        GameLogicClientCommon::services().create_match_summary = [this](PuppetMasterClient*) {
            auto made = std::make_unique<RecordingSummary>();
            summary = made.get();
            ++summaries_made;
            return std::unique_ptr<MatchSummary>(std::move(made));
        };
        GameLogicClientCommon::services().create_screens = [this](PuppetMasterClient*, bool) {
            return std::unique_ptr<GameScreens>(std::make_unique<RecordingScreens>(team_selections_shown));
        };
        GameLogicClientCommon::services().create_hud = [this](PuppetMasterClient*, const std::string& file) {
            auto made = std::make_unique<RecordingTankHud>(file);
            tank_hud = made.get();
            return std::unique_ptr<TankHud>(std::move(made));
        };
        client->reset();
        soccer = dynamic_cast<GameLogicClientSoccer*>(load("TestSoccer"));
        ASSERT_NE(soccer, nullptr);
        addRemote(ALICE, "Alice");
        addRemote(BOB, "Bob");
    }
    void goal(std::uint8_t team, const udpeer::SystemAddress& last, const udpeer::SystemAddress& previous,
              std::uint32_t kind)
    {
        game_command::Goal g;
        g.team = team;
        g.shooter = last;
        g.assistant = previous;
        g.kind = kind;
        g.ball_position = Vector(1.0f, 2.0f, 3.0f);
        command(game_command::GSC_GOAL, [&](udpeer::BitStream& s) { g.write(s); });
    }

    // A tank of the local player, handed over as the server hands it.
    Tank* giveLocalTank(GameLogicClientCommon& logic)
    {
        auto* tank = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
        if (!tank)
            return nullptr;
        tank->setOwner(LOCAL);
        client->getLocalPlayer()->setControllable(tank);
        logic.onControllableChanged(client->getLocalPlayer(), nullptr);
        return tank;
    }

    void TearDown() override
    {
        ClientCollisionTest::TearDown();
        GameLogicClientCommon::services().waiting_match_summary = nullptr;
        waiting_summary.reset();
    }

    // The statistics of an unranked match: figures, no skills.
    void sendUnrankedStatistics()
    {
        network::ranking::StatisticsSoccer statistics;
        statistics.setGoals(3, 2);
        game_command::StatisticsPlayers players;
        command(game_command::GSC_STATISTICS, [&](udpeer::BitStream& s) {
            statistics.write(s);
            players.write(s);
        });
    }

    std::unique_ptr<MatchSummary> waiting_summary;
    GameLogicClientSoccer* soccer = nullptr;
    RecordingSummary* summary = nullptr;
    unsigned summaries_made = 0;
    unsigned team_selections_shown = 0;
    RecordingTankHud* tank_hud = nullptr;
};

TEST_F(ClientSoccerTest, StatisticsPageTexts)
{
    network::ranking::StatisticsSoccer statistics;
    statistics.setGoals(3, 1);
    statistics.setBallPossession(0.25f);
    statistics.setMatchDistribution(0.5f);
    statistics.setPlayerStats(7, 1012.5f, -3.0f);
    statistics.setPlayerStats(3, 990.0f, 2.5f);
    statistics.setPlayerStats(5, 1000.0f, 0.0f);
    statistics.setPlayerStats(9, 1000.0f, 1.0f); // a player who left
    game_command::StatisticsPlayers players;
    players.entries = {{7, ALICE}, {3, LOCAL}, {5, BOB}, {5, BOB}};
    command(game_command::GSC_STATISTICS, [&](udpeer::BitStream& s) {
        statistics.write(s);
        players.write(s);
    });
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->left, "Goals (Blue/Red):\n\nBall possession:\n\nMatch distribution:");
    EXPECT_EQ(summary->right, "3:1\n\n25.00 % : 75.00 %\n\n50.00 % : 50.00 %\n");
    EXPECT_EQ(summary->rows,
              (std::vector<std::string>{"Me|990.00|+2.50|own", "Bob|1000.00|+0.00", "Alice|1012.50|-3.00"}));
    EXPECT_EQ(summary->visible, 1.0f);
}

// Without a ranking server the record has no skills: the table lists the
// players of the match (those in a team) with the goals the server counted,
// by team and then by goals; a spectator is not listed.
TEST_F(ClientSoccerTest, UnrankedStatisticsListThePlayersOfTheMatchWithTheirGoals)
{
    const udpeer::SystemAddress carol(0x0400007F, 4004);
    addRemote(carol, "Carol");
    assign(LOCAL, 0);
    assign(ALICE, 1);
    assign(carol, 0);
    const struct
    {
        udpeer::SystemAddress player;
        std::uint16_t goals;
    } goals[] = {{LOCAL, 1}, {ALICE, 2}, {carol, 2}, {BOB, 5}};
    for (const auto& g : goals)
        soccer->getScore().getPlayerScore(g.player)->setGoals(g.goals);

    sendUnrankedStatistics();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->right, "3:2\n\n50.00 % : 50.00 %\n\n50.00 % : 50.00 %\n");
    EXPECT_EQ(summary->titles, "Goals|");
    EXPECT_EQ(summary->rows, (std::vector<std::string>{"Carol|2|", "Me|1||own", "Alice|2|"}));
    EXPECT_EQ(summary->visible, 1.0f);
}

// The server loads the level again a few seconds after the match: the
// summary the player still reads is taken over by the next level's logic and
// stays up, with the team choice waiting behind it, until the player closes
// it; or, when the player joins a team meanwhile, until the tank arrives. The
// next match's own statistics come on a fresh page.
TEST_F(ClientSoccerTest, ASummaryOpenAtTheLevelsEndStaysUntilClosedOrTheNextMatchIsPlayed)
{
    assign(LOCAL, 0);
    sendUnrankedStatistics();
    RecordingSummary* first = summary;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(summaries_made, 1u);

    for (const bool closed_by_the_player : {true, false})
    {
        SCOPED_TRACE(closed_by_the_player ? "closed" : "the tank arrives");
        client->reset();
        soccer = dynamic_cast<GameLogicClientSoccer*>(load("TestSoccer"));
        ASSERT_NE(soccer, nullptr);
        EXPECT_EQ(soccer->getMatchSummary(), first);
        EXPECT_TRUE(soccer->isLastLevelsSummary());
        EXPECT_EQ(summaries_made, 1u);
        EXPECT_EQ(first->visible, 1.0f);

        team_selections_shown = 0;
        soccer->onRequestReady();
        EXPECT_EQ(team_selections_shown, 0u) << "the team choice covers the summary";
        EXPECT_EQ(first->visible, 1.0f);
        if (closed_by_the_player)
        {
            first->close();
            EXPECT_EQ(team_selections_shown, 1u);
            first->setVisible(1.0f); // open again for the next round
        }
        else
        {
            assign(LOCAL, 0);
            ASSERT_NE(giveLocalTank(*soccer), nullptr);
            EXPECT_EQ(first->visible, 0.0f);
            EXPECT_EQ(team_selections_shown, 0u);
        }
    }

    // A closed summary is not handed on; this level's match makes its own.
    client->reset();
    soccer = dynamic_cast<GameLogicClientSoccer*>(load("TestSoccer"));
    ASSERT_NE(soccer, nullptr);
    EXPECT_FALSE(soccer->isLastLevelsSummary());
    EXPECT_EQ(summaries_made, 2u);
    soccer->onRequestReady();
    EXPECT_EQ(team_selections_shown, 1u);
    assign(LOCAL, 1);
    sendUnrankedStatistics();
    EXPECT_EQ(summaries_made, 2u);
    EXPECT_EQ(summary->rows, (std::vector<std::string>{"Me|0||own"}));
}

// A level of another mode after the soccer match leaves a summary the player
// still reads up, in the game task's keeping; closed there, it is not put up
// again by a later soccer level, which makes its own page for its match.
TEST_F(ClientSoccerTest, ASummaryOpenWhenAnotherModeFollowsWaitsWithTheGameTask)
{
    assign(LOCAL, 0);
    sendUnrankedStatistics();
    RecordingSummary* first = summary;
    ASSERT_NE(first, nullptr);

    client->reset();
    ASSERT_NE(load("TestDeathmatch"), nullptr);
    EXPECT_EQ(waiting_summary.get(), first);
    EXPECT_EQ(first->visible, 1.0f);
    first->close();

    client->reset();
    soccer = dynamic_cast<GameLogicClientSoccer*>(load("TestSoccer"));
    ASSERT_NE(soccer, nullptr);
    EXPECT_FALSE(soccer->isLastLevelsSummary());
    EXPECT_EQ(waiting_summary, nullptr);
    EXPECT_EQ(summaries_made, 2u);
    EXPECT_EQ(summary->visible, 0.0f);
}

TEST_F(ClientSoccerTest, GoalAndResultTexts)
{
    struct Case
    {
        std::uint8_t team;
        udpeer::SystemAddress last, previous;
        std::uint32_t kind;
        const char* text;
    };
    const udpeer::SystemAddress stranger(0x0900007F, 9);
    const Case cases[] = {
        {0, ALICE, BOB, 0, "Blue scored! Goal: Alice Assist: Bob "},
        {1, ALICE, BOB, 1, "Red scored! Own Goal: Alice "},
        {1, ALICE, BOB, 2, "Red scored! Goal: Bob "},
        {0, stranger, BOB, 0, "Blue scored! Assist: Bob "},
        {0, stranger, stranger, 0, "Blue scored! "},
    };
    std::vector<std::string> effects;
    GameLogicClientCommon::services().create_effect = [&](const std::string& name, const Vector&,
                                                          const Vector&, float) { effects.push_back(name); };
    for (const Case& c : cases)
    {
        hud.messages.clear();
        goal(c.team, c.last, c.previous, c.kind);
        ASSERT_EQ(hud.messages.size(), 1u);
        EXPECT_EQ(hud.messages[0], c.text);
    }
    EXPECT_EQ(effects.size(), std::size(cases));
    // A kind of goal that does not exist is dropped whole.
    hud.messages.clear();
    goal(0, ALICE, BOB, 7);
    EXPECT_TRUE(hud.messages.empty());
    EXPECT_EQ(effects.size(), std::size(cases));
    // A team soccer does not have scores nothing.
    hud.messages.clear();
    goal(2, ALICE, BOB, 0);
    EXPECT_TRUE(hud.messages.empty());

    // A spectator sees the winner's name; a player the outcome.
    struct Result
    {
        std::uint8_t own_team, winner;
        const char* text;
    };
    for (const Result& r :
         {Result{255, 1, " Red wins."}, Result{0, 0, "Congratulations! You are the winner!"},
          Result{1, 0, "You have lost the match."}, Result{0, 255, "Round draw."}})
    {
        // One result per match: each case plays a match of its own.
        if (soccer->isMatchOver())
            soccer = dynamic_cast<GameLogicClientSoccer*>(load("TestSoccer"));
        ASSERT_NE(soccer, nullptr);
        assign(LOCAL, r.own_team);
        game_command::WinnerTeam result;
        result.team = r.winner;
        command(game_command::GSC_MATCH_RESULT, [&](udpeer::BitStream& s) { result.write(s); });
        EXPECT_EQ(hud.status.back(), r.text);
    }
}

TEST_F(ClientSoccerTest, MinimapShowsTheBallAndTanksOnlyToTeamMembers)
{
    ASSERT_NE(tank_hud, nullptr);
    EXPECT_EQ(tank_hud->file, "hud_tank_soccer.xml");
    writeText("data/models/soccerball.xml",
              tank_test::rigidBody(false, tank_test::box("ball", Vector(0.5f, 0.5f, 0.5f), 1.0f)));
    RigidBody* ball = make("soccerball", "RigidBody", Vector());
    RigidBody* tank = make("testtank", "Tank", Vector());
    soccer->addMinimapIcon(ball, false);
    soccer->addMinimapIcon(tank, false);
    EXPECT_EQ(tank_hud->icons, (std::map<RigidBody*, std::string>{{ball, "soccerball.dds"}}));
    assign(LOCAL, 1); // rebuilds the minimap from the game state's objects
    EXPECT_EQ(tank_hud->clears, 1);
    soccer->addMinimapIcon(ball, false);
    soccer->addMinimapIcon(tank, false);
    EXPECT_EQ(tank_hud->icons.size(), 2u);
    EXPECT_EQ(tank_hud->icons[tank], "tank_testtank.dds");
    EXPECT_TRUE(tank_hud->compass.empty());
}

// A tank revealed by its shot leaves the minimap when its time is up. One that
// goes before then is forgotten: by the time it would have been taken off, a
// new body can have its address and an icon of its own.
TEST_F(ClientSoccerTest, ARevealedTankLeavesTheMinimapOnTimeAndAGoneOneIsForgotten)
{
    ASSERT_NE(tank_hud, nullptr);
    assign(LOCAL, 1); // a team member sees tanks on the minimap
    RigidBody* shown = make("testtank", "Tank", Vector());
    RigidBody* gone = make("testtank", "Tank", Vector());
    soccer->revealTank(shown);
    soccer->revealTank(gone);
    EXPECT_EQ(tank_hud->icons.size(), 2u);

    gone->scheduleForDeletion();
    tank_hud->removeIcon(gone); // as the minimap does for a body that goes
    tank_hud->icons[gone] = "tank_newcomer.dds";
    Scheduler::instance().update(0.5f);
    EXPECT_TRUE(tank_hud->hasIcon(shown));
    Scheduler::instance().update(0.6f);
    EXPECT_FALSE(tank_hud->hasIcon(shown));
    EXPECT_EQ(tank_hud->icons, (std::map<RigidBody*, std::string>{{gone, "tank_newcomer.dds"}}));
}

// The tank HUD shows while the camera sits in the local tank and goes with
// that tank: at the match's end the server takes every tank away before the
// result comes, and the HUD of the tank that is gone must not stay on.
// A tank's label shows its player's name, in the team's colour once the
// player has a team, and follows renames and team changes; the tank's model
// shows the player's equipment, one choice per slot.
TEST_F(ClientSoccerTest, ATanksLabelNamesItsPlayerInTheTeamColourAndItsModelShowsTheEquipment)
{
    using namespace tank_test;
    writeText("data/config/equipment.xml",
              parameterFile(superSection("primary_weapon3", variable("delta_max_speed", "float", "2")) +
                            superSection("secondary_weapon3", "") + superSection("first_skill1", "") +
                            superSection("second_skill2", "")));
    struct Label
    {
        std::string name;
        bool coloured;
        Color colour;
    };
    std::vector<Label> labels;
    GameLogicClientCommon::services().label_controllable = [&](RigidBody* body, const std::string& name,
                                                               const Color* colour) {
        EXPECT_EQ(body, client->getLocalPlayer()->getControllable());
        labels.push_back({name, colour != nullptr, colour ? *colour : Color()});
        return true;
    };
    std::vector<std::string> shown;
    GameLogicClientCommon::services().show_equipment = [&](RigidBody*, const std::string& slot,
                                                           const std::string& section) {
        shown.push_back(slot + ": " + section);
        return true;
    };
    PlayerScore* score = soccer->getScore().getPlayerScore(LOCAL);
    ASSERT_NE(score, nullptr);
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        score->setEquipment(slot, std::uint8_t(slot == 2 ? 1 : slot == 3 ? 2 : 3));

    Tank* tank = giveLocalTank(*soccer);
    ASSERT_NE(tank, nullptr);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back().name, "Me");
    EXPECT_FALSE(labels.back().coloured) << "no team yet";
    EXPECT_EQ(shown, (std::vector<std::string>{"primary_weapon: primary_weapon3",
                                               "secondary_weapon: secondary_weapon3",
                                               "first_skill: first_skill1", "second_skill: second_skill2"}));

    GlobalParameters::instance().set<Color>("team_soccer_red.color", Color(1.0f, 0.0f, 0.0f, 1.0f));
    assign(LOCAL, 1);
    ASSERT_TRUE(labels.back().coloured);
    EXPECT_EQ(labels.back().colour, Color(1.0f, 0.0f, 0.0f, 1.0f));

    client->handleStringMessage(network::SMT_PLAYER_NAME, "Myself", LOCAL);
    EXPECT_EQ(labels.back().name, "Myself");
    EXPECT_EQ(labels.back().colour, Color(1.0f, 0.0f, 0.0f, 1.0f));

    // A player without a tank has no label to change.
    const std::size_t count = labels.size();
    client->handleStringMessage(network::SMT_PLAYER_NAME, "Alicia", ALICE);
    EXPECT_EQ(labels.size(), count);

    LocalPlayer* local = client->getLocalPlayer();
    local->setControllable(nullptr);
    soccer->onControllableChanged(local, tank);
}

// Soccer gives every player the same equipment, and a joining client is
// handed the tanks already in play before the server's equipment command for
// their players: such a tank is fitted with the soccer equipment at once,
// never with the first choices of the other modes (a machine gun on a soccer
// tank, whose model has no place for it). So is the tank of a player the
// client knew before the level changed to soccer.
TEST_F(ClientSoccerTest, ATankHandedOverBeforeItsPlayersEquipmentCarriesTheSoccerEquipment)
{
    using namespace tank_test;
    std::string sections;
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        for (unsigned choice = 0; choice < 4; ++choice)
            sections += superSection(getEquipmentSlotName(slot) + std::to_string(choice), "");
    writeText("data/config/equipment.xml", parameterFile(sections));
    std::vector<std::string> shown;
    GameLogicClientCommon::services().show_equipment = [&](RigidBody*, const std::string& slot,
                                                           const std::string& section) {
        shown.push_back(slot + ": " + section);
        return true;
    };
    const std::vector<std::string> soccer_equipment{
        "primary_weapon: primary_weapon3", "secondary_weapon: secondary_weapon3", "first_skill: first_skill1",
        "second_skill: second_skill2"};

    auto handOver = [&](const udpeer::SystemAddress& address) {
        shown.clear();
        RemotePlayer* player = client->getRemotePlayer(address);
        ASSERT_NE(player, nullptr);
        auto* tank = dynamic_cast<Tank*>(make("testtank", "Tank", Vector()));
        ASSERT_NE(tank, nullptr);
        tank->setOwner(address);
        player->setControllable(tank);
        soccer->onControllableChanged(player, nullptr);
        EXPECT_EQ(shown, soccer_equipment);
        player->setControllable(nullptr);
        soccer->onControllableChanged(player, tank);
    };
    // The level loads again: Alice and Bob are known before it.
    soccer = dynamic_cast<GameLogicClientSoccer*>(load("TestSoccer"));
    ASSERT_NE(soccer, nullptr);
    {
        SCOPED_TRACE("a player known before the level");
        handOver(ALICE);
    }
    {
        SCOPED_TRACE("a player who joined after the level");
        const udpeer::SystemAddress carol(0x0400007F, 5003);
        addRemote(carol, "Carol");
        handOver(carol);
    }
}

TEST_F(ClientSoccerTest, TheTankHudGoesWithTheTankItShowed)
{
    std::vector<std::string> internal_view;
    GameLogicClientCommon::services().set_internal_view = [&](RigidBody* body, bool inside) {
        internal_view.push_back(body->getName() + (inside ? " inside" : " outside"));
    };
    assign(LOCAL, 0);
    ASSERT_NE(tank_hud, nullptr);
    EXPECT_FALSE(tank_hud->visible);
    Tank* tank = giveLocalTank(*soccer);
    ASSERT_NE(tank, nullptr);
    LocalPlayer* local = client->getLocalPlayer();
    EXPECT_EQ(soccer->getCamera().getMode(), SpectatorCamera::SCM_FIRST_PERSON);
    EXPECT_TRUE(tank_hud->visible);
    ASSERT_FALSE(internal_view.empty());
    EXPECT_EQ(internal_view.back(), "testtank inside");
    const std::size_t switches = internal_view.size();

    local->setControllable(nullptr);
    soccer->onControllableChanged(local, tank);
    tank->scheduleForDeletion();
    EXPECT_FALSE(tank_hud->visible);
    game_command::WinnerTeam result;
    result.team = 0;
    command(game_command::GSC_MATCH_RESULT, [&](udpeer::BitStream& s) { result.write(s); });
    EXPECT_EQ(hud.status.back(), "Congratulations! You are the winner!");
    EXPECT_FALSE(tank_hud->visible);
    // Nothing was switched on the tank that is gone.
    EXPECT_EQ(internal_view.size(), switches);
}

// At a deathmatch's end the server takes the tanks from their players but
// leaves the bodies; a winner without a tank moves no camera. The camera
// still leaves the player's tank, and the HUD with it.
TEST_F(ClientSoccerTest, TheMatchsEndLeavesTheTankAndItsHudEvenWhenTheTankStays)
{
    GameLogicClientCommon* logic = load("TestDeathmatch");
    ASSERT_NE(tank_hud, nullptr);
    assign(LOCAL, 0);
    Tank* tank = giveLocalTank(*logic);
    ASSERT_NE(tank, nullptr);
    LocalPlayer* local = client->getLocalPlayer();
    ASSERT_TRUE(tank_hud->visible);

    local->setControllable(nullptr);
    logic->onControllableChanged(local, tank);
    game_command::WinnerPlayer result;
    result.winner = ALICE;
    command(game_command::GSC_MATCH_RESULT, [&](udpeer::BitStream& s) { result.write(s); });
    EXPECT_EQ(hud.status.back(), "Alice has won the match!");
    EXPECT_NE(logic->getCamera().getMode(), SpectatorCamera::SCM_FIRST_PERSON);
    EXPECT_FALSE(tank_hud->visible);
}

// The camera keys work in the tank too. Giving the tank back with the camera
// key returns to the tank's own view and HUD from a camera that cannot
// follow the tank (the free one), however the player got there; a camera the
// player chose that follows the tank stays.
TEST_F(ClientSoccerTest, GivingTheTankBackLeavesNoStandingCamera)
{
    const char* const toggle = "Toggle camera control mode";
    const struct
    {
        const char* name;
        std::vector<const char*> keys;
        int mode;
    } cases[] = {
        {"camera key twice", {toggle, toggle}, SpectatorCamera::SCM_FIRST_PERSON},
        {"free camera chosen in the tank",
         {"Free Camera", toggle, toggle},
         SpectatorCamera::SCM_FIRST_PERSON},
        {"free camera chosen with the camera",
         {toggle, "TV Camera", "Free Camera", toggle},
         SpectatorCamera::SCM_FIRST_PERSON},
        {"third-person camera chosen in the tank",
         {"3rd Person Camera", toggle, toggle},
         SpectatorCamera::SCM_THIRD_PERSON},
    };
    GameLogicClientCommon* logic = load("TestDeathmatch");
    ASSERT_NE(tank_hud, nullptr);
    assign(LOCAL, 0);
    Tank* tank = giveLocalTank(*logic);
    ASSERT_NE(tank, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        actions.press("1st Person Camera");
        ASSERT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_TANK);
        ASSERT_TRUE(tank_hud->visible);
        for (const char* key : c.keys)
            actions.press(key);
        EXPECT_EQ(logic->getControlMode(), GameLogicClientCommon::CM_TANK);
        EXPECT_EQ(hud.messages.back(), "Controlling tank.");
        EXPECT_EQ(logic->getCamera().getMode(), c.mode);
        EXPECT_EQ(logic->getCamera().getTrackedBody(), tank);
        EXPECT_EQ(tank_hud->visible, c.mode == SpectatorCamera::SCM_FIRST_PERSON);
    }
    // The tank goes with the test's bodies.
    client->getLocalPlayer()->setControllable(nullptr);
    logic->onControllableChanged(client->getLocalPlayer(), tank);
}

TEST_F(ClientSoccerTest, TheClawHoldsOnlyTheBallAndOnlyFromAhead)
{
    writeText("data/models/soccerball.xml",
              tank_test::rigidBody(false, tank_test::box("ball", Vector(0.5f, 0.5f, 0.5f), 1.0f)));
    RigidBody* tank = make("testtank", "Tank", Vector());
    RigidBody* ball = make("soccerball", "RigidBody", Vector());
    RigidBody* crate = make("crate", "RigidBody", Vector());
    struct Case
    {
        const char* what;
        RigidBody* other;
        Vector position, normal;
        unsigned reacting;
    };
    const Case cases[] = {
        {"ball from ahead", ball, Vector(0, 0, -2), Vector(0, 0, 1), physics::CG_OTHER_BODY},
        {"ball pushed into the side from outside", ball, Vector(1, 0, 0), Vector(-1, 0, 0), physics::CG_NONE},
        {"ball pushed out of the side", ball, Vector(1, 0, 0), Vector(1, 0, 0), physics::CG_OTHER_BODY},
        {"anything else", crate, Vector(0, 0, -2), Vector(0, 0, 1), physics::CG_NONE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        physics::CollisionInfo info = contact(tank, c.other, c.normal);
        info.pos = c.position;
        EXPECT_EQ(soccer->onClawCollision(info).getValue(), c.reacting);
    }
}

// ---- waypoint editor -------------------------------------------------------------------

TEST_F(ClientLogicTest, WaypointEditorMarksCellsFromTheFireKeysAndTheBotsReadTheFile)
{
    GameLogicClientCommon* logic = load("Deathmatch");
    Console& console = Console::instance();
    EXPECT_EQ(console.executeCommand("saveWaypoints"), "waypointing not activated");
    EXPECT_EQ(console.executeCommand("startWaypointing"), "");
    WaypointManagerClient* editor = logic->getWaypointEditor();
    ASSERT_NE(editor, nullptr);
    // 16 x 16 samples 4 m apart: 8 x 8 cells 8 m apart, all blocked at first.
    EXPECT_EQ(editor->getNumColumns(), 8u);
    EXPECT_EQ(editor->getNumRows(), 8u);
    EXPECT_FLOAT_EQ(editor->getSpacing(), 8.0f);
    EXPECT_EQ(editor->getRoot()->getNumChildren(), 64u);

    // The camera over world (x, z) with keys held, for one recording period.
    auto record = [&](float x, float z, std::int32_t fire, std::int32_t secondary) {
        Matrix at;
        at.setTranslation(Vector(x, 20.0f, z));
        logic->getCamera().setTransform(at);
        PlayerInput input;
        input.fire_cannon_ = fire;
        input.fire_secondary_ = secondary;
        logic->handleInput(&input);
        Scheduler::instance().update(0.04f);
    };
    record(12.0f, 0.0f, PlayerInput::KS_PRESSED, PlayerInput::KS_UP); // 1.5 cells round up to 2
    record(8.0f, 16.0f, PlayerInput::KS_HELD, PlayerInput::KS_HELD);  // both: passable
    record(8.0f, 16.0f, PlayerInput::KS_UP, PlayerInput::KS_UP);      // nothing held: unchanged
    record(24.0f, 24.0f, PlayerInput::KS_PRESSED, PlayerInput::KS_UP);
    record(24.0f, 24.0f, PlayerInput::KS_UP, PlayerInput::KS_PRESSED); // blocked again
    record(200.0f, 8.0f, PlayerInput::KS_PRESSED, PlayerInput::KS_UP); // outside: nothing
    EXPECT_EQ(editor->getValue(2, 0), 1);
    EXPECT_EQ(editor->getValue(1, 2), 1);
    EXPECT_EQ(editor->getValue(3, 3), 9);
    EXPECT_EQ(editor->getValue(0, 1), 9);

    EXPECT_EQ(console.executeCommand("saveWaypoints"), "waypoints saved.");
    WaypointManagerServer grid;
    grid.load("arena");
    ASSERT_EQ(grid.getNumColumns(), 8u);
    ASSERT_EQ(grid.getNumRows(), 8u);
    EXPECT_FLOAT_EQ(grid.getSpacing(), 8.0f);
    for (std::uint32_t c = 0; c < 8; ++c)
        for (std::uint32_t r = 0; r < 8; ++r)
            EXPECT_EQ(grid.getValue(c, r), editor->getValue(c, r)) << c << ", " << r;

    // Started again, the grid is blocked everywhere until the file is read.
    EXPECT_EQ(console.executeCommand("startWaypointing"), "");
    EXPECT_EQ(logic->getWaypointEditor()->getValue(2, 0), 9);
    EXPECT_EQ(console.executeCommand("loadWaypoints"), "waypoints loaded.");
    EXPECT_EQ(logic->getWaypointEditor()->getValue(2, 0), 1);
    EXPECT_EQ(logic->getWaypointEditor()->getValue(1, 2), 1);
    EXPECT_EQ(console.executeCommand("stopWaypointing"), "");
    EXPECT_EQ(logic->getWaypointEditor()->getRoot()->getNumChildren(), 0u);
    EXPECT_FALSE(scheduled("WaypointManagerClient::handleLogic"));
    client->reset();
    EXPECT_NE(console.executeCommand("startWaypointing"), "");
}

TEST_F(ClientLogicTest, NamesAndTrackingFollowThePlayers)
{
    GameLogicClientCommon* logic = load("TeamDeathmatch");
    addRemote(ALICE, "Alice");
    addRemote(BOB, "Bob");
    // Only the local player's own name becomes the setting.
    client->handleStringMessage(network::SMT_PLAYER_NAME, "Alicia", ALICE);
    EXPECT_EQ(*GlobalParameters::instance().get<std::string>("client.app.player_name"), "Me");
    client->handleStringMessage(network::SMT_PLAYER_NAME, "Myself", LOCAL);
    EXPECT_EQ(*GlobalParameters::instance().get<std::string>("client.app.player_name"), "Myself");

    // The camera moves on from a player who leaves, to one in a team.
    assign(ALICE, 0);
    assign(BOB, 1);
    logic->getCamera().setTrackedPlayer(ALICE);
    client->deletePlayer(BOB);
    EXPECT_EQ(logic->getTrackedPlayerAddress(), ALICE);
    addRemote(BOB, "Bob");
    assign(BOB, 1);
    client->deletePlayer(ALICE);
    EXPECT_EQ(logic->getTrackedPlayerAddress(), BOB);
    EXPECT_EQ(hud.messages.back(), "Tracking Bob.");
    // Leaving the teams moves it on too; with nobody in a team it tracks nobody.
    assign(BOB, 255);
    EXPECT_EQ(logic->getTrackedPlayerAddress(), udpeer::UNASSIGNED);
    EXPECT_EQ(hud.messages.back(), "No active player to track.");
}

} // namespace
