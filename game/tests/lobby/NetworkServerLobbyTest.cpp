#include <gtest/gtest.h>

#include <memory>

#include "ServerTestSupport.h"
#include "lobby/LobbyPublisher.h"
#include "LobbyTestSupport.h"
#include "LoopbackSocket.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerRegistrator.h"
#include "server/NetworkServer.h"
#include "lobby/ServerInfo.h"
#include "lobby/ServerList.h"
#include "network/AddressHelpers.h"
#include "UnusedPort.h"
#include "udpeer/NatPunchthrough.h"
#include "udpeer/PongLimiter.h"

using nettest::pumpUntil;
using network::master::ServerInfo;

namespace
{

// An unconnected datagram of kind with body.
lobby_test::Bytes unconnected(std::uint8_t kind, const lobby_test::Bytes& body)
{
    lobby_test::Bytes d = {0xFF, 0xFF, 'U', 'D', 'P', 'R', kind};
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// A socket at the master server's address, which anyone can put on a
// datagram; counts the heartbeats and descriptions that reach it.
struct MasterAddress : LoopbackSocket
{
    void read()
    {
        lobby_test::Bytes d;
        while (receive(d))
        {
            if (d.size() < 8 || d[6] != 3)
                continue;
            heartbeats += d[7] == network::master::MPI_REQUEST_AUTH_TOKEN;
            descriptions += d.size() > 11 && d[11] == network::master::MPI_SERVER_INFO;
        }
    }

    unsigned heartbeats = 0;
    unsigned descriptions = 0;
};

// A whole game server with the lobby publisher installed, as the programs
// install it, and a stand-in master that hands out tokens.
class NetworkServerLobbyTest : public ::testing::Test
{
protected:
    NetworkServerLobbyTest()
    {
        server_test::setServerParameters(4);
        server_test::registerTestClasses();
        lobby_test::setMasterServer("127.0.0.1", master_.port(), 60);
        GlobalParameters::instance().set<std::string>("client.server_list.lan_broadcast_address",
                                                      "127.0.0.1");
        saved_version_ = own_version_;
        own_version_ = VERSION_CLIENT;
        master_.onPacket = [this](const udpeer::Packet& p) {
            if (p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
                master_.advertise(p.systemAddress,
                                  lobby_test::Wire().u8(network::master::MPI_AUTH_TOKEN).u32(token_).bytes());
        };
        startServer();
    }
    ~NetworkServerLobbyTest() override
    {
        server_.reset();
        own_version_ = saved_version_;
    }
    // A new server, its peer on clock when one is given.
    void startServer(udpeer::Clock clock = {})
    {
        server_.reset();
        server_ = std::make_unique<NetworkServer>();
        if (clock)
            server_->getInterface()->setClock(std::move(clock));
        server_->getPuppetMaster()->setServerInfoPublisher(
            std::make_unique<network::master::LobbyPublisher>(server_->getInterface()));
        server_->start();
    }
    std::uint16_t port() const { return server_->getInterface()->getInternalAddress().port; }
    std::uint64_t datagramsRead() const
    {
        udpeer::Statistics s;
        server_->getInterface()->getStatistics(udpeer::UNASSIGNED, s);
        return s.datagramsReceived;
    }
    // Sends datagram count times from `from`, a hundred at a time, each
    // hundred read by the server before the next (a socket buffer holds a
    // few hundred): a flood that reaches the server's flood mark with its
    // last datagram.
    void floodToTheMark(const LoopbackSocket& from, const lobby_test::Bytes& datagram, unsigned count)
    {
        for (unsigned sent = 0; sent < count; sent += 100)
        {
            const std::uint64_t before = datagramsRead();
            const unsigned round = std::min(100u, count - sent);
            for (unsigned i = 0; i < round; ++i)
                from.sendTo(port(), datagram);
            ASSERT_TRUE(pumpUntil([&] { return datagramsRead() >= before + round; }));
        }
    }
    // The descriptions the master has been sent so far.
    std::vector<ServerInfo> registered() const
    {
        std::vector<ServerInfo> out;
        for (const lobby_test::Bytes& m : master_.advertised(network::master::MPI_SERVER_INFO, true))
        {
            udpeer::BitStream stream(m.data() + 5, m.size() - 5, false);
            ServerInfo info;
            EXPECT_TRUE(info.readFromBitstream(stream));
            out.push_back(info);
        }
        return out;
    }

    world_test::WorldParameters parameters_;
    world_test::WorldFolder folder_;
    world_test::LogCapture log_;
    VersionInfo saved_version_;
    lobby_test::RecordingPeer master_;
    std::uint32_t token_ = 31;
    std::unique_ptr<NetworkServer> server_;
};

} // namespace

TEST_F(NetworkServerLobbyTest, LevelLoadsAndJoinsReachTheMasterAndTheLan)
{
    server_->getPuppetMaster()->loadMap("arena", "ServerTest");
    ASSERT_TRUE(pumpUntil([&] { return !registered().empty() && registered().back().level_ == "arena"; },
                          [&] { master_.pump(); }));
    const std::size_t before_join = registered().size();
    ServerInfo info = registered().back();
    EXPECT_EQ(info.name_, "test server");
    EXPECT_EQ(info.level_, "arena");
    EXPECT_EQ(info.type_, "ServerTest");
    EXPECT_EQ(info.max_players_, 4);
    EXPECT_EQ(info.current_players_, 0);
    EXPECT_EQ(info.version_, VERSION_CLIENT);

    server_test::TestClient client;
    client.connect(port(), true);
    ASSERT_TRUE(pumpUntil([&] { return registered().size() == before_join + 1; },
                          [&] {
                              client.pump();
                              master_.pump();
                          }));
    EXPECT_EQ(registered().back().current_players_, 1);

    // A browser's LAN query finds the server with the same description.
    network::master::ServerList list;
    list.startLanQuery(port());
    ASSERT_TRUE(pumpUntil([&] { return !list.getServers().empty(); },
                          [&] {
                              client.pump();
                              master_.pump();
                          }));
    EXPECT_EQ(list.getServers()[0].info_.level_, "arena");
    EXPECT_EQ(list.getServers()[0].info_.current_players_, 1);
    EXPECT_EQ(list.getServers()[0].info_.address_.binaryAddress, lobby_test::loopbackBinary());
    // None of the lobby traffic disturbed the game.
    EXPECT_EQ(server_->getPuppetMaster()->getPlayers().size(), 1u);

    // The server going down unregisters it.
    server_.reset();
    ASSERT_TRUE(pumpUntil([&] { return !master_.advertised(network::master::MPI_UNREGISTER_SERVER).empty(); },
                          [&] { master_.pump(); }));
    EXPECT_EQ(master_.advertised(network::master::MPI_UNREGISTER_SERVER)[0],
              lobby_test::Wire().u8(93).u32(31).u16(info.address_.port).bytes());
}

TEST_F(NetworkServerLobbyTest, ListeningServerIsRegisteredAndAnswersTheLanBeforeAnyLevelOrPlayer)
{
    ASSERT_TRUE(pumpUntil([&] { return !registered().empty(); }, [&] { master_.pump(); }));
    const ServerInfo info = registered()[0];
    EXPECT_EQ(info.name_, "test server");
    EXPECT_EQ(info.max_players_, 4);
    EXPECT_EQ(info.current_players_, 0);
    EXPECT_EQ(info.level_, "");
    EXPECT_EQ(info.version_, VERSION_CLIENT);

    network::master::ServerList list;
    list.startLanQuery(port());
    ASSERT_TRUE(pumpUntil([&] { return !list.getServers().empty(); }, [&] { master_.pump(); }));
    EXPECT_EQ(list.getServers()[0].info_.name_, "test server");
    EXPECT_EQ(list.getServers()[0].info_.max_players_, 4);
    EXPECT_EQ(list.getServers()[0].info_.address_.binaryAddress, lobby_test::loopbackBinary());
}

TEST_F(NetworkServerLobbyTest, UnreachableMasterIsOnlyAWarning)
{
    // The server registers as soon as it listens: one that starts while the
    // master's name does not resolve says so and runs on.
    lobby_test::setMasterServer("", master_.port(), 60);
    startServer();
    EXPECT_TRUE(log_.contains("Error contacting master server: Unknown host for master server: "));
    server_->getPuppetMaster()->loadMap("arena", "ServerTest");
    EXPECT_EQ(server_->getPuppetMaster()->getLevelName(), "arena");

    network::master::ServerList list;
    list.startLanQuery(port());
    ASSERT_TRUE(pumpUntil([&] { return !list.getServers().empty(); }));
    EXPECT_EQ(list.getServers()[0].info_.type_, "ServerTest");
}

// A machine whose only interface is its loopback: a browser on it finds the
// server at the game's port (not the unassigned 65535), and the missing
// address is logged once however often the description changes.
TEST_F(NetworkServerLobbyTest, OnALoopbackOnlyMachineTheLanListsTheGamePortAndTheLogSaysSoOnce)
{
    struct LoopbackOnly
    {
        LoopbackOnly()
        {
            network::setInterfaceLister([] {
                return std::vector<udpeer::SystemAddress>{
                    udpeer::SystemAddress(lobby_test::loopbackBinary(), 0)};
            });
        }
        ~LoopbackOnly() { network::setInterfaceLister(nullptr); }
    } machine;
    EXPECT_TRUE(network::getLocalInterfaces().empty());
    // A port of its own that the server listens on as configured.
    const unsigned listen_port = unusedUdpPort();
    ASSERT_NE(listen_port, 0u);
    server_.reset();
    log_.clear();
    GlobalParameters::instance().set<unsigned>("server.settings.listen_port", listen_port);
    startServer();
    ASSERT_EQ(port(), listen_port);
    server_->getPuppetMaster()->loadMap("arena", "ServerTest");
    server_test::TestClient client;
    client.connect(port(), true);
    ASSERT_TRUE(pumpUntil([&] { return !registered().empty() && registered().back().current_players_ == 1; },
                          [&] {
                              client.pump();
                              master_.pump();
                          }));

    network::master::ServerList list;
    list.startLanQuery(static_cast<std::uint16_t>(listen_port));
    ASSERT_TRUE(pumpUntil([&] { return !list.getServers().empty(); },
                          [&] {
                              client.pump();
                              master_.pump();
                          }));
    EXPECT_EQ(list.getServers()[0].info_.address_,
              udpeer::SystemAddress(lobby_test::loopbackBinary(), static_cast<std::uint16_t>(listen_port)));
    EXPECT_EQ(registered().back().address_.port, listen_port);
    EXPECT_GE(registered().size(), 3u) << "start, level load and join each described the server";
    EXPECT_EQ(log_.count("Could not enumerate network interfaces"), 1u) << log_.text();
}

// Floods that carry the master server's address, through the server as the
// program sets it up (its peer, the registrator and the punch-through
// plug-in), its peer's clock held in one second: short tokens are logged
// once, a few tokens answered per heartbeat, punch-through requests answered
// within their bounds, the rest counted with the flood; a client joins
// while it lasts.
TEST_F(NetworkServerLobbyTest, FloodsFromTheMastersAddressAreBoundedAndAClientJoins)
{
    MasterAddress master;
    const LoopbackSocket punched(0x7F000809u);
    struct Flood
    {
        const char* what;
        lobby_test::Bytes datagram;
        unsigned punches;
    };
    const Flood floods[] = {
        {"short tokens", unconnected(3, {network::master::MPI_AUTH_TOKEN, 1, 2}), 0},
        {"tokens", unconnected(3, lobby_test::Wire().u8(network::master::MPI_AUTH_TOKEN).u32(666).bytes()),
         0},
        {"punch-through requests",
         unconnected(5, lobby_test::Wire().u32(htonl(punched.address())).u16(punched.port()).bytes()),
         udpeer::NatPunchthrough::PUNCHES_PER_TARGET},
    };
    lobby_test::setMasterServer("127.0.0.1", master.port(), 60);
    for (const Flood& flood : floods)
    {
        SCOPED_TRACE(flood.what);
        master.heartbeats = master.descriptions = 0;
        startServer([] { return std::uint32_t(5000); });
        server_->getPuppetMaster()->loadMap("arena", "ServerTest");
        // The master answers the server's first heartbeat.
        ASSERT_TRUE(pumpUntil([&] { return (master.read(), master.heartbeats > 0); }));
        master.sendTo(port(),
                      unconnected(3, lobby_test::Wire().u8(network::master::MPI_AUTH_TOKEN).u32(31).bytes()));
        ASSERT_TRUE(pumpUntil([&] { return (master.read(), master.descriptions > 0); }));
        log_.clear();

        ASSERT_NO_FATAL_FAILURE(
            floodToTheMark(master, flood.datagram,
                           udpeer::PongLimiter::HEARD_IN_TOTAL + udpeer::PongLimiter::FLOOD_REFUSALS));
        // On, while a client joins.
        server_test::TestClient client;
        client.connect(port(), true);
        int bursts = 0;
        EXPECT_TRUE(
            pumpUntil([&] { return server_->getPuppetMaster()->getPlayers().size() == 1 && bursts >= 40; },
                      [&] {
                          if (bursts++ < 40)
                              for (int i = 0; i < 50; ++i)
                                  master.sendTo(port(), flood.datagram);
                          client.pump();
                          master.read();
                      }));
        master.read();
        EXPECT_LE(master.descriptions,
                  master.heartbeats * network::master::MasterServerRegistrator::TOKENS_PER_HEARTBEAT);
        EXPECT_EQ(punched.drain(), flood.punches);
        // One line a punch, and a few about the master's address within the
        // bound on complaints.
        EXPECT_EQ(log_.count("punching towards"), flood.punches);
        EXPECT_LE(log_.count("127.0.0.1:" + std::to_string(master.port())), flood.punches + 3u)
            << log_.text();
        EXPECT_LE(log_.count("auth token"), 3u) << log_.text();
    }
}

// A LAN search lists the server while floods run past the flood mark, the
// server's peer clock held in the flooded second: of an unknown kind and of
// pings from another address, and of tokens from the master's address.
TEST_F(NetworkServerLobbyTest, ALanSearchListsTheServerWhileAFloodRunsPastTheMark)
{
    const LoopbackSocket master, stranger(0x7F000803u);
    struct Flood
    {
        const char* what;
        const LoopbackSocket& from;
        lobby_test::Bytes datagram;
        unsigned toMark;
    };
    const Flood floods[] = {
        {"an unknown kind", stranger, unconnected(99, {1, 2, 3}), udpeer::PongLimiter::FLOOD_REFUSALS},
        {"pings", stranger, unconnected(1, {0, 0, 0, 0, 0}),
         udpeer::PongLimiter::PER_SOURCE + udpeer::PongLimiter::FLOOD_REFUSALS},
        {"tokens from the master's address", master,
         unconnected(3, lobby_test::Wire().u8(network::master::MPI_AUTH_TOKEN).u32(666).bytes()),
         udpeer::PongLimiter::HEARD_IN_TOTAL + udpeer::PongLimiter::FLOOD_REFUSALS},
    };
    lobby_test::setMasterServer("127.0.0.1", master.port(), 60);
    for (const Flood& flood : floods)
    {
        SCOPED_TRACE(flood.what);
        startServer([] { return std::uint32_t(5000); });
        ASSERT_NO_FATAL_FAILURE(floodToTheMark(flood.from, flood.datagram, flood.toMark));
        network::master::ServerList list;
        list.startLanQuery(port());
        int bursts = 0;
        EXPECT_TRUE(pumpUntil([&] { return !list.getServers().empty(); },
                              [&] {
                                  if (bursts++ < 40)
                                      for (int i = 0; i < 50; ++i)
                                          flood.from.sendTo(port(), flood.datagram);
                                  master.drain();
                              }));
    }
}
