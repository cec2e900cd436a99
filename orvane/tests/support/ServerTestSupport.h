#pragma once

// Fixtures of the server-side replication tests: the server settings, a test
// game mode whose level is two crates, a controllable test class, and a bare
// client peer on 127.0.0.1 that records the game packets it receives.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NetTestHarness.h"
#include "WorldTestSupport.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "logic/GameLogicServer.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "players/ServerPlayer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "network/VersionHandshakePlugin.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace server_test
{

inline void setServerParameters(unsigned max_connections = 4)
{
    world_test::setWorldParameters();
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("server.settings.max_connections", max_connections);
    p.set<unsigned>("server.settings.listen_port", 0);
    p.set<std::string>("server.settings.name", "test server");
    p.set<unsigned>("server.network.mtu_size", 1400);
    p.set<unsigned>("server.network.sleep_timer", 0);
    p.set<unsigned>("server.network.min_ping", 0);
    p.set<unsigned>("server.network.extra_ping", 0);
    p.set<float>("server.network.max_bps", 0.0f);
    p.set<float>("server.network.send_gamestate_fps", 20.0f);
    p.set<unsigned>("server.network.max_input_deque_size", 10);
    p.set<float>(PuppetMasterServer::PARKED_STATE_INTERVAL_KEY, 1.0f);
    p.set<bool>("server.log.print_network_summary", false);
    p.set<std::string>("server.puppet_master.rcon_passwd", "sesame");
}

// A controllable with a real body, so that the state stream sees it move.
class TestTank : public Controllable
{
public:
    std::string getType() const override { return "ServerTestTank"; }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator*) override { return nullptr; }
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override
    {
        if (type & OST_CORE)
            ++core_state_writes;
        Controllable::writeStateToBitstream(stream, type);
    }
    // Stands in for a tank at rest, which the state stream slows down.
    bool isUnchangedSinceSent() const override { return parked; }

    bool parked = false;
    static inline unsigned core_state_writes = 0;
};

// The level is two crates falling through the air; game-mode command 99 is malformed on
// purpose and throws. The level "broken" fails at once, "falls_apart" after
// its first crate.
class TestGameLogic : public GameLogicServer
{
public:
    void loadLevel(const std::string& level_name) override
    {
        if (level_name == "broken")
            throw Exception("level broken is broken");
        for (float x : {0.0f, 5.0f})
        {
            std::unique_ptr<RigidBody> crate = RigidBody::create(
                "crate", "RigidBody", puppet_master_->getGameState()->getSimulator(), false);
            crate->setTransform(world_test::translation(x, 10.0f, 0.0f));
            crate->setSleeping(false);
            puppet_master_->addGameObject(std::move(crate), true);
            if (level_name == "falls_apart")
                throw Exception("level falls_apart fell apart");
        }
    }
    void executeCustomCommand(const udpeer::SystemAddress&, unsigned type,
                              udpeer::BitStream& payload) override
    {
        std::uint32_t value = 0;
        if (type == 99 && !payload.read(value))
            throw Exception("custom command 99 is short");
        ++custom_commands;
    }
    void createMatchEvents() override {}
    void sendStatistics(network::ranking::Statistics*) override {}

    static inline unsigned custom_commands = 0;
};

inline void registerTestClasses()
{
    static const bool done = [] {
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
            "GameLogicServerServerTest", [] { return new TestGameLogic(); });
        dyn_class_loading::ClassLoader<GameObject>::instance().registerClass("ServerTestTank",
                                                                             [] { return new TestTank(); });
        return true;
    }();
    (void)done;
}

// A client peer; with a version it runs the client half of the handshake.
class TestClient
{
public:
    TestClient()
    {
        peer.setTimeouts(2000, 2000);
        peer.startup(2, 0);
    }
    void connect(std::uint16_t port, bool handshake)
    {
        if (handshake)
            peer.attachPlugin(new network::VersionHandshakePlugin(
                network::ClientVersionCallback([](const VersionInfo&) { return network::AVCR_ACCEPT; })));
        peer.connect("127.0.0.1", port);
    }
    // Records game packets as their id (after a timestamp) and notices.
    void pump()
    {
        while (udpeer::Packet* p = peer.receive())
        {
            if (p->length > 0)
            {
                std::uint8_t id = p->data[0];
                if (id == udpeer::ID_TIMESTAMP && p->length > 5)
                    id = p->data[5];
                ids.push_back(id);
                packets.emplace_back(p->data, p->data + p->length);
            }
            peer.deallocatePacket(p);
        }
    }
    std::size_t count(std::uint8_t id) const
    {
        std::size_t n = 0;
        for (std::uint8_t i : ids)
            n += i == id;
        return n;
    }
    bool has(std::uint8_t id) const { return count(id) != 0; }
    udpeer::SystemAddress serverAddress() const
    {
        const auto list = peer.getConnectionList();
        return list.empty() ? udpeer::UNASSIGNED : list.front();
    }
    void clear()
    {
        ids.clear();
        packets.clear();
    }
    // The core states received, decoded as the client decodes them.
    std::vector<std::unique_ptr<network::SetGameObjectStateCmd>> coreStates() const
    {
        std::vector<std::unique_ptr<network::SetGameObjectStateCmd>> states;
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            if (ids[i] != network::TPI_SET_GAME_OBJECT_STATE_CORE)
                continue;
            udpeer::Packet packet(std::uint32_t(packets[i].size()));
            std::copy(packets[i].begin(), packets[i].end(), packet.data);
            std::unique_ptr<network::NetworkCommandServer> command =
                network::createServerCommand(ids[i], packet, peer);
            if (auto* state = dynamic_cast<network::SetGameObjectStateCmd*>(command.get()))
            {
                command.release();
                states.emplace_back(state);
            }
        }
        return states;
    }

    udpeer::Peer peer;
    std::vector<std::uint8_t> ids;
    std::vector<std::vector<std::uint8_t>> packets;
};

// The address `server` knows `client` by, or UNASSIGNED.
inline udpeer::SystemAddress addressOn(const udpeer::Peer& server, const TestClient& client)
{
    const std::uint16_t port = client.peer.getInternalAddress().port;
    for (const udpeer::SystemAddress& a : server.getConnectionList())
        if (a.port == port)
            return a;
    return udpeer::UNASSIGNED;
}

// Proof that nothing `server` sent `client` before this call is still under
// way: a marker on each game channel, pumped for until both came, then taken
// out of the client's record. False when the client is not connected or the
// markers never came.
inline bool pumpPastMarkers(udpeer::Peer& server, TestClient& client, const std::function<void()>& pump)
{
    const udpeer::SystemAddress to = addressOn(server, client);
    if (to == udpeer::UNASSIGNED ||
        !nettest::sendMarkers(server, to, {network::UNRELIABLE_GAME_CHANNEL, network::RELIABLE_GAME_CHANNEL}))
        return false;
    const bool seen = nettest::pumpUntil([&] { return client.count(nettest::MARKER_ID) >= 2; }, pump);
    for (std::size_t i = client.ids.size(); i-- > 0;)
        if (client.ids[i] == nettest::MARKER_ID)
        {
            client.ids.erase(client.ids.begin() + static_cast<std::ptrdiff_t>(i));
            client.packets.erase(client.packets.begin() + static_cast<std::ptrdiff_t>(i));
        }
    return seen;
}

} // namespace server_test
