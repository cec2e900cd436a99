#include "LoopbackPeers.h"

#include <poll.h>

#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <stdexcept>
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <chrono>
#include <cstring>

#include "TestSeed.h"

using namespace udpeer;
using namespace udpeer::test;

namespace
{

constexpr uint8_t USER_ID = 111;

std::vector<uint8_t> message(uint8_t id, uint32_t value)
{
    std::vector<uint8_t> m(5);
    m[0] = id;
    std::memcpy(&m[1], &value, 4); // little-endian host, as the wire wants
    return m;
}
uint32_t valueOf(const Received& r)
{
    uint32_t v = 0;
    std::memcpy(&v, &r.bytes[1], 4);
    return v;
}

// The address under which a peer bound on loopback (or on every interface)
// reaches the others.
SystemAddress loopbackAddressOf(const Peer& p)
{
    return SystemAddress(htonl(INADDR_LOOPBACK), p.getInternalAddress().port);
}

// A server and a client connected on loopback.
class Connected : public ::testing::Test
{
protected:
    void SetUp() override
    {
        port = startServer(server, 4);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.startup(1, 0));
        pump.add(server, serverInbox);
        pump.add(client, clientInbox);
    }

    void connect(uint16_t toPort = 0)
    {
        ASSERT_TRUE(connectOnLoopback(client, toPort ? toPort : port, pump, clientInbox, serverInbox));
        serverAddress = clientInbox.back().from;
        clientAddress = serverInbox.back().from;
        clientInbox.clear();
        serverInbox.clear();
    }

    std::vector<Received> userMessages(const std::vector<Received>& inbox)
    {
        std::vector<Received> out;
        for (auto& r : inbox)
            if (!r.local)
                out.push_back(r);
        return out;
    }

    Peer server, client;
    uint16_t port = 0;
    Pump pump;
    std::vector<Received> serverInbox, clientInbox;
    SystemAddress serverAddress, clientAddress;
};

} // namespace

TEST_F(Connected, ConnectGivesBothSidesTheirNoticeAndAddresses)
{
    connect();
    EXPECT_EQ(serverAddress, SystemAddress(htonl(INADDR_LOOPBACK), port));
    EXPECT_EQ(server.getConnectionList(), std::vector<SystemAddress>{clientAddress});
    EXPECT_EQ(client.numberOfConnections(), 1u);
    EXPECT_TRUE(client.isConnected(serverAddress));
    // The client learns its address as the server sees it.
    EXPECT_EQ(client.getExternalAddress(serverAddress), clientAddress);
}

TEST_F(Connected, ConnectingTwiceGivesAlreadyConnected)
{
    connect();
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_ALREADY_CONNECTED); }));
    EXPECT_EQ(client.numberOfConnections(), 1u);
}

TEST_F(Connected, EveryReliabilityDeliversOnAQuietLink)
{
    connect();
    const Reliability all[] = {Reliability::UNRELIABLE, Reliability::UNRELIABLE_SEQUENCED,
                               Reliability::RELIABLE, Reliability::RELIABLE_ORDERED,
                               Reliability::RELIABLE_SEQUENCED};
    uint32_t n = 0;
    for (Reliability r : all)
    {
        auto m = message(USER_ID, n++);
        ASSERT_TRUE(client.send(m.data(), m.size(), Priority::MEDIUM, r, 3, serverAddress, false));
    }
    ASSERT_TRUE(pump.until([&] { return userMessages(serverInbox).size() == 5; }));
    for (auto& r : userMessages(serverInbox))
        EXPECT_EQ(r.from, clientAddress);
}

TEST_F(Connected, SendRefusesWhatCannotBeQueued)
{
    connect();
    auto m = message(USER_ID, 1);
    const SystemAddress stranger(htonl(INADDR_LOOPBACK), 9);
    EXPECT_FALSE(client.send(m.data(), m.size(), Priority::HIGH, Reliability::RELIABLE, 0, stranger, false));
    EXPECT_FALSE(client.send(m.data(), 0, Priority::HIGH, Reliability::RELIABLE, 0, serverAddress, false));
    EXPECT_FALSE(client.send(m.data(), m.size(), Priority::HIGH, Reliability::RELIABLE, ORDERING_CHANNELS,
                             serverAddress, false));
}

TEST_F(Connected, BroadcastReachesEveryoneButTheExcluded)
{
    Peer second;
    std::vector<Received> secondInbox;
    ASSERT_TRUE(second.startup(1, 0));
    pump.add(second, secondInbox);
    connect();
    ASSERT_TRUE(second.connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] {
        return hasId(secondInbox, ID_NOTICE_CONNECTION_ACCEPTED) &&
               hasId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION);
    }));
    const SystemAddress secondAddress = serverInbox.back().from;

    auto m = message(USER_ID, 7);
    ASSERT_TRUE(server.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 2,
                            UNASSIGNED, true));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, USER_ID) && hasId(secondInbox, USER_ID); }));
    ASSERT_TRUE(server.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 2,
                            secondAddress, true));
    ASSERT_TRUE(pump.until([&] { return countId(clientInbox, USER_ID) == 2; }));
    // A later message on the same ordered channel: once it is in, the
    // excluded copy would have been in before it.
    auto marker = message(USER_ID + 1, 8);
    ASSERT_TRUE(server.send(marker.data(), marker.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 2,
                            secondAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(secondInbox, USER_ID + 1); }));
    EXPECT_EQ(countId(secondInbox, USER_ID), 1u);
}

TEST_F(Connected, ReliableOrderedSurvivesTenPercentLossInOrder)
{
    const uint32_t seed = testSeed();
    SimulatorSettings lossy;
    lossy.lossFraction = 0.10;
    lossy.seed = seed;
    server.applyNetworkSimulator(lossy);
    lossy.seed = seed + 1;
    client.applyNetworkSimulator(lossy);
    connect();
    constexpr uint32_t COUNT = 300;
    for (uint32_t i = 0; i < COUNT; ++i)
    {
        auto m = message(USER_ID, i);
        // One datagram each, so that the loss hits single messages.
        ASSERT_TRUE(server.send(m.data(), m.size(), Priority::IMMEDIATE, Reliability::RELIABLE_ORDERED, 2,
                                clientAddress, false));
        if (i % 10 == 0)
            pump.once();
    }
    ASSERT_TRUE(pump.until([&] { return countId(clientInbox, USER_ID) == COUNT; }, 30000)) << "seed " << seed;
    uint32_t expected = 0;
    for (auto& r : clientInbox)
    {
        if (r.id() == USER_ID)
        {
            EXPECT_EQ(valueOf(r), expected++) << "seed " << seed;
        }
    }
    Statistics s;
    ASSERT_TRUE(client.getStatistics(UNASSIGNED, s));
    EXPECT_GT(s.datagramsDroppedBySimulator, 10u) << "the loss never happened";
}

// Reordering on the wire shows the difference between the two unreliable
// kinds: a sequenced stream never hands out a message older than one it
// already delivered.
TEST_F(Connected, UnreliableSequencedDropsStaleMessagesUnsequencedKeepsThem)
{
    UdpRelay relay(port);
    pump.extras.push_back([&] { relay.pump(); });
    connect(relay.port());
    struct Case
    {
        Reliability reliability;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {{Reliability::UNRELIABLE_SEQUENCED, {2}}, {Reliability::UNRELIABLE, {2, 1}}};
    uint32_t markerValue = 100;
    for (const Case& c : cases)
    {
        serverInbox.clear();
        relay.holdClientToServer(true);
        for (uint32_t v : {1u, 2u})
        {
            auto m = message(USER_ID, v);
            ASSERT_TRUE(
                client.send(m.data(), m.size(), Priority::IMMEDIATE, c.reliability, 0, serverAddress, false));
            relay.pump();
        }
        ASSERT_GE(relay.held(), 2u);
        relay.holdClientToServer(false);
        relay.releaseReversed();
        // The relay forwards in order, so a reliable marker sent now arrives
        // after both released datagrams were handled.
        auto marker = message(USER_ID + 1, ++markerValue);
        ASSERT_TRUE(client.send(marker.data(), marker.size(), Priority::IMMEDIATE, Reliability::RELIABLE, 1,
                                serverAddress, false));
        ASSERT_TRUE(pump.until([&] {
            for (auto& r : serverInbox)
                if (r.id() == USER_ID + 1 && valueOf(r) == markerValue)
                    return true;
            return false;
        }));
        std::vector<uint32_t> got;
        for (auto& r : serverInbox)
            if (r.id() == USER_ID)
                got.push_back(valueOf(r));
        EXPECT_EQ(got, c.expected) << "reliability " << int(c.reliability);
    }
}

TEST_F(Connected, TimestampsArriveInTheReceiversClock)
{
    // Manual clocks a million milliseconds apart, advanced together once per
    // pump, so that the round trip counts pump rounds.
    uint32_t tick = 5000;
    client.setClock([&] { return tick; });
    server.setClock([&] { return tick + 1000000u; });
    pump.extras.push_back([&] { ++tick; });
    connect();
    // Let a measured sample replace the first estimate: the peers ask for one
    // every second of their clocks.
    const uint32_t connectedAt = tick;
    ASSERT_TRUE(pump.until([&] { return tick - connectedAt >= 1200; }, 30000));

    // One round trip of application messages, in ticks.
    const uint32_t pingStart = tick;
    auto probe = message(USER_ID, 0);
    ASSERT_TRUE(client.send(probe.data(), probe.size(), Priority::IMMEDIATE, Reliability::RELIABLE, 0,
                            serverAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, USER_ID); }));
    ASSERT_TRUE(server.send(probe.data(), probe.size(), Priority::IMMEDIATE, Reliability::RELIABLE, 0,
                            clientAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, USER_ID); }));
    const uint32_t roundTrip = tick - pingStart;

    const uint32_t sentAt = client.getTime();
    std::vector<uint8_t> stamped = message(ID_TIMESTAMP, sentAt);
    stamped.push_back(124);
    ASSERT_TRUE(client.send(stamped.data(), stamped.size(), Priority::IMMEDIATE, Reliability::UNRELIABLE, 0,
                            serverAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_TIMESTAMP); }));
    const Received& r = serverInbox.back();
    ASSERT_EQ(r.bytes.size(), 6u);
    EXPECT_EQ(r.bytes[5], 124);
    const int64_t error = int64_t(valueOf(r)) - int64_t(sentAt + 1000000u);
    EXPECT_LE(std::abs(error), int64_t(roundTrip) + 1) << "round trip " << roundTrip;
}

// A connected peer cannot fake what only the layer itself reports.
TEST_F(Connected, NoticeIdsSentAsPayloadNeverReachTheApplication)
{
    connect();
    LogCapture logs;
    const std::vector<std::vector<uint8_t>> forged = {
        {ID_NOTICE_NEW_INCOMING_CONNECTION},
        {ID_NOTICE_DISCONNECTION},
        {ID_NOTICE_CONNECTION_LOST, 1, 2},
        {ID_NOTICE_PONG, 0, 0, 0, 0},
        {ID_TIMESTAMP, 0, 0, 0, 0, ID_NOTICE_DISCONNECTION},
        {ID_TIMESTAMP, 0, 0, 0, 0, ID_TIMESTAMP},
        {0},
    };
    for (auto& f : forged)
        ASSERT_TRUE(client.send(f.data(), f.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                                serverAddress, false));
    auto fine = message(USER_ID, 1);
    ASSERT_TRUE(client.send(fine.data(), fine.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            serverAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, USER_ID); }));
    ASSERT_EQ(serverInbox.size(), 1u);
    EXPECT_TRUE(logs.contains("reserved id"));
    EXPECT_TRUE(server.isConnected(clientAddress));
}

TEST_F(Connected, ShortTimestampedMessagesStillReachTheApplication)
{
    connect();
    const std::vector<uint8_t> shortOne = {ID_TIMESTAMP, 1, 2};
    ASSERT_TRUE(client.send(shortOne.data(), shortOne.size(), Priority::MEDIUM, Reliability::RELIABLE, 0,
                            serverAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_TIMESTAMP); }));
    EXPECT_EQ(serverInbox.back().bytes, shortOne);
}

TEST_F(Connected, ClosingWithNotificationTellsTheOtherSideOnly)
{
    connect();
    auto last = message(USER_ID, 42);
    ASSERT_TRUE(client.send(last.data(), last.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 2,
                            serverAddress, false));
    client.closeConnection(serverAddress, true);
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_DISCONNECTION); }));
    // The message queued before the close still arrived, and first.
    ASSERT_EQ(serverInbox.size(), 2u);
    EXPECT_EQ(serverInbox[0].id(), USER_ID);
    EXPECT_TRUE(serverInbox[1].local);
    EXPECT_FALSE(hasId(clientInbox, ID_NOTICE_DISCONNECTION));
    EXPECT_EQ(server.numberOfConnections(), 0u);
    EXPECT_FALSE(client.isConnected(serverAddress, true, true));
}

TEST_F(Connected, ASilentDropIsSeenAsConnectionLostAfterTheDropTimeout)
{
    server.setTimeouts(300, 300);
    connect();
    client.closeConnection(serverAddress, false);
    EXPECT_EQ(client.numberOfConnections(), 0u);
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_CONNECTION_LOST); }));
    EXPECT_FALSE(hasId(clientInbox, ID_NOTICE_CONNECTION_LOST));
}

// The whole process stood still longer than the drop timeout (a hosted game's
// level load: both ends live in one loop) while reliable messages waited for
// their acknowledgements. ENet's clock jumps as it would over such a stall.
// Nothing was lost on the link: both ends keep the connection and get the
// messages. A system that went silent is still dropped afterwards.
TEST_F(Connected, AStallOfTheWholeProcessKeepsTheConnectionButSilenceStillDrops)
{
    client.setTimeouts(300, 1000);
    server.setTimeouts(300, 1000);
    connect();
    auto m = message(USER_ID, 7);
    ASSERT_TRUE(client.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            serverAddress, false));
    ASSERT_TRUE(server.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            clientAddress, false));
    enet_time_set(enet_time_get() + 5000);
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, USER_ID) && hasId(clientInbox, USER_ID); }));
    pump.until([] { return false; }, 300);
    EXPECT_FALSE(hasId(serverInbox, ID_NOTICE_CONNECTION_LOST));
    EXPECT_FALSE(hasId(clientInbox, ID_NOTICE_CONNECTION_LOST));
    EXPECT_TRUE(client.isConnected(serverAddress, true, true));

    client.closeConnection(serverAddress, false);
    ASSERT_TRUE(server.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            clientAddress, false));
    // ENet judges a silent system only when the resend wait of its oldest
    // message runs out, and that wait (round trip plus four times its
    // variance) still counts the stalled round trip of the welcome's
    // acknowledgement: about 3.8 s of ENet's time. Each pass of the pump
    // moves ENet's clock on by a step well below a stall, so the drop comes
    // after a number of passes however slowly a busy machine makes them.
    pump.extras.push_back([] { enet_time_set(enet_time_get() + 20); });
    EXPECT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_CONNECTION_LOST); }, 60000));
}

// An acknowledgement gives the time of what it answers in 16 bits, and ENet
// ignores one that reads as sent over half that range (about 33 s) ago:
// whether the answers to what went out before a stall that long still count
// depends on where in that range the clock stood. At each of sixteen places
// a connection carries a message each way, the whole process stands still
// 40 s, and every pass of the pump after it is slow (ENet's clock moves
// 20 ms a pass, as over a loaded machine's frames), so the wait of a resend
// can run out before its answer is in. Only 10 s of ENet's time pass after
// the stall: a third of the drop time-out.
TEST(PeerStall, AStallLongerThanTheAcknowledgementsClockKeepsTheConnection)
{
    for (uint32_t phase = 0; phase < 0x10000; phase += 0x1000)
    {
        SCOPED_TRACE("clock at " + std::to_string(phase) + " of 65536 ms");
        Peer server, client;
        const uint16_t port = startServer(server, 4);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.startup(1, 0));
        client.setTimeouts(5000, 30000);
        server.setTimeouts(5000, 30000);
        // Forward only: the peers are up, though not connected yet.
        const uint32_t now = enet_time_get();
        uint32_t at = (now & ~0xFFFFu) + phase;
        if (at <= now)
            at += 0x10000;
        enet_time_set(at);
        std::vector<Received> serverInbox, clientInbox;
        Pump pump;
        pump.add(server, serverInbox);
        pump.add(client, clientInbox);
        ASSERT_TRUE(connectOnLoopback(client, port, pump, clientInbox, serverInbox));
        const SystemAddress serverAddress = clientInbox.back().from;
        const SystemAddress clientAddress = serverInbox.back().from;
        auto m = message(USER_ID, 7);
        ASSERT_TRUE(client.send(m.data(), m.size(), Priority::IMMEDIATE, Reliability::RELIABLE_ORDERED, 0,
                                serverAddress, false));
        ASSERT_TRUE(server.send(m.data(), m.size(), Priority::IMMEDIATE, Reliability::RELIABLE_ORDERED, 0,
                                clientAddress, false));
        enet_time_set(enet_time_get() + 40000);
        pump.extras.push_back([] { enet_time_set(enet_time_get() + 20); });
        for (int pass = 0; pass < 500; ++pass)
        {
            pump.once();
            ASSERT_FALSE(hasId(serverInbox, ID_NOTICE_CONNECTION_LOST)) << "server dropped at pass " << pass;
            ASSERT_FALSE(hasId(clientInbox, ID_NOTICE_CONNECTION_LOST)) << "client dropped at pass " << pass;
        }
        EXPECT_TRUE(hasId(serverInbox, USER_ID));
        EXPECT_TRUE(hasId(clientInbox, USER_ID));
        EXPECT_TRUE(client.isConnected(serverAddress, false, false));
        EXPECT_TRUE(server.isConnected(clientAddress, false, false));
    }
}

// One side is held up by long work (a client loading a level) while the
// other goes on: the other side drops a connection whose messages go
// unacknowledged for the drop time-out. Serviced meanwhile, the busy side
// keeps it, and what the services read waits for its receive, in order.
// ENet's clock moves 100 ms a step, so the drop time-out passes many times
// over however slowly a busy machine runs the steps.
TEST_F(Connected, ServicingDuringLongWorkKeepsTheConnectionAndQueuesWhatArrived)
{
    // A stall counts from half the shorter time-out: well above a step.
    client.setTimeouts(5000, 2000);
    server.setTimeouts(5000, 2000);
    connect();
    // The server goes on pumping; the client only services.
    Pump serverOnly;
    serverOnly.add(server, serverInbox);
    constexpr uint32_t STEPS = 150;
    for (uint32_t i = 0; i < STEPS; ++i)
    {
        const auto m = message(USER_ID, i);
        ASSERT_TRUE(server.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                                clientAddress, false));
        enet_time_set(enet_time_get() + 100);
        serverOnly.once();
        ASSERT_FALSE(hasId(serverInbox, ID_NOTICE_CONNECTION_LOST)) << "dropped at step " << i;
        client.service();
    }
    EXPECT_TRUE(clientInbox.empty());
    pump.once();
    const std::vector<Received> got = userMessages(clientInbox);
    ASSERT_EQ(got.size(), STEPS);
    for (uint32_t i = 0; i < STEPS; ++i)
        EXPECT_EQ(valueOf(got[i]), i);
    EXPECT_FALSE(hasId(clientInbox, ID_NOTICE_CONNECTION_LOST));
}

TEST_F(Connected, ShutdownNotifiesTheOtherSide)
{
    connect();
    client.shutdown(200);
    EXPECT_FALSE(client.isActive());
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_DISCONNECTION); }));
}

TEST_F(Connected, AFullServerAnswersNoFreeIncomingConnections)
{
    server.setMaximumIncomingConnections(1);
    connect();
    Peer late;
    std::vector<Received> lateInbox;
    ASSERT_TRUE(late.startup(1, 0));
    pump.add(late, lateInbox);
    ASSERT_TRUE(late.connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] { return !lateInbox.empty(); }));
    EXPECT_EQ(lateInbox[0].id(), ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS);
    // Once the server has let go of the refused attempt, a notice of it would
    // have been handed out.
    ASSERT_TRUE(pump.until([&] { return !server.isConnected(loopbackAddressOf(late), true, true); }));
    EXPECT_EQ(serverInbox.size(), 0u);
    EXPECT_EQ(server.numberOfConnections(), 1u);
}

// An application that counts more than connections (bots, say) may find
// itself full after the set-up: the remote side must still learn why.
TEST_F(Connected, ClosingAsFullTellsTheRemoteSideNoFreeIncomingConnections)
{
    connect();
    auto last = message(USER_ID, 7);
    ASSERT_TRUE(server.send(last.data(), last.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 2,
                            clientAddress, false));
    server.closeConnectionAsFull(clientAddress);
    EXPECT_FALSE(server.isConnected(clientAddress));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS); }));
    // Both sides have let go of the connection: every notice it could give
    // has been handed out.
    ASSERT_TRUE(pump.until([&] {
        return !server.isConnected(clientAddress, true, true) &&
               !client.isConnected(serverAddress, true, true);
    }));
    // What was queued before arrives first; the close is no disconnection.
    ASSERT_EQ(clientInbox.size(), 2u);
    EXPECT_EQ(clientInbox[0].id(), USER_ID);
    EXPECT_TRUE(clientInbox[1].local);
    EXPECT_EQ(clientInbox[1].from, serverAddress);
    EXPECT_FALSE(hasId(clientInbox, ID_NOTICE_DISCONNECTION));
    EXPECT_TRUE(serverInbox.empty()) << "the closing side gets no notice";
    EXPECT_EQ(client.numberOfConnections(), 0u);
    EXPECT_EQ(server.numberOfConnections(), 0u);
}

// Only the accepting side can be full: the connecting side closing "as full"
// is an ordinary disconnection for the server.
TEST_F(Connected, ClosingAsFullFromTheConnectingSideIsADisconnection)
{
    connect();
    client.closeConnectionAsFull(serverAddress);
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_DISCONNECTION); }));
    EXPECT_FALSE(hasId(serverInbox, ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS));
}

TEST(PeerConnect, AnUnreachableHostFailsWithinTheConnectTimeout)
{
    Peer nobody; // bound, so the port is surely unused, but never pumped
    ASSERT_TRUE(nobody.startup(1, 0, "127.0.0.1"));
    const uint16_t deadPort = nobody.getInternalAddress().port;
    Peer client;
    std::vector<Received> inbox;
    ASSERT_TRUE(client.startup(1, 0));
    client.setTimeouts(300, 1000);
    ASSERT_TRUE(client.connect("127.0.0.1", deadPort));
    Pump pump;
    pump.add(client, inbox);
    ASSERT_TRUE(pump.until([&] { return !inbox.empty(); }, 4000));
    EXPECT_EQ(inbox[0].id(), ID_NOTICE_CONNECTION_ATTEMPT_FAILED);
    EXPECT_EQ(inbox[0].from.port, deadPort);
    EXPECT_TRUE(inbox[0].local);
}

// Systems that speak ENet but not this layer's set-up are refused or timed
// out without the application ever hearing of them.
TEST(PeerConnect, StrangersNeverReachTheApplication)
{
    struct Case
    {
        const char* what;
        enet_uint32 connectData;
        std::vector<uint8_t> firstMessage; // on the control channel; empty: none
    };
    const Case cases[] = {
        {"another program", 0, {}},
        {"silent after connecting", 0x55445031u, {}},
        {"short hello", 0x55445031u, {1, 0}},
        {"secured hello without its key bytes", 0x55445031u, {1, 1, 0, 0, 0, 0}},
        {"unknown control message", 0x55445031u, {77}},
    };
    for (const Case& c : cases)
    {
        LogCapture logs;
        Peer server;
        server.setTimeouts(200, 1000);
        const uint16_t port = startServer(server, 2);
        ASSERT_NE(port, 0);
        if (c.firstMessage.size() >= 2 && c.firstMessage[1] == 1)
        {
            uint8_t pub[KEY_TAG_BYTES + PUBLIC_KEY_BYTES], priv[2 * SECRET_HALF_BYTES];
            Peer::generateKeyPair(pub, priv);
            server.shutdown(0);
            ASSERT_TRUE(server.initializeSecurity(nullptr, nullptr, priv, priv + SECRET_HALF_BYTES));
            ASSERT_TRUE(server.startup(2, port, "127.0.0.1"));
        }
        RawHost raw("127.0.0.1", 1);
        ASSERT_TRUE(raw);
        ENetPeer* peer = raw.connect(port, c.connectData);
        std::vector<Received> inbox;
        Pump pump;
        pump.add(server, inbox);
        bool disconnected = false;
        pump.extras.push_back([&] {
            raw.service([&](const ENetEvent& ev) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT && !c.firstMessage.empty())
                    enet_peer_send(peer, 0,
                                   enet_packet_create(c.firstMessage.data(), c.firstMessage.size(),
                                                      ENET_PACKET_FLAG_RELIABLE));
                disconnected |= ev.type == ENET_EVENT_TYPE_DISCONNECT;
            });
        });
        // Refused at once, or ended by the set-up timeout.
        EXPECT_TRUE(pump.until([&] { return disconnected; }, 3000)) << c.what;
        EXPECT_TRUE(inbox.empty()) << c.what;
        EXPECT_EQ(server.numberOfConnections(), 0u) << c.what;
        EXPECT_FALSE(logs.lines.empty()) << c.what;
    }
}

TEST(PeerConnect, CallsOnAnInactivePeerFail)
{
    Peer p;
    uint8_t b = USER_ID;
    EXPECT_FALSE(p.connect("127.0.0.1", 1));
    EXPECT_FALSE(p.send(&b, 1, Priority::LOW, Reliability::RELIABLE, 0, UNASSIGNED, true));
    EXPECT_FALSE(p.ping("127.0.0.1", 1, false));
    EXPECT_EQ(p.receive(), nullptr);
    EXPECT_FALSE(p.connect("no such host.invalid", 1));
}

// --- plug-ins ------------------------------------------------------------------

namespace
{

// Absorbs one id and pushes a replacement to the head of the queue.
struct Replacer : Plugin
{
    uint8_t from, to;
    int attached = 0, updates = 0, shutdowns = 0;
    std::vector<SystemAddress> closed;
    Replacer(uint8_t f, uint8_t t) : from(f), to(t) {}
    void onAttach(Peer*) override { ++attached; }
    void onDetach(Peer*) override { --attached; }
    void update(Peer*) override { ++updates; }
    void onShutdown(Peer*) override { ++shutdowns; }
    void onCloseConnection(Peer*, const SystemAddress& a) override { closed.push_back(a); }
    PluginResult onReceive(Peer* peer, Packet* p) override
    {
        if (p->length == 0 || p->data[0] != from)
            return PluginResult::CONTINUE;
        Packet* first = peer->allocatePacket(1);
        first->data[0] = to;
        first->systemAddress = p->systemAddress;
        Packet* second = peer->allocatePacket(1);
        second->data[0] = static_cast<uint8_t>(to + 1);
        second->systemAddress = p->systemAddress;
        // Of two pushes to the head the later one comes out first.
        peer->pushBackPacket(second, true);
        peer->pushBackPacket(first, true);
        return PluginResult::STOP;
    }
};

// Detaches and deletes itself on the first packet, as one-shot plug-ins do.
struct OneShot : Plugin
{
    bool* gone;
    explicit OneShot(bool* g) : gone(g) {}
    PluginResult onReceive(Peer* peer, Packet*) override
    {
        peer->detachPlugin(this);
        *gone = true;
        delete this;
        return PluginResult::CONTINUE;
    }
};

} // namespace

TEST_F(Connected, PluginsSeePacketsFirstAndPushedPacketsPassThemAgain)
{
    Replacer replacer(USER_ID, 120);
    Replacer second(121, 125); // sees the pushed 121 and replaces it in turn
    server.attachPlugin(&replacer);
    server.attachPlugin(&second);
    EXPECT_EQ(replacer.attached, 1);
    connect();
    auto m = message(USER_ID, 1);
    auto after = message(USER_ID + 2, 2);
    ASSERT_TRUE(client.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            serverAddress, false));
    ASSERT_TRUE(client.send(after.data(), after.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            serverAddress, false));
    ASSERT_TRUE(pump.until([&] { return serverInbox.size() >= 4; }));
    std::vector<uint8_t> ids;
    for (auto& r : serverInbox)
        ids.push_back(r.id());
    EXPECT_EQ(ids, (std::vector<uint8_t>{120, 125, 126, USER_ID + 2}));
    EXPECT_TRUE(serverInbox[0].local);
    EXPECT_FALSE(serverInbox[3].local);
    EXPECT_GT(replacer.updates, 0);

    server.closeConnection(clientAddress, true);
    EXPECT_EQ(replacer.closed, std::vector<SystemAddress>{clientAddress});
    server.shutdown(0);
    EXPECT_EQ(replacer.shutdowns, 1);
    server.detachPlugin(&replacer);
    server.detachPlugin(&second);
    EXPECT_EQ(replacer.attached, 0);
}

TEST_F(Connected, APluginMayDetachAndDeleteItselfWhileReceiving)
{
    bool gone = false;
    server.attachPlugin(new OneShot(&gone));
    Replacer after(USER_ID, 120);
    server.attachPlugin(&after);
    connect();
    EXPECT_TRUE(gone);
    auto m = message(USER_ID, 1);
    ASSERT_TRUE(
        client.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE, 0, serverAddress, false));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, 120); }));
    server.detachPlugin(&after);
}

TEST(PeerQueue, PushBackToHeadAndTail)
{
    Peer p;
    ASSERT_TRUE(p.startup(1, 0));
    for (uint8_t id : {1, 2})
    {
        Packet* tail = p.allocatePacket(1);
        tail->data[0] = id;
        p.pushBackPacket(tail, false);
    }
    Packet* head = p.allocatePacket(1);
    head->data[0] = 3;
    p.pushBackPacket(head, true);
    std::vector<uint8_t> ids;
    while (Packet* r = p.receive())
    {
        EXPECT_TRUE(r->local);
        ids.push_back(r->data[0]);
        p.deallocatePacket(r);
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{3, 1, 2}));
}

// --- unconnected datagrams -------------------------------------------------------

TEST_F(Connected, OfflinePingIsAnsweredWithTheResponseAndOurSendTime)
{
    uint32_t tick = 777;
    client.setClock([&] { return tick; });
    const std::string response = "server info";
    server.setOfflinePingResponse(reinterpret_cast<const uint8_t*>(response.data()), response.size());
    ASSERT_TRUE(client.ping("127.0.0.1", port, false));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_PONG); }));
    const Received& pong = clientInbox.back();
    ASSERT_EQ(pong.bytes.size(), 5 + response.size());
    EXPECT_EQ(valueOf(pong), 777u);
    EXPECT_EQ(std::string(pong.bytes.begin() + 5, pong.bytes.end()), response);
    EXPECT_EQ(pong.from.port, port);
    EXPECT_TRUE(serverInbox.empty());
}

TEST_F(Connected, APeerIsQuietOnlyWithoutConnectionsAndItsSocketWakesAWaiter)
{
    EXPECT_TRUE(server.isQuiet());
    pollfd wait{server.getSocketDescriptor(), POLLIN, 0};
    ASSERT_GE(wait.fd, 0);
    EXPECT_EQ(poll(&wait, 1, 0), 0);
    // A datagram from a stranger makes the socket readable before the peer
    // is pumped.
    ASSERT_TRUE(client.ping("127.0.0.1", port, false));
    EXPECT_EQ(poll(&wait, 1, 5000), 1);
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_PONG); }));
    EXPECT_TRUE(server.isQuiet());

    connect();
    EXPECT_FALSE(server.isQuiet());
    client.closeConnection(serverAddress, true);
    ASSERT_TRUE(pump.until([&] { return server.isQuiet(); }));

    Peer stopped;
    EXPECT_EQ(stopped.getSocketDescriptor(), -1);
}

TEST_F(Connected, PingOnlyIfAcceptingIsIgnoredByAFullPeer)
{
    // Each pong carries the send time of its ping, which tells them apart.
    uint32_t tick = 1;
    client.setClock([&] { return tick; });
    server.setMaximumIncomingConnections(0);
    ASSERT_TRUE(client.ping("127.0.0.1", port, true));
    tick = 2;
    ASSERT_TRUE(client.ping("127.0.0.1", port, false));
    // The server answers in the order the pings came, so once the second
    // pong is in, an answer to the first would be in too.
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_PONG); }));
    ASSERT_EQ(clientInbox.size(), 1u);
    EXPECT_EQ(valueOf(clientInbox[0]), 2u);
}

TEST_F(Connected, AdvertisementsArriveOutsideAnyConnection)
{
    const std::vector<uint8_t> body = {91, 1, 2, 3, 4};
    ASSERT_TRUE(client.advertiseSystem("127.0.0.1", port, body.data(), body.size()));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_ADVERTISE); }));
    std::vector<uint8_t> expected = {ID_NOTICE_ADVERTISE};
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(serverInbox.back().bytes, expected);
    EXPECT_EQ(server.numberOfConnections(), 0u);
    const std::vector<uint8_t> tooLong(401, 1);
    EXPECT_FALSE(client.advertiseSystem("127.0.0.1", port, tooLong.data(), tooLong.size()));
}

TEST_F(Connected, PunchDatagramsAreIgnoredSilently)
{
    LogCapture logs;
    ASSERT_TRUE(client.punch(SystemAddress(htonl(INADDR_LOOPBACK), port)));
    const std::vector<uint8_t> marker = {91};
    ASSERT_TRUE(client.advertiseSystem("127.0.0.1", port, marker.data(), marker.size()));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_ADVERTISE); }));
    EXPECT_EQ(serverInbox.size(), 1u);
    EXPECT_TRUE(logs.lines.empty());
    Peer idle;
    EXPECT_FALSE(idle.punch(SystemAddress(htonl(INADDR_LOOPBACK), port)));
}

TEST_F(Connected, MalformedUnconnectedDatagramsAreDroppedAndLogged)
{
    LogCapture logs;
    const std::vector<std::vector<uint8_t>> bad = {
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0},    // ping without its time
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 9},       // unknown kind
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 2, 1, 2}, // pong without a full time
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 5, 1, 2}, // punch-through request without a full address
    };
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (auto& d : bad)
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    // One line for the sender: its further complaints are counted, not logged.
    ASSERT_TRUE(pump.until([&] { return logs.lines.size() >= 1; }));
    // The server's one socket takes datagrams in the order they came: once a
    // well-formed one sent after them is in, every malformed one was handled.
    const std::vector<uint8_t> marker = {91};
    ASSERT_TRUE(client.advertiseSystem("127.0.0.1", port, marker.data(), marker.size()));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_ADVERTISE); }));
    EXPECT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(serverInbox.size(), 1u);
    EXPECT_TRUE(server.isActive());
}

// --- statistics and the simulator ----------------------------------------------------

TEST_F(Connected, StatisticsCountPerConnectionAndInTotal)
{
    connect();
    const std::vector<uint8_t> payload(100, USER_ID);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(client.send(payload.data(), payload.size(), Priority::MEDIUM,
                                Reliability::RELIABLE_ORDERED, 0, serverAddress, false));
    ASSERT_TRUE(pump.until([&] { return countId(serverInbox, USER_ID) == 10; }));
    Statistics one, all;
    ASSERT_TRUE(client.getStatistics(serverAddress, one));
    ASSERT_TRUE(client.getStatistics(UNASSIGNED, all));
    EXPECT_EQ(one.messagesSent, 10u);
    EXPECT_EQ(one.payloadBitsSent, 10u * 100u * 8u);
    EXPECT_GE(all.totalBitsSent, one.payloadBitsSent);
    Statistics received;
    ASSERT_TRUE(server.getStatistics(clientAddress, received));
    EXPECT_EQ(received.messagesReceived, 10u);
    EXPECT_FALSE(client.getStatistics(SystemAddress(htonl(INADDR_LOOPBACK), 9), one));
    EXPECT_NE(one.toString(2).find("Messages sent: 10"), std::string::npos);
}

// Two clients of one server, one behind a link that loses a third of what
// reaches it: the losses show on that connection's counters at both ends and
// nowhere else, and the totals add the connections up.
TEST_F(Connected, LossesOnALossyLinkAreCountedPerConnection)
{
    const uint32_t seed = testSeed();
    connect();
    Peer second;
    std::vector<Received> secondInbox;
    ASSERT_TRUE(second.startup(1, 0));
    pump.add(second, secondInbox);
    ASSERT_TRUE(second.connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION); }));
    const SystemAddress secondAddress = serverInbox.back().from;
    SimulatorSettings lossy;
    lossy.lossFraction = 0.3;
    lossy.seed = seed;
    client.applyNetworkSimulator(lossy);

    constexpr uint32_t COUNT = 200;
    for (uint32_t i = 0; i < COUNT; ++i)
    {
        auto m = message(USER_ID, i);
        for (const SystemAddress& to : {clientAddress, secondAddress})
            ASSERT_TRUE(server.send(m.data(), m.size(), Priority::IMMEDIATE, Reliability::RELIABLE_ORDERED, 2,
                                    to, false));
        if (i % 10 == 0)
            pump.once();
    }
    ASSERT_TRUE(pump.until(
        [&] { return countId(clientInbox, USER_ID) == COUNT && countId(secondInbox, USER_ID) == COUNT; },
        30000))
        << "seed " << seed;

    Statistics toLossy, toClean, serverTotal, lossyEnd, lossyTotal, cleanEnd;
    ASSERT_TRUE(server.getStatistics(clientAddress, toLossy));
    ASSERT_TRUE(server.getStatistics(secondAddress, toClean));
    ASSERT_TRUE(server.getStatistics(UNASSIGNED, serverTotal));
    ASSERT_TRUE(client.getStatistics(serverAddress, lossyEnd));
    ASSERT_TRUE(client.getStatistics(UNASSIGNED, lossyTotal));
    ASSERT_TRUE(second.getStatistics(serverAddress, cleanEnd));
    // About a third of the datagrams of 200 messages sent one by one.
    EXPECT_GT(toLossy.reliableResends, 20u) << "seed " << seed;
    EXPECT_GT(toLossy.reliableResends, toClean.reliableResends) << "seed " << seed;
    EXPECT_EQ(serverTotal.reliableResends, toLossy.reliableResends + toClean.reliableResends);
    EXPECT_GT(lossyEnd.datagramsDroppedBySimulator, 20u) << "seed " << seed;
    EXPECT_EQ(lossyEnd.datagramsDroppedBySimulator, lossyTotal.datagramsDroppedBySimulator);
    EXPECT_EQ(cleanEnd.datagramsDroppedBySimulator, 0u);
    EXPECT_NE(toLossy.toString(1).find("reliable resends: " + std::to_string(toLossy.reliableResends)),
              std::string::npos);
}

TEST_F(Connected, SimulatedPingHoldsMessagesBackByTheReceiversClockInOrder)
{
    connect();
    uint32_t tick = 1000;
    client.setClock([&] { return tick; });
    SimulatorSettings slow;
    slow.minExtraPingMs = 100;
    slow.extraPingVarianceMs = 50;
    client.applyNetworkSimulator(slow);
    EXPECT_TRUE(client.isNetworkSimulatorActive());
    constexpr uint32_t COUNT = 8;
    Statistics before;
    ASSERT_TRUE(client.getStatistics(serverAddress, before));
    for (uint32_t v = 0; v < COUNT; ++v)
    {
        auto m = message(USER_ID, v);
        ASSERT_TRUE(server.send(m.data(), m.size(), Priority::IMMEDIATE, Reliability::UNRELIABLE, 0,
                                clientAddress, false));
    }
    // Every message has reached the client and waits in its simulator.
    ASSERT_TRUE(pump.until([&] {
        Statistics now;
        return client.getStatistics(serverAddress, now) &&
               now.messagesReceived >= before.messagesReceived + COUNT;
    }));
    tick += 99;
    pump.once();
    EXPECT_FALSE(hasId(clientInbox, USER_ID)) << "delivered before the minimum extra ping";
    tick += 51;
    ASSERT_TRUE(pump.until([&] { return countId(clientInbox, USER_ID) == COUNT; }));
    for (uint32_t v = 0; v < COUNT; ++v)
        EXPECT_EQ(valueOf(clientInbox[v]), v) << "the variance must not reorder";
}

TEST(PeerSimulator, SettingsOutOfRangeAreTamed)
{
    Peer p;
    SimulatorSettings s;
    s.lossFraction = std::numeric_limits<double>::quiet_NaN();
    s.maxBitsPerSecond = -5;
    p.applyNetworkSimulator(s);
    EXPECT_FALSE(p.isNetworkSimulatorActive());
}

namespace
{

// Throws on the first message of one id, as a plug-in with a bug might.
struct Thrower : Plugin
{
    uint8_t id;
    bool thrown = false;
    explicit Thrower(uint8_t i) : id(i) {}
    PluginResult onReceive(Peer*, Packet* p) override
    {
        if (!thrown && p->length > 0 && p->data[0] == id)
        {
            thrown = true;
            throw std::runtime_error("plug-in failed");
        }
        return PluginResult::CONTINUE;
    }
};

} // namespace

// The packet a plug-in was handed is freed when the plug-in throws (the leak
// checker watches), and the next message still arrives.
TEST_F(Connected, PluginThatThrowsLosesOnlyItsPacket)
{
    connect();
    Thrower thrower(USER_ID);
    server.attachPlugin(&thrower);
    auto m = message(USER_ID, 1);
    auto after = message(USER_ID + 2, 2);
    ASSERT_TRUE(client.send(m.data(), m.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            serverAddress, false));
    ASSERT_TRUE(client.send(after.data(), after.size(), Priority::MEDIUM, Reliability::RELIABLE_ORDERED, 0,
                            serverAddress, false));
    int throws = 0;
    bool arrived = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!arrived && std::chrono::steady_clock::now() < deadline)
    {
        client.receive();
        try
        {
            while (Packet* p = server.receive())
            {
                arrived = arrived || p->data[0] == USER_ID + 2;
                server.deallocatePacket(p);
            }
        }
        catch (const std::runtime_error&)
        {
            ++throws;
        }
    }
    EXPECT_EQ(throws, 1);
    EXPECT_TRUE(arrived);
    server.detachPlugin(&thrower);
}
