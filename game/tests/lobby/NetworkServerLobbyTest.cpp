#include <gtest/gtest.h>

#include <memory>

#include "ServerTestSupport.h"
#include "lobby/LobbyPublisher.h"
#include "LobbyTestSupport.h"
#include "lobby/MasterServerProtocol.h"
#include "server/NetworkServer.h"
#include "lobby/ServerInfo.h"
#include "lobby/ServerList.h"
#include "network/AddressHelpers.h"
#include "UnusedPort.h"

using nettest::pumpUntil;
using network::master::ServerInfo;

namespace
{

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
        server_ = std::make_unique<NetworkServer>();
        server_->getPuppetMaster()->setServerInfoPublisher(
            std::make_unique<network::master::LobbyPublisher>(server_->getInterface()));
        server_->start();
    }
    ~NetworkServerLobbyTest() override
    {
        server_.reset();
        own_version_ = saved_version_;
    }
    std::uint16_t port() const { return server_->getInterface()->getInternalAddress().port; }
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
    server_.reset();
    lobby_test::setMasterServer("", master_.port(), 60);
    server_ = std::make_unique<NetworkServer>();
    server_->getPuppetMaster()->setServerInfoPublisher(
        std::make_unique<network::master::LobbyPublisher>(server_->getInterface()));
    server_->start();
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
    server_ = std::make_unique<NetworkServer>();
    server_->getPuppetMaster()->setServerInfoPublisher(
        std::make_unique<network::master::LobbyPublisher>(server_->getInterface()));
    server_->start();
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
