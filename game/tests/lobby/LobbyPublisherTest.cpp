/*
 * Tests that one publish call feeds two readers: LAN clients that ping the game server and the
 * master server that lists it. Three peers on loopback play server, master and client, and time
 * moves only when a test steps it, each step pumping the peers. The master side answers a token
 * request with the fixed token 42, so later messages can be checked byte for byte. The tests also
 * cover a publish that throws and both orders of ending publisher and server peer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "lobby/LobbyPublisher.h"
#include "LobbyTestSupport.h"
#include "LogCapture.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerRegistrator.h"
#include "lobby/ServerInfo.h"
#include "ThrownMessage.h"
#include "network/AddressHelpers.h"

using namespace lobby_test;
using network::master::LobbyPublisher;
using network::master::ServerInfo;

namespace
{

class LobbyPublisherTest : public ::testing::Test
{
protected:
    LobbyPublisherTest()
    {
        setMasterServer("127.0.0.1", master_.port(), 60);
        GlobalParameters::instance().set<unsigned>("server.settings.listen_port", 2006);
        // own_version_ outlives the fixture, so the destructor puts the old value back for later
        // tests.
        saved_version_ = own_version_;
        own_version_ = VERSION_SERVER;
        master_.onPacket = [this](const udpeer::Packet& p) {
            // Length 2 is the advertise notice byte plus the request id; longer messages such as
            // the record get no reply.
            if (p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
                master_.advertise(p.systemAddress,
                                  Wire().u8(network::master::MPI_AUTH_TOKEN).u32(42).bytes());
        };
        publisher_ = std::make_unique<LobbyPublisher>(&server_->peer);
    }
    ~LobbyPublisherTest() override { own_version_ = saved_version_; }

    void pump()
    {
        // server_ is null once a test has ended the peer, while time may still be stepped.
        if (server_)
            server_->pump();
        master_.pump();
        client_.pump();
    }
    // What a LAN ping of the server gets back, after the pong's send time.
    ServerInfo lanAnswer()
    {
        // Earlier packets must go, since the count below expects exactly one and reads index 0.
        client_.clear();
        client_.peer.ping("127.0.0.1", server_->port(), false);
        time_.step(0.5f);
        EXPECT_EQ(client_.packets.size(), 1u);
        ServerInfo info;
        // ASSERT macros need a void function, so a bad answer returns a default record instead and
        // the caller's comparison reports it.
        if (client_.packets.empty() || client_.packets[0].size() < 5 ||
            client_.packets[0][0] != udpeer::ID_NOTICE_PONG)
            return info;
        const Bytes& pong = client_.packets[0];
        // Skips the id byte and the four-byte send time.
        udpeer::BitStream stream(pong.data() + 5, pong.size() - 5, false);
        EXPECT_TRUE(info.readFromBitstream(stream));
        EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
        return info;
    }
    static ServerInfo expected(std::uint8_t players)
    {
        ServerInfo info;
        info.name_ = "lan party";
        info.level_ = "arena";
        info.type_ = "Deathmatch";
        info.max_players_ = 16;
        info.current_players_ = players;
        info.version_ = VERSION_SERVER;
        const std::vector<std::string> interfaces = network::getLocalInterfaces();
        if (!interfaces.empty())
        {
            info.address_.setBinaryAddress(interfaces.front());
            // The port is the listen_port setting, not the ephemeral port the server peer really
            // has. Without an interface the address stays default.
            info.address_.port = 2006;
        }
        return info;
    }

    LogCapture log_;
    VersionInfo saved_version_;
    RecordingPeer master_;
    std::unique_ptr<RecordingPeer> server_ = std::make_unique<RecordingPeer>();
    RecordingPeer client_;
    // Declared after server_, so it is destroyed first and its peer pointer is still valid then.
    std::unique_ptr<LobbyPublisher> publisher_;
    SteppedTime time_{[this] { pump(); }};
};

} // namespace

TEST_F(LobbyPublisherTest, PublishedRecordIsTheLanAnswerAndGoesToTheMaster)
{
    publisher_->publish("lan party", "arena", "Deathmatch", 16, 3);
    time_.step(0.5f);
    EXPECT_EQ(lanAnswer(), expected(3));
    const std::vector<Bytes> sent = master_.advertised(network::master::MPI_SERVER_INFO, true);
    ASSERT_EQ(sent.size(), 1u);
    // advertised() has dropped the notice byte, so the five skipped bytes are the u32 token and
    // the id.
    udpeer::BitStream stream(sent[0].data() + 5, sent[0].size() - 5, false);
    ServerInfo registered;
    ASSERT_TRUE(registered.readFromBitstream(stream));
    EXPECT_EQ(registered, expected(3));

    // A join changes both at once.
    publisher_->publish("lan party", "arena", "Deathmatch", 16, 4);
    time_.step(0.5f);
    EXPECT_EQ(lanAnswer(), expected(4));
    // master_ is not cleared between publishes, so the count is cumulative.
    EXPECT_EQ(master_.advertised(network::master::MPI_SERVER_INFO, true).size(), 2u);
    if (network::getLocalInterfaces().empty())
    {
        EXPECT_TRUE(log_.contains("Could not enumerate network interfaces"));
    }
}

TEST_F(LobbyPublisherTest, UnreachableMasterStillChangesTheLanAnswer)
{
    // Changed after the publisher was built, so the host has to be read during publish.
    setMasterServer("", master_.port(), 60);
    EXPECT_EQ(thrownMessage([&] { publisher_->publish("lan party", "arena", "Deathmatch", 16, 1); }),
              "Unknown host for master server: ");
    // The LAN record must be set even though publish threw.
    EXPECT_EQ(lanAnswer(), expected(1));
    EXPECT_TRUE(master_.packets.empty());
}

TEST_F(LobbyPublisherTest, EndingThePublisherUnregistersTheServer)
{
    publisher_->publish("lan party", "arena", "Deathmatch", 16, 0);
    time_.step(0.5f);
    publisher_.reset();
    time_.step(0.5f);
    const std::vector<Bytes> unregister = master_.advertised(network::master::MPI_UNREGISTER_SERVER);
    ASSERT_EQ(unregister.size(), 1u);
    const std::uint16_t port = expected(0).address_.port;
    // Here the id precedes the token, unlike the record: 1 + 4 + 2 bytes.
    EXPECT_EQ(unregister[0], Wire().u8(93).u32(42).u16(port).bytes());
}

TEST_F(LobbyPublisherTest, PeerEndingFirstLeavesThePublisherHarmless)
{
    publisher_->publish("lan party", "arena", "Deathmatch", 16, 0);
    time_.step(0.5f);
    server_.reset();
    EXPECT_EQ(publisher_->getRegistrator()->isHeartbeatRunning(), false);
    // Two 60-second heartbeat intervals pass; a heartbeat still running would touch the destroyed
    // peer.
    time_.run(120.0f, 1.0f);
    publisher_.reset();
    EXPECT_EQ(master_.advertised(network::master::MPI_REQUEST_AUTH_TOKEN).size(), 1u);
}
