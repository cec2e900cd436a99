#include "NetTestHarness.h"

#include "network/VersionHandshakePlugin.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace nettest;
using network::ACCEPT_VERSION_CALLBACK_RESULT;
using network::AVCR_ACCEPT;
using network::AVCR_TYPE_MISMATCH;
using network::AVCR_VERSION_MISMATCH;
using Seen = std::vector<std::string>;

namespace
{

// Counts the client-side plug-ins alive, to show each one ends.
class TrackedPlugin : public network::VersionHandshakePlugin
{
public:
    explicit TrackedPlugin(network::ClientVersionCallback callback)
        : VersionHandshakePlugin(std::move(callback))
    {
        ++alive;
    }
    ~TrackedPlugin() override { --alive; }
    static int alive;
};
int TrackedPlugin::alive = 0;

class VersionHandshakePluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_log.setStandardOutput(log_);
        own_version_ = VERSION_CLIENT;
        TrackedPlugin::alive = 0;
    }
    void TearDown() override
    {
        s_log.setStandardOutput(std::cout);
        EXPECT_EQ(TrackedPlugin::alive, 0) << "a client-side handshake plug-in was never freed";
    }

    static network::ServerVersionCallback serverSays(ACCEPT_VERSION_CALLBACK_RESULT verdict)
    {
        return [verdict](const VersionInfo&, VersionInfo& reply) {
            reply = VERSION_SERVER;
            return verdict;
        };
    }
    static network::ClientVersionCallback clientSays(ACCEPT_VERSION_CALLBACK_RESULT verdict)
    {
        return [verdict](const VersionInfo&) { return verdict; };
    }
    // A client peer with its handshake plug-in, connecting to port.
    std::unique_ptr<RecordingPeer> connectClient(std::uint16_t port, ACCEPT_VERSION_CALLBACK_RESULT verdict)
    {
        auto client = std::make_unique<RecordingPeer>();
        client->peer.attachPlugin(new TrackedPlugin(clientSays(verdict)));
        EXPECT_TRUE(client->peer.connect("127.0.0.1", port));
        return client;
    }

    std::ostringstream log_;
};

} // namespace

TEST_F(VersionHandshakePluginTest, HandshakeMatrix)
{
    struct Case
    {
        const char* name;
        ACCEPT_VERSION_CALLBACK_RESULT server;
        ACCEPT_VERSION_CALLBACK_RESULT client;
        Seen serverSees;
        Seen clientSees;
    };
    const Case cases[] = {
        {"accepted", AVCR_ACCEPT, AVCR_ACCEPT, {"17", "110 k2.00"}, {"14", "110 K2.00"}},
        // The server refuses: each application gets the other side's record.
        {"server: wrong type", AVCR_TYPE_MISMATCH, AVCR_ACCEPT, {"109 k2.00"}, {"109 K2.00", "19"}},
        {"server: wrong version", AVCR_VERSION_MISMATCH, AVCR_ACCEPT, {"108 k2.00"}, {"108 K2.00", "19"}},
        // The client refuses the server's reply.
        {"client: wrong type", AVCR_ACCEPT, AVCR_TYPE_MISMATCH, {"109 k2.00", "19"}, {"109 K2.00"}},
        {"client: wrong version", AVCR_ACCEPT, AVCR_VERSION_MISMATCH, {"108 k2.00", "19"}, {"108 K2.00"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server(serverSays(c.server));
        auto client = connectClient(server.port(), c.client);
        ASSERT_TRUE(pumpUntil(
            [&] {
                return server.seen.size() >= c.serverSees.size() &&
                       client->seen.size() >= c.clientSees.size();
            },
            [&] { client->pump(); }));
        const bool accepted = c.server == AVCR_ACCEPT && c.client == AVCR_ACCEPT;
        if (accepted)
        {
            // Markers both ways prove nothing else is under way. A refused
            // handshake needs none: the refusing side sends its answer and
            // closes at once, and the other side's closing notice is the last
            // thing the connection carries.
            client->sendBytes({MARKER_ID});
            ASSERT_EQ(server.getConnections().size(), 1u);
            ASSERT_TRUE(sendMarkers(*server.getInterface(), server.getConnections().begin()->first, {0}));
            ASSERT_TRUE(
                pumpUntil([&] { return endsWith(server.seen, "200") && endsWith(client->seen, "200"); },
                          [&] { client->pump(); }));
            server.seen.pop_back();
            client->seen.pop_back();
        }
        EXPECT_EQ(server.seen, c.serverSees);
        EXPECT_EQ(client->seen, c.clientSees);
        EXPECT_EQ(TrackedPlugin::alive, 0);
        EXPECT_EQ(server.getConnections().size(), accepted ? 1u : 0u);
        if (accepted)
        {
            EXPECT_EQ(server.getConnections().begin()->second.version, VERSION_CLIENT);
        }
    }
}

TEST_F(VersionHandshakePluginTest, SilentClientTimesOutAfterEightSeconds)
{
    RecordingServer server(serverSays(AVCR_ACCEPT));
    RecordingPeer silent; // connects but never sends its record
    ASSERT_TRUE(silent.peer.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(pumpUntil([&] { return !silent.seen.empty(); }, [&] { silent.pump(); }));
    EXPECT_EQ(silent.seen, Seen{"14"});

    Scheduler::instance().update(7.5f);
    // The marker: a second client's handshake, which the server handles
    // after the 7.5 s.
    auto later = connectClient(server.port(), AVCR_ACCEPT);
    const auto pumpBoth = [&] {
        silent.pump();
        later->pump();
    };
    ASSERT_TRUE(pumpUntil([&] { return endsWith(server.seen, "110 k2.00"); }, pumpBoth));
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00"}))
        << "nothing from the silent one before the 8 s are over";

    Scheduler::instance().update(0.5f);
    ASSERT_TRUE(pumpUntil([&] { return server.seen.size() > 2 && silent.seen.size() >= 2; }, pumpBoth));
    // A timeout reads as a type mismatch with an empty record.
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00", "109 #0.00"}));
    EXPECT_EQ(silent.seen, (Seen{"14", "19"}));
    EXPECT_NE(log_.str().find("after version handshake timeout"), std::string::npos);
}

TEST_F(VersionHandshakePluginTest, SilentServerTimesOutAfterEightSeconds)
{
    RecordingPeer silentServer(4); // takes connections, never answers records
    auto client = connectClient(silentServer.peer.getInternalAddress().port, AVCR_ACCEPT);
    // The record is the last thing the client sends before it waits. The
    // silent server sends nothing, so all the client could see would come
    // from its own plug-in while it is pumped.
    ASSERT_TRUE(pumpUntil([&] { return endsWith(silentServer.seen, "106 k2.00"); },
                          [&] {
                              client->pump();
                              silentServer.pump();
                          }));
    EXPECT_EQ(silentServer.seen, (Seen{"17", "106 k2.00"}));
    EXPECT_TRUE(client->seen.empty());
    EXPECT_EQ(TrackedPlugin::alive, 1);

    Scheduler::instance().update(8.0f);
    // The client gives up and closes; the server's closing notice comes last.
    ASSERT_TRUE(pumpUntil([&] { return !client->seen.empty() && endsWith(silentServer.seen, "19"); },
                          [&] {
                              client->pump();
                              silentServer.pump();
                          }));
    EXPECT_EQ(client->seen, Seen{"109 #0.00"});
    EXPECT_EQ(TrackedPlugin::alive, 0);
    EXPECT_EQ(silentServer.seen.back(), "19");
}

TEST_F(VersionHandshakePluginTest, TheClientsAckLeavesWithoutWaitingForItsNextPump)
{
    // The game draws its loading screen as soon as it is handed the
    // acceptance, before its loop pumps the connection again; a slow machine
    // takes longer over that than the server waits for the acknowledgement.
    RecordingServer server(serverSays(AVCR_ACCEPT));
    auto client = connectClient(server.port(), AVCR_ACCEPT);
    ASSERT_TRUE(pumpUntil([&] { return !client->seen.empty(); }, [&] { client->pump(); }));
    EXPECT_EQ(client->seen, (Seen{"14", "110 K2.00"}));
    // From here on only the server runs.
    EXPECT_TRUE(pumpUntil([&] { return endsWith(server.seen, "110 k2.00"); }))
        << "the acknowledgement waited in the client for a pump that never came";
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00"}));
}

TEST_F(VersionHandshakePluginTest, HandshakeIdsFromAConnectedPeerAreNotTakenAsTheLayers)
{
    RecordingServer server(serverSays(AVCR_ACCEPT));
    auto client = connectClient(server.port(), AVCR_ACCEPT);
    ASSERT_TRUE(pumpUntil([&] { return server.seen.size() >= 2 && client->seen.size() >= 2; },
                          [&] { client->pump(); }));
    // The connected client's application now sends every handshake id as
    // payload, then an ordinary packet.
    client->sendBytes({network::VHPI_VERSION_INFO, 'X', 9, 99});
    client->sendBytes({network::VHPI_TYPE_MISMATCH, 'X', 9, 99});
    client->sendBytes({network::VHPI_VERSION_MISMATCH, 'X', 9, 99});
    client->sendBytes({network::VHPI_VERSION_INFO_INTERNAL, 'X', 9, 99});
    client->sendBytes({network::VHPI_VERSION_ACK});
    client->sendBytes({111, 1});
    // The ordinary packet went last on the same channel: it is the marker.
    ASSERT_TRUE(pumpUntil([&] { return endsWith(server.seen, "111"); }, [&] { client->pump(); }));
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00", "111"}));
    ASSERT_EQ(server.getConnections().size(), 1u);
    EXPECT_EQ(server.getConnections().begin()->second.version, VERSION_CLIENT);
    EXPECT_EQ(server.getInterface()->numberOfConnections(), 1u);
}

TEST_F(VersionHandshakePluginTest, UserPacketsBeforeTheAckWaitForIt)
{
    RecordingServer server(serverSays(AVCR_ACCEPT));
    RecordingPeer client; // speaks the handshake by hand
    bool replied = false;
    client.onPacket = [&](const udpeer::Packet& p) {
        if (p.data[0] == udpeer::ID_NOTICE_CONNECTION_ACCEPTED)
            client.sendBytes({network::VHPI_VERSION_INFO_INTERNAL, 'k', 2, 0});
        if (p.data[0] == network::VHPI_VERSION_INFO_INTERNAL && !replied)
        {
            replied = true;
            // The application's first packets overtake the ack.
            client.sendBytes({111, 1}, 2);
            client.sendBytes({113, 2}, 2);
            // Timestamped: the id behind the marker decides.
            client.sendBytes({udpeer::ID_TIMESTAMP, 0, 0, 0, 0, 124, 3}, 2);
            client.sendBytes({network::VHPI_VERSION_ACK}, 0);
        }
    };
    ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
    // The timestamped packet went last on its channel: it is the marker.
    ASSERT_TRUE(pumpUntil([&] { return endsWith(server.seen, "25"); }, [&] { client.pump(); }));
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00", "111", "113", "25"}));
}

TEST_F(VersionHandshakePluginTest, AckWithoutAnAcceptedRecordIsIgnored)
{
    RecordingServer server(serverSays(AVCR_ACCEPT));
    RecordingPeer client;
    client.onPacket = [&](const udpeer::Packet& p) {
        if (p.data[0] == udpeer::ID_NOTICE_CONNECTION_ACCEPTED)
            client.sendBytes({network::VHPI_VERSION_ACK});
    };
    ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
    // The log line shows the acknowledgement was handled.
    ASSERT_TRUE(pumpUntil(
        [&] { return log_.str().find("before its version info was accepted") != std::string::npos; },
        [&] { client.pump(); }));
    EXPECT_TRUE(server.seen.empty()) << "admitted without a version";
    Scheduler::instance().update(8.0f);
    ASSERT_TRUE(pumpUntil([&] { return !server.seen.empty(); }, [&] { client.pump(); }));
    EXPECT_EQ(server.seen, Seen{"109 #0.00"});
}

TEST_F(VersionHandshakePluginTest, SecondRecordFromAnAcceptedPeerIsDropped)
{
    RecordingServer server(serverSays(AVCR_ACCEPT));
    auto client = connectClient(server.port(), AVCR_ACCEPT);
    ASSERT_TRUE(pumpUntil([&] { return server.seen.size() >= 2; }, [&] { client->pump(); }));
    client->sendBytes({network::VHPI_VERSION_INFO_INTERNAL, 'K', 0, 0});
    client->sendBytes({MARKER_ID});
    ASSERT_TRUE(pumpUntil([&] { return endsWith(server.seen, "200"); }, [&] { client->pump(); }));
    EXPECT_NE(log_.str().find("received unexpected VHPI_VERSION_INFO_INTERNAL from "), std::string::npos);
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00", "200"}));
    EXPECT_EQ(server.getInterface()->numberOfConnections(), 1u);
}

TEST_F(VersionHandshakePluginTest, LostConnectionDuringTheHandshakeEndsIt)
{
    RecordingServer server(serverSays(AVCR_ACCEPT));
    auto silent = std::make_unique<RecordingPeer>();
    ASSERT_TRUE(silent->peer.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(pumpUntil([&] { return !silent->seen.empty(); }, [&] { silent->pump(); }));
    silent->peer.closeConnection(silent->from, true);
    ASSERT_TRUE(pumpUntil([&] { return !server.seen.empty(); }, [&] { silent->pump(); }));
    EXPECT_EQ(server.seen, Seen{"19"});
    EXPECT_NE(log_.str().find("No connection info for "), std::string::npos);
    // No timeout follows for the peer that is gone. The marker: a second
    // client's handshake, which the server handles after the 9 s.
    Scheduler::instance().update(9.0f);
    auto later = connectClient(server.port(), AVCR_ACCEPT);
    ASSERT_TRUE(pumpUntil([&] { return endsWith(server.seen, "110 k2.00"); },
                          [&] {
                              silent->pump();
                              later->pump();
                          }));
    EXPECT_EQ(server.seen, (Seen{"19", "17", "110 k2.00"}));
}

TEST_F(VersionHandshakePluginTest, ClientPluginIsFreedWhenItsPeerShutsDownMidHandshake)
{
    RecordingPeer silentServer(4);
    auto client = connectClient(silentServer.peer.getInternalAddress().port, AVCR_ACCEPT);
    ASSERT_TRUE(pumpUntil([&] { return !silentServer.seen.empty(); },
                          [&] {
                              client->pump();
                              silentServer.pump();
                          }));
    EXPECT_EQ(TrackedPlugin::alive, 1);
    client->peer.shutdown(0);
    EXPECT_EQ(TrackedPlugin::alive, 0);
    // Its timer is gone with it.
    Scheduler::instance().update(9.0f);
    EXPECT_TRUE(client->seen.empty());
}

TEST(VersionInfoTest, PrintedFormAndWireForm)
{
    struct Case
    {
        VersionInfo version;
        const char* printed;
    };
    const Case cases[] = {{VersionInfo('k', 2, 0), "k2.00"},
                          {VersionInfo('K', 2, 0), "K2.00"},
                          {VersionInfo('R', 1, 10), "R1.10"},
                          {VersionInfo('x', 255, 7), "x255.07"}};
    for (const Case& c : cases)
    {
        std::ostringstream text;
        text << c.version << 5; // the fill must not stick
        EXPECT_EQ(text.str(), std::string(c.printed) + "5");
        udpeer::BitStream s;
        c.version.writeToBitstream(s);
        ASSERT_EQ(s.getNumberOfBytesUsed(), 3u);
        EXPECT_EQ(s.getData()[0], static_cast<std::uint8_t>(c.version.type_));
        VersionInfo back;
        ASSERT_TRUE(back.readFromBitstream(s));
        EXPECT_EQ(back, c.version);
    }
    EXPECT_EQ(VersionInfo(), VersionInfo(0, 0, 0));
    udpeer::BitStream shortStream;
    shortStream.write(std::uint16_t{0x4B02});
    VersionInfo v('R', 1, 0);
    EXPECT_FALSE(v.readFromBitstream(shortStream));
    EXPECT_EQ(v, VersionInfo('R', 1, 0));
}
