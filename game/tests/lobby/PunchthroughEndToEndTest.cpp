// A client reaches a game server behind a router through the master server,
// on 127.0.0.1: the server's peer plays its own router (it drops what comes
// from systems it has not sent to), a stand-in master hands out tokens and
// acts as the facilitator, and the client connects the way the client
// program does for a server of the internet list. ENet runs on real time;
// the scheduler follows it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "LobbyTestSupport.h"
#include "server/NetworkServer.h"
#include "ServerTestSupport.h"
#include "lobby/LobbyPublisher.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerPunchthrough.h"
#include "network/GamePacketIds.h"
#include "udpeer/NatPunchthrough.h"

using lobby_test::loopbackBinary;

namespace
{

constexpr std::uint32_t TOKEN = 77;

class PunchthroughEndToEndTest : public ::testing::Test
{
protected:
    PunchthroughEndToEndTest()
    {
        server_test::setServerParameters(4);
        server_test::registerTestClasses();
        lobby_test::setMasterServer("127.0.0.1", master_.port(), 60);
        saved_version_ = own_version_;
        own_version_ = VERSION_CLIENT;
        master_.onPacket = [this](const udpeer::Packet& p) { answerAsMaster(p); };

        server_ = std::make_unique<NetworkServer>();
        server_->getPuppetMaster()->setServerInfoPublisher(
            std::make_unique<network::master::LobbyPublisher>(server_->getInterface()));
        server_->start();
        // From here on the server sits behind its router. Loading the level
        // sends the next heartbeat, which lets the master's datagrams in.
        udpeer::SimulatorSettings router;
        router.dropUnsolicited = true;
        server_->getInterface()->applyNetworkSimulator(router);
        server_->getPuppetMaster()->loadMap("arena", "ServerTest");
        EXPECT_TRUE(
            until([&] { return !master_.advertised(network::master::MPI_SERVER_INFO, true).empty(); }));

        // The connect attempts the router swallows end soon.
        client_.peer.setTimeouts(1000, 5000);
    }
    ~PunchthroughEndToEndTest() override
    {
        server_.reset();
        own_version_ = saved_version_;
    }

    udpeer::SystemAddress serverAddress() const
    {
        return udpeer::SystemAddress(loopbackBinary(), server_->getInterface()->getInternalAddress().port);
    }
    udpeer::SystemAddress clientAddress() const
    {
        return udpeer::SystemAddress(loopbackBinary(), client_.peer.getInternalAddress().port);
    }

    // The master's part: a token for every [90], and for the first
    // punch-through request it connects to the asker as facilitator and
    // asks the server to open its way towards the asker.
    void answerAsMaster(const udpeer::Packet& p)
    {
        if (p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
            master_.advertise(p.systemAddress,
                              lobby_test::Wire().u8(network::master::MPI_AUTH_TOKEN).u32(TOKEN).bytes());
        if (p.length == 1 + 4 + 1 + 6 && p.data[5] == network::master::MPI_REQUEST_PUNCHTHROUGH &&
            !facilitated_)
        {
            facilitated_ = true;
            udpeer::BitStream body(p.data + 6, 6, false);
            udpeer::SystemAddress target;
            ASSERT_TRUE(body.read(target.binaryAddress) && body.read(target.port));
            ASSERT_TRUE(master_.peer.connect(p.systemAddress.toString(false), p.systemAddress.port));
            ASSERT_TRUE(master_.peer.requestPunchthrough(target, p.systemAddress));
        }
    }

    // Scheduler steps of the real time that passed, with every peer pumped,
    // until done() holds or the deadline (real seconds) ran out.
    bool until(const std::function<bool()>& done, float deadline = 15.0f)
    {
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        while (!done())
        {
            const auto now = std::chrono::steady_clock::now();
            if (std::chrono::duration<float>(now - start).count() > deadline)
                return false;
            const float dt = std::chrono::duration<float>(now - last).count();
            last = now;
            Scheduler::instance().update(std::min(std::max(dt, 0.001f), 0.05f));
            client_.pump();
            master_.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::string dumpMaster() const
    {
        std::string out = "master saw:";
        for (std::size_t i = 0; i < master_.packets.size(); ++i)
            out += " " + std::to_string(master_.packets[i].empty() ? -1 : master_.packets[i][0]) + "/" +
                   std::to_string(master_.packets[i].size()) + " from " + master_.senders[i].toString();
        return out + "; client " + clientAddress().toString();
    }
    bool masterSaw(std::uint8_t id, const udpeer::SystemAddress& from) const
    {
        for (std::size_t i = 0; i < master_.packets.size(); ++i)
            if (!master_.packets[i].empty() && master_.packets[i][0] == id && master_.senders[i] == from)
                return true;
        return false;
    }

    world_test::WorldParameters parameters_;
    world_test::WorldFolder folder_;
    world_test::LogCapture log_;
    VersionInfo saved_version_;
    lobby_test::RecordingPeer master_;
    bool facilitated_ = false;
    std::unique_ptr<NetworkServer> server_;
    server_test::TestClient client_;
};

} // namespace

TEST_F(PunchthroughEndToEndTest, ClientBehindNoDirectWayJoinsThroughTheMasterAndPlays)
{
    // As the client program joins a server of the internet list: room for
    // the facilitator, the punch-through plug-in before the handshake.
    client_.peer.setMaximumIncomingConnections(1);
    network::master::MasterServerPunchthrough* plugin =
        network::master::MasterServerPunchthrough::create(&client_.peer);
    plugin->connect(serverAddress(), serverAddress().port);
    client_.peer.attachPlugin(new network::VersionHandshakePlugin(
        network::ClientVersionCallback([](const VersionInfo&) { return network::AVCR_ACCEPT; })));

    // The router swallows the direct attempt.
    ASSERT_TRUE(
        until([&] { return log_.contains("Direct connect failed. Attempting NAT punchthrough..."); }));
    EXPECT_TRUE(server_->getPuppetMaster()->getPlayers().empty());

    // Through the master: the client joins and gets the level and the game state.
    ASSERT_TRUE(until([&] {
        return client_.has(network::TPI_LOAD_LEVEL) && client_.has(network::TPI_SET_GAME_OBJECT_STATE_CORE);
    })) << log_.text()
        << dumpMaster();
    EXPECT_TRUE(facilitated_);
    EXPECT_EQ(server_->getPuppetMaster()->getPlayers().size(), 1u);
    EXPECT_TRUE(client_.peer.isConnected(serverAddress()));

    // The facilitator's connection ends; the game's stays.
    ASSERT_TRUE(until([&] {
        return masterSaw(udpeer::ID_NOTICE_DISCONNECTION, clientAddress()) &&
               client_.peer.numberOfConnections() == 1;
    }));
    EXPECT_TRUE(client_.peer.isConnected(serverAddress()));
    EXPECT_FALSE(client_.peer.isConnected(master_.address(), true));
    // The connection notices were the plug-in's and the game's alone.
    EXPECT_FALSE(client_.has(udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED));
    EXPECT_FALSE(client_.has(udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION));
}

TEST_F(PunchthroughEndToEndTest, ARequestFromAnyoneButTheMasterOpensNothing)
{
    // A stranger the server has once sent to, so its datagrams pass the router.
    lobby_test::RecordingPeer stranger;
    server_->getInterface()->punch(stranger.address());
    ASSERT_TRUE(stranger.peer.requestPunchthrough(serverAddress(), clientAddress()));
    ASSERT_TRUE(
        until([&] { return log_.contains("punch-through request from " + stranger.address().toString()); }));
    EXPECT_TRUE(log_.contains("ignored")) << log_.text();

    client_.connect(serverAddress().port, true);
    ASSERT_TRUE(until([&] { return client_.has(udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED); }));
    EXPECT_TRUE(server_->getPuppetMaster()->getPlayers().empty());
}
