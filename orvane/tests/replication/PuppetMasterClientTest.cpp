#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "WorldTestSupport.h"
#include "logic/ClientHud.h"
#include "Color.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "logic/GameLogicClient.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "LogCapture.h"
#include "replication/PuppetMasterClient.h"
#include "ReplicationTestSupport.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "ThrownMessage.h"
#include "Vector2d.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/ClientToServerCommands.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

using namespace network;
using replication_test::Bytes;

namespace
{

const udpeer::SystemAddress LOCAL(0x0100007F, 5000);
const udpeer::SystemAddress ALICE(0x0200007F, 5001);
const udpeer::SystemAddress BOB(0x0300007F, 5002);

std::string idText(const GameObject* object) { return object ? std::to_string(object->getId()) : "none"; }

// Everything the client's game logic is told, in order; shared by all
// instances so that a logic that was replaced still shows what it heard.
std::vector<std::string> logic_calls;

class RecordingLogic : public GameLogicClient
{
public:
    ~RecordingLogic() override { logic_calls.push_back("destroyed " + level_); }
    void setPuppetMaster(PuppetMasterClient* puppet_master) override
    {
        GameLogicClient::setPuppetMaster(puppet_master);
        logic_calls.push_back("setPuppetMaster");
    }
    void addPlayer(Player* player) override
    {
        logic_calls.push_back("addPlayer " + player->getAddress().toString());
    }
    void removePlayer(const udpeer::SystemAddress& address) override
    {
        logic_calls.push_back("removePlayer " + address.toString());
    }
    void onPlayerNameChanged(Player* player) override
    {
        logic_calls.push_back("name " + player->getAddress().toString() + " " + player->getName());
    }
    bool handleInput(PlayerInput*) override { return claim_input; }
    Matrix getCameraTransform() override { return Matrix(); }
    void onControllableChanged(Player* player, Controllable* previous) override
    {
        logic_calls.push_back("controllable " + player->getAddress().toString() + " " +
                              idText(player->getControllable()) + " was " + idText(previous));
    }
    void onGameObjectReplaced(RigidBody* old_body, const std::vector<RigidBody*>& parts) override
    {
        std::string text = "replaced " + idText(old_body) + " by";
        for (RigidBody* part : parts)
            text += " " + idText(part);
        logic_calls.push_back(text);
    }
    void loadLevel(const std::string& level_name) override
    {
        logic_calls.push_back("loadLevel " + level_name);
        if (level_name == "broken")
            throw Exception("the level is broken");
        level_ = level_name;
    }
    const std::string& getLevelName() const override { return level_; }
    void onGameObjectAdded(GameObject* object) override { logic_calls.push_back("added " + idText(object)); }
    void onRequestReady() override { logic_calls.push_back("onRequestReady"); }
    void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) override
    {
        std::uint32_t value = 0;
        payload.read(value);
        logic_calls.push_back("custom " + std::to_string(type) + " " + std::to_string(value));
    }

    static inline bool claim_input = false;

private:
    std::string level_;
};

const dyn_class_loading::ClassRegistrar<GameLogicClient, RecordingLogic>
    logic_registrar("GameLogicClientRecording");

// A controllable that the local player can predict: its clones live in the
// replay world.
class ClientTestTank : public Controllable
{
public:
    ClientTestTank() = default;
    std::string getType() const override { return "ClientTestTank"; }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator* simulator) override
    {
        return std::unique_ptr<Controllable>(new ClientTestTank(*this, simulator));
    }

private:
    ClientTestTank(const ClientTestTank& other, physics::OdeSimulator* simulator)
        : Controllable(other, simulator)
    {}
};

const dyn_class_loading::ClassRegistrar<GameObject, ClientTestTank> tank_registrar("ClientTestTank");

struct HudLine
{
    std::string text;
    Color colour;
};

class RecordingHud : public ClientHud
{
public:
    void addChatLine(const std::string& text, const Color& colour) override
    {
        chat.push_back({text, colour});
    }
    void addMessage(const std::string& text, const Color& colour) override
    {
        messages.push_back({text, colour});
    }
    void addStatusLine(const std::string& text) override { status.push_back(text); }
    void clearMessages() override { ++clears; }

    std::vector<HudLine> chat, messages;
    std::vector<std::string> status;
    int clears = 0;
};

// Keeps the bound callbacks; the help action is bound to F1 unless a test
// unbinds it.
class FakeInputActions : public InputActions
{
public:
    void registerAction(const std::string& action, KeyCallback callback, RegisteredFpGroup&) override
    {
        keys[action] = std::move(callback);
    }
    void registerAction(const std::string& action, MotionCallback callback, RegisteredFpGroup&) override
    {
        motion[action] = std::move(callback);
    }
    std::string getKeyName(const std::string& action) const override
    {
        if (action == "Show Help" && help_bound)
            return "F1";
        return InputActions::getKeyName(action);
    }
    std::map<std::string, KeyCallback> keys;
    std::map<std::string, MotionCallback> motion;
    bool help_bound = true;
};

class PuppetMasterClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<float>("client.input.mouse_sensitivity_min", 0.5f);
        p.set<float>("client.input.mouse_sensitivity_max", 2.5f);
        p.set<float>("client.input.mouse_sensitivity", 0.25f);
        p.set<float>("client.input.mouse_sensitivity_pitch_factor", 1.0f);
        p.set<std::string>("client.app.player_name", "Me");
        logic_calls.clear();
        RecordingLogic::claim_input = false;

        // The client talks to a bare peer that stands for the game server.
        ASSERT_TRUE(server_peer.startup(2, 0, "127.0.0.1"));
        server_peer.setMaximumIncomingConnections(2);
        ASSERT_TRUE(client_peer.startup(1, 0, "127.0.0.1"));
        ASSERT_TRUE(client_peer.connect("127.0.0.1", server_peer.getInternalAddress().port));
        ASSERT_TRUE(pumpUntil([&] {
            return server_peer.numberOfConnections() == 1 && client_peer.numberOfConnections() == 1;
        }));

        PuppetMasterClient::Hooks hooks;
        hooks.input_actions = &actions;
        hooks.clear_lod = [this] { ++lod_clears; };
        client.reset(new PuppetMasterClient(&client_peer, hud, hooks));
        client->getLocalPlayer()->setAddress(LOCAL);
        at_server.clear();
    }
    void TearDown() override
    {
        client.reset();
        RecordingLogic::claim_input = false;
    }

    // Starts an interval of its own of the peer's bound on complaints about
    // the server, which logs the first complaint of an interval.
    void newComplaintInterval()
    {
        complaint_ms += 10000;
        client_peer.setClock([this] { return complaint_ms; });
    }

    // ENet runs on real time: pumps until the condition holds, within a
    // generous bound.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pumpServer();
            while (udpeer::Packet* p = client_peer.receive())
                client_peer.deallocatePacket(p);
            std::this_thread::yield();
        }
        return true;
    }
    void pumpServer()
    {
        while (udpeer::Packet* p = server_peer.receive())
        {
            if (!p->local && p->length > 0)
                at_server.emplace_back(p->data, p->data + p->length);
            server_peer.deallocatePacket(p);
        }
    }
    // The game packets the server received, by id (after a timestamp).
    std::vector<int> serverIds()
    {
        std::vector<int> ids;
        for (const Bytes& bytes : at_server)
            ids.push_back(replication_test::packetId(bytes));
        return ids;
    }
    // The command the server rebuilt from the nth packet it received.
    std::unique_ptr<NetworkCommandClient> serverCommand(std::size_t n)
    {
        auto packet = replication_test::makePacket(at_server.at(n), client_peer.getInternalAddress());
        return createClientCommand(replication_test::packetId(at_server.at(n)), *packet, server_peer);
    }

    // A server command as the client's packet loop executes it: written,
    // rebuilt by the client's factory, executed against the manager.
    void deliver(NetworkCommandServer& command)
    {
        udpeer::BitStream stream;
        command.writeToBitstream(stream);
        const Bytes bytes = replication_test::bytesOf(stream);
        auto packet = replication_test::makePacket(bytes, udpeer::UNASSIGNED);
        auto received = createServerCommand(replication_test::packetId(bytes), *packet, client_peer);
        ASSERT_NE(received, nullptr);
        received->execute(client.get());
    }
    void deliver(NetworkCommandServer&& command) { deliver(command); }

    // An object the server made, announced to the client; returns its id.
    std::uint16_t createOnServer(const std::string& model, const std::string& class_name, float x = 0.0f)
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, class_name, server_state.getSimulator(), false);
        body->setTransform(world_test::translation(x, 2.0f, 0.0f));
        GameObject* stored = server_state.addGameObject(std::move(body));
        deliver(CreateGameObjectCmd(*stored));
        return stored->getId();
    }
    void loadArena() { deliver(LoadLevelCmd("arena", "Recording")); }
    Controllable* controllableOf(std::uint16_t id)
    {
        return dynamic_cast<Controllable*>(client->getGameState()->getGameObject(id));
    }

    world_test::WorldParameters parameters;
    world_test::WorldFolder folder;
    world_test::NetworkClock clock;
    LogCapture log;
    udpeer::Peer server_peer;
    udpeer::Peer client_peer;
    std::uint32_t complaint_ms = 1000000;
    std::vector<Bytes> at_server;
    GameState server_state;
    RecordingHud hud;
    FakeInputActions actions;
    int lod_clears = 0;
    std::unique_ptr<PuppetMasterClient> client;
};

// The order a join produces: the level, the objects, the players already
// there with their controllables and names (no message while joining), the
// ready request answered on the wire, and from then on players that come,
// rename, talk and leave are announced.
TEST_F(PuppetMasterClientTest, JoinStreamAndReadyAnswer)
{
    // Without a level every command but the level load changes nothing.
    deliver(CreatePlayerCmd(ALICE));
    deliver(StringMessageCmd(SMT_CHAT, "too early", udpeer::UNASSIGNED));
    client->onRequestReady();
    EXPECT_EQ(client->getRemotePlayer(ALICE), nullptr);
    EXPECT_TRUE(hud.chat.empty());

    loadArena();
    ASSERT_NE(client->getGameLogic(), nullptr);
    const std::uint16_t crate = createOnServer("crate", "RigidBody");
    const std::uint16_t tank = createOnServer("crate", "ClientTestTank", 5.0f);
    deliver(CreatePlayerCmd(ALICE));
    deliver(SetControllableCmd(ALICE, static_cast<Controllable*>(server_state.getGameObject(tank))));
    deliver(StringMessageCmd(SMT_PLAYER_NAME, "Alice", ALICE));
    deliver(StringMessageCmd(SMT_PLAYER_NAME, "Me", LOCAL));
    udpeer::BitStream payload;
    payload.write(std::uint32_t(77));
    deliver(CustomServerCmd(12, payload));

    ASSERT_NE(client->getRemotePlayer(ALICE), nullptr);
    EXPECT_EQ(client->getRemotePlayer(ALICE)->getName(), "Alice");
    EXPECT_EQ(client->getLocalPlayer()->getName(), "Me");
    EXPECT_EQ(controllableOf(tank)->getOwner(), ALICE);
    EXPECT_TRUE(hud.messages.empty()) << hud.messages.front().text;

    client->onRequestReady();
    ASSERT_TRUE(pumpUntil([&] { return !at_server.empty(); }));
    EXPECT_EQ(serverIds(), (std::vector<int>{TPI_READY}));
    ASSERT_EQ(hud.messages.size(), 1u);
    EXPECT_EQ(hud.messages[0].text, "Press 'F1' for help.");
    EXPECT_TRUE(hud.messages[0].colour == Color(1, 0, 0, 1));

    deliver(CreatePlayerCmd(BOB));
    deliver(StringMessageCmd(SMT_PLAYER_NAME, "Bob", BOB));
    deliver(StringMessageCmd(SMT_PLAYER_NAME, "Alicia", ALICE));
    deliver(StringMessageCmd(SMT_CHAT, "hello", ALICE));
    deliver(DeletePlayerCmd(ALICE));
    deliver(CreatePlayerCmd(BOB));

    ASSERT_EQ(hud.messages.size(), 4u);
    EXPECT_EQ(hud.messages[1].text, "Bob connected.");
    EXPECT_TRUE(hud.messages[1].colour == Color(0, 1, 0, 1));
    EXPECT_EQ(hud.messages[2].text, "Alice changed his name to Alicia");
    EXPECT_TRUE(hud.messages[2].colour == Color(1, 1, 1, 1));
    EXPECT_EQ(hud.messages[3].text, "Alicia has left the game.");
    EXPECT_TRUE(hud.messages[3].colour == Color(1, 0, 0, 1));
    ASSERT_EQ(hud.chat.size(), 1u);
    EXPECT_EQ(hud.chat[0].text, "Alicia : hello");
    EXPECT_EQ(client->getRemotePlayer(ALICE), nullptr);
    EXPECT_TRUE(log.contains("Remote player added twice : " + BOB.toString()));
    EXPECT_EQ(client->getRemotePlayers().size(), 1u);

    const std::string a = ALICE.toString(), b = BOB.toString(), l = LOCAL.toString();
    EXPECT_EQ(logic_calls,
              (std::vector<std::string>{
                  "setPuppetMaster", "loadLevel arena", "addPlayer " + l, "added " + std::to_string(crate),
                  "added " + std::to_string(tank), "addPlayer " + a,
                  "controllable " + a + " " + std::to_string(tank) + " was none", "name " + a + " Alice",
                  "name " + l + " Me", "custom 12 77", "onRequestReady", "addPlayer " + b,
                  "name " + b + " Bob", "name " + a + " Alicia", "removePlayer " + a}));
}

// A reset clears the objects and the game logic but keeps the players, who
// are still connected; the next level's logic hears of all of them.
TEST_F(PuppetMasterClientTest, ResetKeepsPlayersAndTheNextLevelKnowsThemAll)
{
    boost::filesystem::create_directories("data/levels/arena");
    loadArena();
    const std::uint16_t theirs = createOnServer("crate", "ClientTestTank");
    const std::uint16_t mine = createOnServer("crate", "ClientTestTank", 4.0f);
    deliver(CreatePlayerCmd(ALICE));
    deliver(CreatePlayerCmd(BOB));
    deliver(SetControllableCmd(ALICE, static_cast<Controllable*>(server_state.getGameObject(theirs))));
    deliver(SetControllableCmd(LOCAL, static_cast<Controllable*>(server_state.getGameObject(mine))));
    ASSERT_EQ(client->getLocalPlayer()->getControllable(), controllableOf(mine));
    logic_calls.clear();

    client->reset();

    const std::string a = ALICE.toString(), b = BOB.toString(), l = LOCAL.toString();
    EXPECT_EQ(logic_calls,
              (std::vector<std::string>{"controllable " + a + " none was " + std::to_string(theirs),
                                        "controllable " + b + " none was none",
                                        "controllable " + l + " none was " + std::to_string(mine),
                                        "destroyed arena"}));
    EXPECT_EQ(client->getGameLogic(), nullptr);
    EXPECT_TRUE(client->getGameState()->getGameObjects().empty());
    EXPECT_EQ(client->getLocalPlayer()->getControllable(), nullptr);
    EXPECT_NE(client->getRemotePlayer(ALICE), nullptr);
    EXPECT_NE(client->getRemotePlayer(BOB), nullptr);
    EXPECT_EQ(client->getRemotePlayer(ALICE)->getControllable(), nullptr);
    EXPECT_EQ(lod_clears, 1);
    EXPECT_EQ(hud.clears, 1);
    ASSERT_FALSE(hud.status.empty());
    EXPECT_EQ(hud.status.back(), "");
    // The level being left got its resource list.
    EXPECT_TRUE(boost::filesystem::exists("data/levels/arena/resources.xml"));

    logic_calls.clear();
    deliver(LoadLevelCmd("canyon", "Recording"));
    EXPECT_EQ(logic_calls, (std::vector<std::string>{"setPuppetMaster", "loadLevel canyon", "addPlayer " + l,
                                                     "addPlayer " + a, "addPlayer " + b}));
}

TEST_F(PuppetMasterClientTest, UnknownGameModeIsRefusedWithItsName)
{
    EXPECT_EQ(
        thrownMessage([&] { client->loadLevel("arena", "Tennis"); }),
        "Server is running game mode \"Tennis\", which is not available in this version. Download the latest "
        "version from the game homepage.");
    EXPECT_EQ(client->getGameLogic(), nullptr);
}

// The level name becomes a folder below the levels folder: a name that is
// not one plain folder name is refused before any path is made from it.
TEST_F(PuppetMasterClientTest, LevelNameWithAPathIsRefused)
{
    // 256 characters: longer than any file name may be.
    for (const std::string& name :
         {std::string("../arena"), std::string("arena/../../etc"), std::string("/etc"), std::string(".."),
          std::string("."), std::string(), std::string("a\\b"), std::string(256, 'a')})
    {
        SCOPED_TRACE(name);
        const std::string message = thrownMessage([&] { client->loadLevel(name, "Recording"); });
        EXPECT_NE(message.find("invalid level name"), std::string::npos) << message;
        EXPECT_EQ(client->getGameLogic(), nullptr);
    }
    // The same through the command, as the server would send it.
    EXPECT_NE(
        thrownMessage([&] { deliver(LoadLevelCmd("../../home", "Recording")); }).find("invalid level name"),
        std::string::npos);
    EXPECT_TRUE(logic_calls.empty());
    EXPECT_FALSE(log.contains("Loading resources for level"));

    // A level whose logic cannot load it passes the failure on with context.
    const std::string message = thrownMessage([&] { client->loadLevel("broken", "Recording"); });
    EXPECT_EQ(message.find("GameLogicClient::loadLevel(broken, Recording)"), 0u) << message;
}

TEST_F(PuppetMasterClientTest, StringMessagesByType)
{
    loadArena();
    deliver(CreatePlayerCmd(ALICE));
    deliver(StringMessageCmd(SMT_PLAYER_NAME, "Alice", ALICE));

    struct Case
    {
        unsigned type;
        std::string text;
        udpeer::SystemAddress from;
        std::string logged;
        std::string chat;
        std::string status;
    };
    const Case cases[] = {
        {SMT_RCON_REPLY, "kicked Bob", udpeer::UNASSIGNED, "rcon: kicked Bob", "", ""},
        {SMT_CHAT, "welcome", udpeer::UNASSIGNED, "Server: welcome", "Server: welcome", ""},
        {SMT_CHAT, "hi all", ALICE, "Alice : hi all", "Alice : hi all", ""},
        {SMT_CHAT, "ghost", BOB, "Received chat msg from nonexisting player", "", ""},
        {SMT_RESERVED, "odd", ALICE, "Received unknown string message 2", "", ""},
        {SMT_STATUS_LINE, "Waiting for players", udpeer::UNASSIGNED, "", "", "Waiting for players"},
        {SMT_PLAYER_NAME, "Bobby", BOB, "Received name for nonexisting player " + BOB.toString(), "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        newComplaintInterval();
        log.clear();
        hud.chat.clear();
        hud.status.clear();
        deliver(StringMessageCmd(std::uint8_t(c.type), c.text, c.from));
        if (!c.logged.empty())
        {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        EXPECT_EQ(hud.chat.size(), c.chat.empty() ? 0u : 1u);
        if (!c.chat.empty() && !hud.chat.empty())
        {
            EXPECT_EQ(hud.chat[0].text, c.chat);
        }
        EXPECT_EQ(hud.status,
                  c.status.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.status});
    }
    // The server's own lines have their colour; players' lines are white.
    deliver(StringMessageCmd(SMT_CHAT, "x", udpeer::UNASSIGNED));
    deliver(StringMessageCmd(SMT_CHAT, "y", ALICE));
    ASSERT_EQ(hud.chat.size(), 2u);
    EXPECT_TRUE(hud.chat[0].colour == Color(0.51f, 0.87f, 1.0f, 1.0f));
    EXPECT_TRUE(hud.chat[1].colour == Color(1, 1, 1, 1));
    EXPECT_TRUE(hud.messages.empty());
}

TEST_F(PuppetMasterClientTest, GetPlayerFindsRemoteThenLocal)
{
    loadArena();
    deliver(CreatePlayerCmd(ALICE));
    EXPECT_EQ(client->getPlayer(LOCAL), client->getLocalPlayer());
    EXPECT_EQ(client->getPlayer(ALICE), client->getRemotePlayer(ALICE));
    EXPECT_NE(client->getPlayer(ALICE), nullptr);
    EXPECT_EQ(client->getPlayer(BOB), nullptr);
    EXPECT_EQ(client->getRemotePlayer(LOCAL), nullptr);
}

// A client-side object whose activation points run out is deleted on the
// client alone, between physics steps; an object of the server stays until
// the server deletes it.
TEST_F(PuppetMasterClientTest, ClientSideObjectWithUsedUpActivationPointsDisappears)
{
    folder.model("shard", world_test::description(
                              false, world_test::shape("box", "box", "x=\"1\" y=\"1\" z=\"1\""),
                              "  <ActivationPoints value=\"10\" />\n  <ClientSide value=\"1\" />\n"));
    loadArena();
    const std::uint16_t breakable = createOnServer("breakable", "RigidBody");

    GameState* state = client->getGameState();
    std::unique_ptr<RigidBody> shard = RigidBody::create("shard", "RigidBody", state->getSimulator(), false);
    shard->setId(state->getNextId());
    const std::uint16_t shard_id = shard->getId();
    client->addGameObject(std::move(shard));
    ASSERT_NE(state->getGameObject(shard_id), nullptr);

    static_cast<RigidBody*>(state->getGameObject(breakable))->applyActivationPoints(20, "a");
    static_cast<RigidBody*>(state->getGameObject(shard_id))->applyActivationPoints(20, "a");
    client->frameMove(1.0f / 60.0f);

    EXPECT_EQ(state->getGameObject(shard_id), nullptr);
    EXPECT_NE(state->getGameObject(breakable), nullptr);
    deliver(DeleteGameObjectCmd(breakable));
    EXPECT_EQ(state->getGameObject(breakable), nullptr);
    deliver(DeleteGameObjectCmd(breakable));
    EXPECT_TRUE(log.contains("Received deleteGameObject command for nonexisting game object " +
                             std::to_string(breakable)));
}

// Objects deleted while a player steers them leave no record pointing at
// them; wrong controllable assignments are only logged.
TEST_F(PuppetMasterClientTest, ControllablesFollowTheirObjects)
{
    loadArena();
    const std::uint16_t crate = createOnServer("crate", "RigidBody");
    const std::uint16_t theirs = createOnServer("crate", "ClientTestTank", 3.0f);
    const std::uint16_t mine = createOnServer("crate", "ClientTestTank", 6.0f);
    deliver(CreatePlayerCmd(ALICE));

    newComplaintInterval();
    client->setControllable(ALICE, crate);
    client->setControllable(ALICE, 999);
    newComplaintInterval();
    client->setControllable(BOB, theirs);
    EXPECT_TRUE(log.contains("controllable " + std::to_string(crate) + " for player " + ALICE.toString() +
                             " is not a valid Controllable object."));
    EXPECT_TRUE(
        log.contains("Nonexisting player " + BOB.toString() + " in PuppetMasterClient::setControllable"));
    EXPECT_EQ(client->getRemotePlayer(ALICE)->getControllable(), nullptr);

    client->setControllable(ALICE, theirs);
    client->setControllable(LOCAL, mine);
    ASSERT_EQ(client->getLocalPlayer()->getControllable(), controllableOf(mine));
    EXPECT_EQ(controllableOf(mine)->getOwner(), LOCAL);
    logic_calls.clear();
    client->setControllable(LOCAL, mine); // already steered: nothing happens
    EXPECT_TRUE(logic_calls.empty());

    deliver(DeleteGameObjectCmd(theirs));
    deliver(DeleteGameObjectCmd(mine));
    EXPECT_EQ(client->getRemotePlayer(ALICE)->getControllable(), nullptr);
    EXPECT_EQ(client->getLocalPlayer()->getControllable(), nullptr);
    const std::string a = ALICE.toString(), l = LOCAL.toString();
    EXPECT_EQ(logic_calls,
              (std::vector<std::string>{"controllable " + a + " none was " + std::to_string(theirs),
                                        "controllable " + l + " none was " + std::to_string(mine)}));
    // Without a controllable the input task sends nothing; a chat line marks
    // the end of what was sent.
    client->handleInput(0.05f);
    client->sendChat("marker");
    ASSERT_TRUE(pumpUntil([&] { return !at_server.empty(); }));
    EXPECT_EQ(serverIds(), (std::vector<int>{TPI_CHAT}));
}

// The part of a split object takes the number the server gave it, at the old
// object's place; the game logic hears of the split before the old object
// goes.
TEST_F(PuppetMasterClientTest, ReplacedObjectBecomesItsPart)
{
    folder.model("vase",
                 world_test::description(false, world_test::shape("box", "box", "x=\"1\" y=\"1\" z=\"1\"")));
    folder.model("vase-b", world_test::description(
                               false, world_test::shape("box", "box", "x=\"1\" y=\"1\" z=\"0.5\"")));
    loadArena();
    const std::uint16_t vase = createOnServer("vase", "RigidBody", 7.0f);
    logic_calls.clear();

    // No "vase-a": the next variant of the list is taken, as on the server.
    EXPECT_EQ(thrownMessage([&] { deliver(ReplaceGameObjectCommand(vase, 40, "ab")); }), "(nothing thrown)");

    GameState* state = client->getGameState();
    EXPECT_EQ(state->getGameObject(vase), nullptr);
    auto* part = dynamic_cast<RigidBody*>(state->getGameObject(40));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getName(), "vase-b");
    EXPECT_NEAR(part->getPosition().x_, 7.0f, 1e-4f);
    EXPECT_EQ(logic_calls,
              (std::vector<std::string>{"added 40", "replaced " + std::to_string(vase) + " by 40"}));

    deliver(ReplaceGameObjectCommand(99, 50, "a"));
    EXPECT_TRUE(log.contains("Cannot find object with id 99 to be replaced."));
    EXPECT_EQ(state->getGameObject(50), nullptr);
}

// A tank sent from 1e10 m out would make the physics library abort the
// client at its next step; the object is refused instead and the client
// steps on.
TEST_F(PuppetMasterClientTest, FarCreatedObjectIsRefusedAndTheClientStepsOn)
{
    loadArena();
    // Both moving, so that the client collides them in its actor space.
    auto moving = [&](const char* class_name, float x) {
        std::unique_ptr<RigidBody> body =
            RigidBody::create("crate", class_name, server_state.getSimulator(), false);
        body->setTransform(world_test::translation(x, 2.0f, 0.0f));
        body->setSleeping(false);
        body->setLinearVel(Vector(1, 0, 0));
        return server_state.addGameObject(std::move(body));
    };
    const std::uint16_t near_crate = moving("RigidBody", 3.0f)->getId();
    deliver(CreateGameObjectCmd(*server_state.getGameObject(near_crate)));
    GameObject* stored = moving("ClientTestTank", 1e10f);

    {
        LogCapture log;
        EXPECT_EQ(thrownMessage([&] { deliver(CreateGameObjectCmd(*stored)); }), "(nothing thrown)");
        EXPECT_TRUE(log.contains("which cannot be made; it is dropped")) << log.text();
    }
    client->frameMove(1.0f / 60.0f);
    client->frameMove(1.0f / 60.0f);
    EXPECT_EQ(client->getGameState()->getGameObject(stored->getId()), nullptr);
    EXPECT_NE(client->getGameState()->getGameObject(near_crate), nullptr);
    // The server's own copy leaves before its world is stepped.
    server_state.deleteGameObject(stored->getId());
}

// Part ids that are taken would make adding a part delete a live object (the
// replaced one while the next part still reads it); the client refuses such
// a replacement and keeps its objects.
TEST_F(PuppetMasterClientTest, ReplacementOntoLiveIdsIsRefused)
{
    folder.model("urn",
                 world_test::description(false, world_test::shape("box", "box", "x=\"1\" y=\"1\" z=\"1\"")));
    boost::filesystem::create_directories("data/models/urn-b");
    for (const char* part : {"urn-b/left", "urn-b/right"})
        folder.model(part, world_test::description(
                               false, world_test::shape("box", "box", "x=\"0.5\" y=\"1\" z=\"1\"")));
    loadArena();
    // Ids apart, so that each case meets the id it names first.
    const std::uint16_t urn = 10, crate = 20;
    for (auto [model, id] : {std::pair<const char*, std::uint16_t>{"urn", urn}, {"crate", crate}})
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, "RigidBody", server_state.getSimulator(), false);
        body->setTransform(world_test::translation(float(id), 2.0f, 0.0f));
        body->setId(id);
        deliver(CreateGameObjectCmd(*server_state.addGameObject(std::move(body))));
    }
    GameState* state = client->getGameState();

    struct Case
    {
        const char* what;
        std::uint16_t first_id;
        const char* log_line;
    };
    const Case cases[] = {
        {"first part on the replaced id", urn, "part id 10 belongs to"},
        {"second part on the replaced id", urn - 1, "part id 10 belongs to"},
        {"first part on another object", crate, "part id 20 belongs to"},
        {"second part on another object", crate - 1, "part id 20 belongs to"},
        {"parts past the last id", 0xfffe, "run past the last object id"},
        {"no id at all", 0xffff, "run past the last object id"},
    };
    for (const Case& c : cases)
    {
        newComplaintInterval();
        logic_calls.clear();
        log.clear();
        GameObject* before = state->getGameObject(urn);
        const std::size_t count = state->getGameObjects().size();
        EXPECT_EQ(thrownMessage([&] { deliver(ReplaceGameObjectCommand(urn, c.first_id, "ab")); }),
                  "(nothing thrown)")
            << c.what;
        EXPECT_TRUE(log.contains("Cannot replace object")) << c.what;
        EXPECT_TRUE(log.contains(c.log_line)) << c.what;
        EXPECT_EQ(state->getGameObject(urn), before) << c.what;
        EXPECT_NE(state->getGameObject(crate), nullptr) << c.what;
        EXPECT_EQ(state->getGameObjects().size(), count) << c.what;
        EXPECT_TRUE(logic_calls.empty()) << c.what;
    }

    // Free ids: both parts take the urn's place, in name order.
    logic_calls.clear();
    deliver(ReplaceGameObjectCommand(urn, 60, "ab"));
    EXPECT_EQ(state->getGameObject(urn), nullptr);
    ASSERT_NE(state->getGameObject(60), nullptr);
    ASSERT_NE(state->getGameObject(61), nullptr);
    EXPECT_EQ(state->getGameObject(60)->getName(), "urn-b/left");
    EXPECT_EQ(state->getGameObject(61)->getName(), "urn-b/right");
    EXPECT_EQ(logic_calls, (std::vector<std::string>{"added 60", "added 61",
                                                     "replaced " + std::to_string(urn) + " by 60 61"}));
}

// Keys and mouse reach the server once per input period through the local
// player's prediction; nothing is sent without a level or a controllable.
TEST_F(PuppetMasterClientTest, InputTaskSendsWhatWasApplied)
{
    // Gathered before the level; kept until the first run after it.
    actions.keys.at("Fire Cannon")(true);
    actions.keys.at("Fire Cannon")(false);
    client->handleInput(0.05f);
    EXPECT_TRUE(at_server.empty());

    loadArena();
    const std::uint16_t mine = createOnServer("crate", "ClientTestTank");
    deliver(SetControllableCmd(LOCAL, static_cast<Controllable*>(server_state.getGameObject(mine))));
    actions.keys.at("Accelerate")(true);
    // The first run comes from the scheduler's input task.
    Scheduler::instance().update(0.05f);
    client->frameMove(1.0f / 60.0f);
    client->handleInput(0.05f);
    RecordingLogic::claim_input = true;
    client->handleInput(0.05f);
    ASSERT_TRUE(pumpUntil([&] { return at_server.size() == 3; }));

    EXPECT_EQ(serverIds(), (std::vector<int>{TPI_PLAYER_INPUT, TPI_PLAYER_INPUT, TPI_PLAYER_INPUT}));
    std::vector<PlayerInput> sent;
    std::vector<int> sequences;
    for (std::size_t i = 0; i < at_server.size(); ++i)
    {
        auto command = serverCommand(i);
        auto* input = dynamic_cast<PlayerInputCmd*>(command.get());
        ASSERT_NE(input, nullptr);
        sent.push_back(input->getInput());
        sequences.push_back(input->getSequence());
    }
    // The tap before the level counts once; the held key stays until the game
    // logic takes the input for itself.
    EXPECT_EQ(sent[0].fire_cannon_, 1);
    EXPECT_EQ(sent[1].fire_cannon_, 0);
    EXPECT_TRUE(sent[0].accelerate_);
    EXPECT_TRUE(sent[1].accelerate_);
    EXPECT_FALSE(sent[2].accelerate_);
    // One physics step between the first two runs, none between the last two.
    EXPECT_EQ(std::uint8_t(sequences[1] - sequences[0]), 1u);
    EXPECT_EQ(sequences[2], sequences[1]);
    EXPECT_EQ(client->getLocalPlayer()->getHistorySize(), 3);
}

// Unanswered inputs fill the history: the status line warns once, not on
// every physics step.
TEST_F(PuppetMasterClientTest, ConnectionProblemShowsOnceInTheStatusLine)
{
    loadArena();
    const std::uint16_t mine = createOnServer("crate", "ClientTestTank");
    deliver(SetControllableCmd(LOCAL, static_cast<Controllable*>(server_state.getGameObject(mine))));
    for (int i = 0; i < LocalPlayer::HISTORY_SIZE; ++i)
    {
        client->handleInput(0.05f);
        client->frameMove(1.0f / 60.0f);
    }
    client->frameMove(1.0f / 60.0f);
    EXPECT_EQ(hud.status, (std::vector<std::string>{"There is a problem with your connection."}));
}

TEST_F(PuppetMasterClientTest, ChatAndNameGoToTheServer)
{
    loadArena();
    deliver(StringMessageCmd(SMT_PLAYER_NAME, "Max", LOCAL));
    client->sendChat("gg");
    Console& console = Console::instance();
    EXPECT_EQ(console.executeCommand("name Max"), "Name remains unchanged.");
    EXPECT_EQ(console.executeCommand("name a/b"),
              "Invalid player name: a/b Needs to be 3-20 characters. Not allowed: \\, /");
    EXPECT_EQ(console.executeCommand("name New   Name"), "Name changed to: New Name");
    ASSERT_TRUE(pumpUntil([&] { return at_server.size() == 2; }));

    EXPECT_EQ(hud.chat.at(0).text, "You: gg");
    std::unique_ptr<NetworkCommandClient> chat = serverCommand(0);
    std::unique_ptr<NetworkCommandClient> name = serverCommand(1);
    if (!dynamic_cast<ChatCmd*>(chat.get()))
        std::swap(chat, name); // two reliability kinds: either may come first
    ASSERT_NE(dynamic_cast<ChatCmd*>(chat.get()), nullptr);
    EXPECT_EQ(static_cast<ChatCmd*>(chat.get())->getText(), "gg");
    auto* data = dynamic_cast<SetPlayerDataCmd*>(name.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getName(), "New Name");
    EXPECT_EQ(data->getAuth1(), 0u);
    EXPECT_EQ(data->getAuth2(), 0u);
    EXPECT_EQ(*GlobalParameters::instance().get<std::string>("client.app.player_name"), "New Name");
    // The shown name changes only when the server announces it.
    EXPECT_EQ(client->getLocalPlayer()->getName(), "Max");
}

// The console functions live exactly as long as the manager.
TEST_F(PuppetMasterClientTest, ConsoleFunctionsEndWithTheManager)
{
    Console& console = Console::instance();
    const char* const names[] = {"toggleRenderTargets", "saveLevelResources", "dumpClientSimulators",
                                 "dumpClientCollisionSpaces", "name"};
    for (const char* name : names)
        EXPECT_NE(console.findFunction(name), -1) << name;

    const bool shown = PuppetMasterClient::areRenderTargetsShown();
    console.executeCommand("toggleRenderTargets");
    EXPECT_NE(PuppetMasterClient::areRenderTargetsShown(), shown);
    console.executeCommand("toggleRenderTargets");
    EXPECT_EQ(console.executeCommand("dumpClientSimulators"), "");
    EXPECT_TRUE(log.contains("Dumping client simulators:"));
    EXPECT_EQ(console.executeCommand("dumpClientCollisionSpaces"), "");
    EXPECT_TRUE(log.contains("Dumping client collision spaces:"));

    client.reset();
    for (const char* name : names)
        EXPECT_EQ(console.findFunction(name), -1) << name;
}

// Leaving a level must work when its resource list cannot be written (a
// read-only data folder), and a help key that is not bound must not end the
// game at the ready request.
TEST_F(PuppetMasterClientTest, UnwritableLevelsFolderAndUnboundHelpKeyDoNotStopTheGame)
{
    PuppetMasterClient::Hooks hooks;
    hooks.input_actions = &actions;
    hooks.levels_folder = "no-such-folder/levels/";
    actions.help_bound = false;
    client.reset();
    client.reset(new PuppetMasterClient(&client_peer, hud, hooks));
    client->getLocalPlayer()->setAddress(LOCAL);

    loadArena();
    client->onRequestReady();
    EXPECT_NO_THROW(client->reset());
    EXPECT_TRUE(log.contains("Couldn't save"));
    EXPECT_EQ(client->getGameLogic(), nullptr);
    deliver(LoadLevelCmd("canyon", "Recording"));
    EXPECT_NE(client->getGameLogic(), nullptr);
    EXPECT_TRUE(hud.messages.empty());
    ASSERT_TRUE(pumpUntil([&] { return !at_server.empty(); }));
    EXPECT_EQ(serverIds(), (std::vector<int>{TPI_READY}));
    EXPECT_NO_THROW(client.reset());
}

} // namespace
