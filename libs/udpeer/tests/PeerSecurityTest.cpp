/*
 * Checks on loopback how a peer's keys decide a set-up and guard its traffic: the right key
 * connects, a wrong, needless or absent one ends in a notice, and a damaged packet costs only
 * itself. The fixture gives the server its secret and starts it, while the client starts later in
 * connectClient, since keys are refused once a peer is up. Tests then send or connect and run the
 * pump until the inboxes show the outcome. Where the datagrams themselves matter, a UdpRelay
 * pumped along with the peers stands between the two.
 */
#include "LoopbackPeers.h"

#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace udpeer;
using namespace udpeer::test;

namespace
{

constexpr uint8_t USER_ID = 100;

// A fresh key pair for each object, so two objects serve as a right and a wrong key. The public
// part is the format tag followed by the key; the private part is two halves of equal size, passed
// separately to initializeSecurity.
struct KeyFiles
{
    uint8_t pub[KEY_TAG_BYTES + PUBLIC_KEY_BYTES];
    uint8_t priv[2 * SECRET_HALF_BYTES];
    KeyFiles() { Peer::generateKeyPair(pub, priv); }
    const uint8_t* tag() const { return pub; }
    const uint8_t* key() const { return pub + KEY_TAG_BYTES; }
};

class Secured : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server gets only the secret halves; the public pair stays null, as that is the
        // connecting side's part.
        ASSERT_TRUE(server.initializeSecurity(nullptr, nullptr, serverKeys.priv,
                                              serverKeys.priv + SECRET_HALF_BYTES));
        port = startServer(server, 2);
        ASSERT_NE(port, 0);
        client.setTimeouts(1000, 2000);
        pump.add(server, serverInbox);
        pump.add(client, clientInbox);
    }

    // The client's notice, once it has one.
    uint8_t connectClient(const KeyFiles* clientKey, uint16_t toPort = 0)
    {
        // Null leaves the client without security. The checks below are EXPECT because a fatal
        // ASSERT needs a function returning void.
        if (clientKey)
        {
            EXPECT_TRUE(client.initializeSecurity(clientKey->tag(), clientKey->key(), nullptr, nullptr));
        }
        EXPECT_TRUE(client.startup(1, 0));
        EXPECT_TRUE(client.connect("127.0.0.1", toPort ? toPort : port));
        // On a time-out the result is 0, which matches none of the notices the tests expect.
        if (!pump.until([&] { return !clientInbox.empty(); }))
            return 0;
        return clientInbox.front().id();
    }

    KeyFiles serverKeys;
    Peer server, client;
    uint16_t port = 0;
    Pump pump;
    std::vector<Received> serverInbox, clientInbox;
};

} // namespace

TEST_F(Secured, TheRightKeyConnectsAndTrafficIsEncrypted)
{
    UdpRelay relay(port);
    // The pump keeps a reference to this local relay but outlives it, so it must not run after the
    // test body ends.
    pump.extras.push_back([&] { relay.pump(); });
    ASSERT_EQ(connectClient(&serverKeys, relay.port()), ID_NOTICE_CONNECTION_ACCEPTED);
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION); }));
    // With the relay between them neither side knows the other's real port, so replies must go to
    // the addresses the notices carry.
    const SystemAddress serverAddress = clientInbox.front().from;
    const SystemAddress clientAddress = serverInbox.front().from;

    const std::string secret = "a plain text that must not be seen on the wire";
    std::vector<uint8_t> m = {USER_ID};
    m.insert(m.end(), secret.begin(), secret.end());
    ASSERT_TRUE(client.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            serverAddress, false));
    ASSERT_TRUE(
        server.send(m.data(), m.size(), Priority::MEDIUM, Reliability::UNRELIABLE, 0, clientAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, USER_ID) && hasId(clientInbox, USER_ID); }));
    EXPECT_EQ(serverInbox.back().bytes, m);
    EXPECT_EQ(clientInbox.back().bytes, m);
    // std::search returns the end of the datagram when the text is not found in it.
    for (auto& datagram : relay.seen())
        EXPECT_EQ(std::search(datagram.begin(), datagram.end(), secret.begin(), secret.end()),
                  datagram.end());
}

TEST_F(Secured, AnotherKeyGivesKeyMismatchAndNoConnection)
{
    KeyFiles other;
    EXPECT_EQ(connectClient(&other), ID_NOTICE_KEY_MISMATCH);
    // Once the server has let go of the attempt, a notice of it would have
    // been handed out.
    const SystemAddress clientSeenByServer(htonl(INADDR_LOOPBACK), client.getInternalAddress().port);
    ASSERT_TRUE(pump.until([&] { return !server.isConnected(clientSeenByServer, true, true); }));
    // The mismatch is the whole answer: no second notice of a failed attempt follows it.
    EXPECT_EQ(clientInbox.size(), 1u);
    EXPECT_EQ(client.numberOfConnections(), 0u);
    EXPECT_TRUE(serverInbox.empty()) << "the server's application must never see the impostor's victim";
}

TEST_F(Secured, AClientWithoutKeyIsRefused)
{
    // Captured from before the connect, because the client's notice is a general failure and only
    // the log tells the reason.
    LogCapture logs;
    EXPECT_EQ(connectClient(nullptr), ID_NOTICE_CONNECTION_ATTEMPT_FAILED);
    EXPECT_TRUE(serverInbox.empty());
    EXPECT_TRUE(logs.contains("unsecured"));
}

TEST(PeerSecurity, AKeyForAServerWithoutSecretGivesKeyMismatch)
{
    Peer server, client;
    const uint16_t port = startServer(server, 2);
    KeyFiles keys;
    ASSERT_TRUE(client.initializeSecurity(keys.tag(), keys.key(), nullptr, nullptr));
    ASSERT_TRUE(client.startup(1, 0));
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    Pump pump;
    std::vector<Received> serverInbox, clientInbox;
    pump.add(server, serverInbox);
    pump.add(client, clientInbox);
    ASSERT_TRUE(pump.until([&] { return !clientInbox.empty(); }));
    EXPECT_EQ(clientInbox[0].id(), ID_NOTICE_KEY_MISMATCH);
    EXPECT_TRUE(serverInbox.empty());
}

TEST_F(Secured, ATamperedPacketIsDroppedLoggedAndTheConnectionGoesOn)
{
    UdpRelay relay(port);
    pump.extras.push_back([&] { relay.pump(); });
    ASSERT_EQ(connectClient(&serverKeys, relay.port()), ID_NOTICE_CONNECTION_ACCEPTED);
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION); }));
    const SystemAddress clientAddress = serverInbox.front().from;
    // Emptied so that the checks below see only what follows the set-up.
    clientInbox.clear();
    LogCapture logs;

    // Only a message this big makes a datagram this big; its last byte is
    // the authentication tag's.
    const std::vector<uint8_t> big(300, USER_ID);
    relay.corruptNextToClient(300);
    // Unreliable, so ENet does not resend the message and the check for USER_ID below can rely on
    // its absence.
    ASSERT_TRUE(server.send(big.data(), big.size(), Priority::IMMEDIATE, Reliability::UNRELIABLE, 0,
                            clientAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_MODIFIED_PACKET); }));
    EXPECT_TRUE(relay.corrupted());
    EXPECT_TRUE(clientInbox.back().local);
    EXPECT_FALSE(hasId(clientInbox, USER_ID));
    // The client connected to the relay, so the log names the relay's port and not the server's.
    EXPECT_TRUE(logs.contains("tampered packet from 127.0.0.1:" + std::to_string(relay.port())));
    Statistics s;
    ASSERT_TRUE(client.getStatistics(clientInbox.back().from, s));
    EXPECT_EQ(s.modifiedPacketsDropped, 1u);

    // The same message again, now undamaged: it must decrypt although the one before it was
    // dropped.
    ASSERT_TRUE(server.send(big.data(), big.size(), Priority::IMMEDIATE, Reliability::UNRELIABLE, 0,
                            clientAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, USER_ID); }));
    EXPECT_EQ(clientInbox.back().bytes, big);
}

TEST(PeerSecurity, KeysAreCheckedWhenGiven)
{
    KeyFiles keys;
    Peer p;
    uint8_t badTag[KEY_TAG_BYTES] = {'R', 'S', 'A', '1'};
    LogCapture logs;
    // Three incomplete or wrong sets: a bad tag, a tag without its key, and one secret half
    // without the other. None of them keeps the peer from starting below.
    EXPECT_FALSE(p.initializeSecurity(badTag, keys.key(), nullptr, nullptr));
    EXPECT_FALSE(p.initializeSecurity(keys.tag(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(p.initializeSecurity(nullptr, nullptr, keys.priv, nullptr));
    EXPECT_TRUE(logs.contains("format tag"));
    ASSERT_TRUE(p.startup(1, 0));
    EXPECT_FALSE(p.initializeSecurity(keys.tag(), keys.key(), nullptr, nullptr)) << "only before startup";
}

TEST(PeerSecurity, GeneratedKeyFilesHaveTheLayout)
{
    KeyFiles a, b;
    EXPECT_EQ(std::memcmp(a.pub, KEY_FORMAT_TAG, KEY_TAG_BYTES), 0);
    EXPECT_NE(std::memcmp(a.key(), b.key(), PUBLIC_KEY_BYTES), 0);
    // The member is an array, so sizeof covers both secret halves.
    EXPECT_NE(std::memcmp(a.priv, b.priv, sizeof a.priv), 0);
}
