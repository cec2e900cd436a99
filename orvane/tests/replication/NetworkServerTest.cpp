#include <gtest/gtest.h>

#include "NetworkServer.h"
#include "ServerTestSupport.h"
#include "network/ClientToServerCommands.h"
#include "network/GamePacketIds.h"
#include "network/VersionInfo.h"

using namespace server_test;
using nettest::pumpUntil;
using nettest::settle;

namespace
{

class NetworkServerTest : public ::testing::Test
{
protected:
    NetworkServerTest()
    {
        setServerParameters(4);
        registerTestClasses();
        own_version_ = VERSION_CLIENT;
        server_ = std::make_unique<NetworkServer>();
        server_->start();
        server_->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                                 exceptions_.push_back(static_cast<Exception*>(data)->getMessage());
                             }),
                             NSE_PACKET_EXCEPTION, observers_);
    }
    ~NetworkServerTest() override
    {
        observers_.deregisterAll();
        server_.reset();
    }
    std::uint16_t port() const { return server_->getInterface()->getInternalAddress().port; }
    PuppetMasterServer& pm() { return *server_->getPuppetMaster(); }

    // Connects through the handshake until the server knows the player (or,
    // when refused, until the client was told).
    bool join(TestClient& client)
    {
        const std::size_t players = pm().getPlayers().size();
        client.connect(port(), true);
        return pumpUntil([&] { return pm().getPlayers().size() > players; }, [&] { client.pump(); });
    }

    world_test::WorldParameters parameters_;
    world_test::WorldFolder folder_;
    world_test::LogCapture log_;
    std::unique_ptr<NetworkServer> server_;
    RegisteredFpGroup observers_;
    std::vector<std::string> exceptions_;
};

} // namespace

TEST(NetworkServerVersionTest, ClientsMustHaveTheLowerCaseTypeAndTheSameVersion)
{
    const VersionInfo saved = own_version_;
    own_version_ = VersionInfo('K', 2, 0);
    struct Case
    {
        VersionInfo remote;
        network::ACCEPT_VERSION_CALLBACK_RESULT result;
    };
    const Case cases[] = {
        {VersionInfo('k', 2, 0), network::AVCR_ACCEPT},
        {VersionInfo('K', 2, 0), network::AVCR_TYPE_MISMATCH},
        {VersionInfo('r', 2, 0), network::AVCR_TYPE_MISMATCH},
        {VersionInfo('k', 3, 0), network::AVCR_VERSION_MISMATCH},
        {VersionInfo('k', 2, 1), network::AVCR_VERSION_MISMATCH},
    };
    for (const Case& c : cases)
    {
        VersionInfo reply;
        EXPECT_EQ(NetworkServer::acceptVersion(c.remote, reply), c.result) << c.remote;
        EXPECT_EQ(reply, own_version_);
    }
    own_version_ = saved;
}

TEST_F(NetworkServerTest, WithoutLevelTheConnectionIsClosed)
{
    TestClient client;
    client.connect(port(), true);
    EXPECT_TRUE(pumpUntil([&] { return client.has(udpeer::ID_NOTICE_DISCONNECTION); }, [&] { client.pump(); }));
    EXPECT_TRUE(pm().getPlayers().empty());
    EXPECT_TRUE(log_.contains("Rejecting player because no level is loaded."));
}

TEST_F(NetworkServerTest, ClientJoinsALevelAndPlays)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a;
    ASSERT_TRUE(join(a));
    settle([&] { a.pump(); });
    std::vector<std::uint8_t> game;
    for (std::uint8_t id : a.ids)
        if (id >= network::TPI_CHAT && id != network::TPI_SET_GAME_OBJECT_STATE_CORE)
            game.push_back(id);
    ASSERT_GE(game.size(), 3u);
    EXPECT_EQ(game[0], network::TPI_LOAD_LEVEL);
    EXPECT_EQ(game[1], network::TPI_CREATE_GAME_OBJECT);
    EXPECT_EQ(game[2], network::TPI_CREATE_GAME_OBJECT);

    // The scheduler runs the physics and the state stream; the crates fall.
    a.clear();
    EXPECT_TRUE(pumpUntil([&] { return a.has(network::TPI_SET_GAME_OBJECT_STATE_CORE); }, [&] { a.pump(); }));

    // Leaving removes the record.
    a.peer.closeConnection(a.serverAddress(), true);
    EXPECT_TRUE(pumpUntil([&] { return pm().getPlayers().empty(); }, [&] { a.pump(); }));
}

TEST_F(NetworkServerTest, ThrowingCommandFiresEventZeroAndTheNextPacketIsHandled)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a, b;
    ASSERT_TRUE(join(a));
    ASSERT_TRUE(join(b));
    settle([&] {
        a.pump();
        b.pump();
    });
    b.clear();

    network::CustomClientCmd malformed(99, udpeer::BitStream());
    malformed.send(&a.peer);
    network::ChatCmd chat("still here");
    chat.send(&a.peer);

    EXPECT_TRUE(pumpUntil([&] { return b.has(network::TPI_STRING_MESSAGE_CMD); }, [&] {
        a.pump();
        b.pump();
    }));
    ASSERT_EQ(exceptions_.size(), 1u);
    EXPECT_NE(exceptions_[0].find("NetworkServer::handleNetwork"), std::string::npos);
    EXPECT_NE(exceptions_[0].find("custom command 99 is short"), std::string::npos);
    EXPECT_EQ(pm().getPlayers().size(), 2u);
}

TEST_F(NetworkServerTest, ShortAndUnknownPacketsAreNotHandled)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool handled;
        bool local;
    };
    const Case cases[] = {
        {{25, 1, 2, 3, 4}, false, false},
        {{25}, false, false},
        {{200, 1}, false, false},
        {{network::VHPI_VERSION_INFO, 'k', 2, 0}, false, false}, // only the handshake may report versions
        {{network::VHPI_VERSION_INFO, 'k'}, false, true},        // too short: event 0
        {{network::TPI_READY}, true, false},
    };
    for (const Case& c : cases)
    {
        udpeer::Packet packet(std::uint32_t(c.bytes.size()));
        std::copy(c.bytes.begin(), c.bytes.end(), packet.data);
        packet.systemAddress = udpeer::SystemAddress(0x0100007F, 9);
        packet.local = c.local;
        EXPECT_EQ(server_->handlePacket(&packet), c.handled) << int(c.bytes[0]) << " of " << c.bytes.size();
    }
    EXPECT_EQ(exceptions_.size(), 1u);
    EXPECT_TRUE(log_.contains("Received player ready for nonexisting player 127.0.0.1:9"));
}

TEST_F(NetworkServerTest, ConsoleFunctionsAnswerAsDocumented)
{
    EXPECT_EQ(server_->printNetStatistics({"0", "1", "2"}), "Args: playerNumber, verbosity(0-2)");
    EXPECT_EQ(server_->printNetStatistics({}), "Args: playerNumber, verbosity(0-2)");
    EXPECT_EQ(server_->printNetStatistics({"3"}), "Player doesn't exist");
    EXPECT_EQ(server_->printNetStatistics({"x"}), "Player doesn't exist");
    EXPECT_EQ(server_->describeConnection(udpeer::SystemAddress(0x0100007F, 9)), "Player doesn't exist!");
}
