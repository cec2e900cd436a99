#pragma once

// The end-to-end fixture: a NetworkServer with a small level on 127.0.0.1 and
// one game client built the way the client program builds it (its peer with
// the version handshake, the client-side replication manager, the client's
// own packet loop and the physics task of the client game task), all driven by one scheduler
// and one hand-stepped clock: the peers' clocks, the network time of the game
// objects and the scheduler move together, one millisecond per step. ENet
// itself runs on real time underneath; on loopback that only matters for
// retransmissions of lost reliable messages.
//
// The level: a floor, two crates dropped from a height, and for every player
// who joins a vehicle that drives from its input, assigned to that player.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "logic/ClientHud.h"
#include "objects/Controllable.h"
#include "logic/GameLogicClient.h"
#include "logic/GameLogicServer.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "Matrix.h"
#include "NameOnlyClientLogic.h"
#include "Observable.h"
#include "server/NetworkServer.h"
#include "players/PlayerInput.h"
#include "ProgramDataLinks.h"
#include "replication/PuppetMasterClient.h"
#include "replication/PuppetMasterServer.h"
#include "replication/ServerConnection.h"
#include "RegisteredFpGroup.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "players/ServerPlayer.h"
#include "ServerTestSupport.h"
#include "Vector.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/ClientToServerCommands.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/NetworkCommand.h"
#include "network/ServerToClientCommands.h"
#include "network/VersionHandshakePlugin.h"
#include "network/VersionInfo.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace end_to_end
{

constexpr float PHYSICS_FPS = 60.0f;
constexpr float INPUT_FPS = 20.0f;
const std::string MODE = "EndToEnd";

// Drives like a simple tank: thrust along its nose and a yaw torque from the
// input, against a drag that makes a held key give a steady speed and turn.
class Vehicle : public Controllable
{
public:
    static constexpr float THRUST = 600.0f;      // N
    static constexpr float DRAG = 150.0f;        // N per m/s
    static constexpr float TORQUE = 60.0f;       // N m
    static constexpr float ANGULAR_DRAG = 60.0f; // N m per rad/s

    Vehicle() = default;
    std::string getType() const override { return "EndToEndVehicle"; }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator* simulator) override
    {
        return std::unique_ptr<Controllable>(new Vehicle(*this, simulator));
    }
    void frameMove(float dt) override
    {
        physics::OdeRigidBody* body = getTarget();
        const PlayerInput& in = getPlayerInput();
        const bool driving = in.accelerate_ || in.decelerate_ || in.turn_left_ || in.turn_right_;
        if (body && driving && body->isSleeping())
            body->setSleeping(false);
        if (body && !body->isSleeping())
        {
            const Vector velocity = body->vectorFromWorld(body->getLinearVel());
            const Vector spin = body->vectorFromWorld(body->getAngularVel());
            const float thrust = (in.accelerate_   ? THRUST
                                  : in.decelerate_ ? -THRUST
                                                   : 0.0f) -
                                 DRAG * velocity.z_;
            const float torque = (in.turn_left_    ? TORQUE
                                  : in.turn_right_ ? -TORQUE
                                                   : 0.0f) -
                                 ANGULAR_DRAG * spin.y_;
            body->addRelForce(Vector(0, 0, thrust));
            body->addRelTorque(Vector(0, torque, 0));
        }
        Controllable::frameMove(dt);
    }

private:
    Vehicle(const Vehicle& other, physics::OdeSimulator* simulator) : Controllable(other, simulator) {}
};

// The server's rules of the test level: level bodies and the others in their
// collision categories, as the game's own modes have it.
class ServerLogic : public GameLogicServer
{
public:
    void loadLevel(const std::string&) override
    {
        physics::OdeSimulator* simulator = puppet_master_->getGameState()->getSimulator();
        using namespace physics;
        simulator->enableCollision(SCC_STATIC, SCC_STATIC, false);
        simulator->enableCollision(SCC_STATIC, SCC_DYNAMIC, true);
        simulator->enableCollision(SCC_DYNAMIC, SCC_DYNAMIC, true);
        add("e2e_floor", "RigidBody", Vector(0, -0.5f, 0), SCC_STATIC);
        add("crate", "RigidBody", Vector(-8, 4, 8), SCC_DYNAMIC);
        add("crate", "RigidBody", Vector(8, 7, -8), SCC_DYNAMIC);
    }
    // A vehicle of its own for every player, then the ready request.
    void addPlayer(ServerPlayer* player, bool) override
    {
        GameObject* vehicle = add("e2e_vehicle", "EndToEndVehicle", Vector(0, 0.6f, 0), physics::SCC_DYNAMIC);
        puppet_master_->setControllable(player->getAddress(), static_cast<Controllable*>(vehicle));
        puppet_master_->requestPlayerReady(player->getAddress());
    }
    void removePlayer(const udpeer::SystemAddress& address) override
    {
        ServerPlayer* player = puppet_master_->getPlayer(address);
        if (player && player->getControllable())
            player->getControllable()->scheduleForDeletion();
    }
    void createMatchEvents() override {}
    void sendStatistics(network::ranking::Statistics*) override {}

private:
    GameObject* add(const std::string& model, const std::string& class_name, const Vector& position,
                    unsigned category)
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, class_name, puppet_master_->getGameState()->getSimulator(), false);
        Matrix pose;
        pose.setTranslation(position);
        body->setTransform(pose);
        body->setCollisionCategory(category, false);
        if (!body->isStatic())
            body->setSleeping(false);
        return puppet_master_->addGameObject(std::move(body), true);
    }
};

// The client's rules of the test level: the same kinds, on the target
// and the proxy of every object that arrives.
class ClientLogic : public NameOnlyClientLogic
{
public:
    void onGameObjectAdded(GameObject* object) override
    {
        if (auto* body = dynamic_cast<RigidBody*>(object))
            body->setCollisionCategory(body->isStatic() ? physics::CCC_STATIC : physics::CCC_DYNAMIC, true);
    }
};

inline void registerClasses()
{
    static const bool done = [] {
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
            "GameLogicServer" + MODE, [] { return new ServerLogic(); });
        dyn_class_loading::ClassLoader<GameLogicClient>::instance().registerClass(
            "GameLogicClient" + MODE, [] { return new ClientLogic(); });
        dyn_class_loading::ClassLoader<GameObject>::instance().registerClass("EndToEndVehicle",
                                                                             [] { return new Vehicle(); });
        return true;
    }();
    (void)done;
}

// The settings a client's replication manager reads.
inline void setClientParameters(const std::string& player_name)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<float>("client.input.send_input_fps", INPUT_FPS);
    p.set<float>("client.input.mouse_sensitivity_min", 0.5f);
    p.set<float>("client.input.mouse_sensitivity_max", 2.5f);
    p.set<float>("client.input.mouse_sensitivity", 0.25f);
    p.set<float>("client.input.mouse_sensitivity_pitch_factor", 1.0f);
    p.set<std::string>("client.app.player_name", player_name);
    // The link as it is: no simulated bandwidth cap or ping.
    p.set<float>("client.network.max_bps", 0.0f);
    p.set<unsigned>("client.network.min_ping", 0);
    p.set<unsigned>("client.network.extra_ping", 0);
}

using ::linkProgramData;

// Settings of both programs, and the test level's bodies in the working
// folder (which the caller has made current).
inline void setUp(const std::function<void(const std::string&, const std::string&)>& writeModel)
{
    server_test::setServerParameters(4);
    GlobalParameters::instance().set<float>("physics.fps", PHYSICS_FPS);
    setClientParameters("Driver");
    auto box = [](const std::string& name, const char* size, float mass, float friction) {
        return "  <Shape name=\"" + name +
               "\" type=\"box\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" mass=\"" +
               std::to_string(mass) + "\" friction=\"" + std::to_string(friction) + "\">\n    <Dimensions " +
               size + " />\n  </Shape>\n";
    };
    auto body = [](bool is_static, const std::string& shapes) {
        return std::string("<?xml version=\"1.0\" ?>\n<RigidBody>\n  <Static value=\"") +
               (is_static ? "1" : "0") + "\" />\n  <COG x=\"0\" y=\"0\" z=\"0\" />\n" + shapes +
               "</RigidBody>\n";
    };
    writeModel("e2e_floor", body(true, box("slab", "x=\"100\" y=\"1\" z=\"100\"", 1.0f, 1.0f)));
    writeModel("e2e_vehicle", body(false, box("hull", "x=\"2\" y=\"1\" z=\"3\"", 100.0f, 0.1f)));
    registerClasses();
}

// One clock for everything that reads time, moved by hand.
class SharedClock
{
public:
    explicit SharedClock(std::uint32_t start_ms = 500000) : now_(start_ms)
    {
        RigidBody::setNetworkClock([this] { return now_; });
    }
    ~SharedClock() { RigidBody::setNetworkClock(nullptr); }
    SharedClock(const SharedClock&) = delete;
    SharedClock& operator=(const SharedClock&) = delete;

    udpeer::Clock function() const
    {
        return [this] { return now_; };
    }
    void advance(std::uint32_t ms) { now_ += ms; }
    std::uint32_t now() const { return now_; }

private:
    std::uint32_t now_;
};

// The client program's HUD and input handler, reduced to what the
// replication manager calls: lines are kept, key actions can be pressed.
class Hud : public ClientHud
{
public:
    void addChatLine(const std::string& text, const Color&) override { lines.push_back(text); }
    void addMessage(const std::string& text, const Color&) override { lines.push_back(text); }
    void addStatusLine(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

class Keys : public InputActions
{
public:
    void registerAction(const std::string& action, KeyCallback callback, RegisteredFpGroup&) override
    {
        keys_[action] = std::move(callback);
    }
    void registerAction(const std::string&, MotionCallback, RegisteredFpGroup&) override {}
    std::string getKeyName(const std::string&) const override { return "F1"; }
    // False when no callback is bound to the action.
    bool set(const std::string& action, bool pressed)
    {
        auto it = keys_.find(action);
        if (it == keys_.end())
            return false;
        it->second(pressed);
        return true;
    }

private:
    std::map<std::string, KeyCallback> keys_;
};

// The game client: its peer with the client half of the version handshake,
// the replication manager, and the client game task's packet loop
// (ServerConnection) and physics task. Connection-level endings are
// recorded instead of ending the client.
class Client
{
public:
    explicit Client(const SharedClock& clock)
    {
        peer_.setClock(clock.function());
        peer_.setTimeouts(2000, 5000);
        PuppetMasterClient::Hooks hooks;
        hooks.input_actions = &keys_;
        manager_ = std::make_unique<PuppetMasterClient>(&peer_, hud_, hooks);
        ServerConnection::Reactions reactions;
        // The client game task starts its physics once connected.
        reactions.connection_set_up = [this](const udpeer::SystemAddress&) {
            Scheduler::instance().addTask([this](float dt) { manager_->frameMove(dt); }, 1.0f / PHYSICS_FPS,
                                          "EndToEnd::handlePhysics", tasks_);
        };
        connection_ =
            std::make_unique<ServerConnection>(peer_, *manager_, owner_, std::move(reactions), 0, 0);
        Scheduler::instance().addFrameTask([this](float) { handleNetwork(); }, "EndToEnd::handleNetwork",
                                           tasks_);
    }
    ~Client()
    {
        tasks_.deregisterAll();
        connection_.reset();
        manager_.reset();
        peer_.shutdown(0);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The peer up, not connected yet.
    bool start() { return peer_.isActive() || peer_.startup(1, 0); }
    bool connect(std::uint16_t port)
    {
        if (!start())
            return false;
        peer_.attachPlugin(new network::VersionHandshakePlugin(network::ClientVersionCallback(
            [](const VersionInfo& server) { return ServerConnection::acceptServerVersion(server); })));
        return peer_.connect("127.0.0.1", port);
    }

    // Ready: the level is loaded, the ready request answered and a vehicle
    // assigned.
    bool isReady() const
    {
        return isLevelLoaded() && manager_->getLocalPlayer()->hasOwnedObject() &&
               manager_->getLocalPlayer()->getControllable() != nullptr;
    }
    bool isLevelLoaded() const { return connection_->isLevelLoaded(); }

    // A packet of these bytes from the sender, handed out by the peer before
    // anything it holds already.
    void receiveFirst(const udpeer::BitStream& bytes, const udpeer::SystemAddress& sender)
    {
        udpeer::Packet* packet = peer_.allocatePacket(bytes.getNumberOfBytesUsed());
        std::copy(bytes.getData(), bytes.getData() + bytes.getNumberOfBytesUsed(), packet->data);
        packet->systemAddress = sender;
        peer_.pushBackPacket(packet, true);
    }

    PuppetMasterClient& manager() { return *manager_; }
    ServerConnection& connection() { return *connection_; }
    udpeer::Peer& peer() { return peer_; }
    Keys& keys() { return keys_; }
    Controllable* vehicle() { return manager_->getLocalPlayer()->getControllable(); }
    RigidBody* body(std::uint16_t id)
    {
        return dynamic_cast<RigidBody*>(manager_->getGameState()->getGameObject(id));
    }

    // What would end the client game task: the texts the loop threw.
    std::vector<std::string> endings;
    // Corrections of the own body executed, and those that replayed the
    // history because the prediction had gone wrong.
    unsigned corrections = 0;
    unsigned replays = 0;
    // Game commands of the server that came before its level (the loop
    // ignores them), and resets of a loaded game.
    unsigned dropped = 0;
    unsigned resets = 0;

private:
    void handleNetwork()
    {
        while (udpeer::Packet* packet = peer_.receive())
        {
            handlePacket(*packet);
            peer_.deallocatePacket(packet);
        }
    }

    // The client's own loop handles the packet; what the tests count is read
    // off it on the way.
    void handlePacket(udpeer::Packet& packet)
    {
        const std::optional<std::uint8_t> id = udpeer::messageId(packet);
        const bool from_server = packet.systemAddress == connection_->getServerAddress();
        const bool playing = from_server && isLevelLoaded();
        if (from_server && !playing && id && *id >= network::FIRST_USER_PACKET_ID &&
            *id != network::TPI_LOAD_LEVEL)
            ++dropped;
        const bool correction = playing && id == network::TPI_SET_CONTROLLABLE_STATE;
        if (correction)
            LocalPlayer::replayingHistory() = false;
        try
        {
            connection_->handlePacket(packet);
        }
        catch (Exception& e)
        {
            endings.push_back(e.getOriginalMessage());
            return;
        }
        if (correction)
        {
            ++corrections;
            replays += LocalPlayer::replayingHistory() ? 1 : 0;
        }
        resets += playing && id == network::TPI_RESET_GAME ? 1 : 0;
    }

    udpeer::Peer peer_;
    Hud hud_;
    Keys keys_;
    Observable owner_;
    std::unique_ptr<PuppetMasterClient> manager_;
    std::unique_ptr<ServerConnection> connection_;
    RegisteredFpGroup tasks_;
};

// A game-logic request of the client's own player, as the client's game
// logic sends it: the player's address, then the request's fields.
template<class Request>
void sendGameLogicRequest(Client& client, std::uint8_t type, Request request)
{
    request.player = client.manager().getLocalPlayer()->getAddress();
    udpeer::BitStream payload;
    request.write(payload);
    network::CustomClientCmd command(type, payload);
    command.send(&client.peer());
}

} // namespace end_to_end
