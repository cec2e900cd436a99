// A server interface under floods from strangers and from joined clients:
// the log grows by a bounded amount, holds no control bytes, and a
// well-behaved client is served meanwhile.
#include "NetTestHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace nettest;

namespace
{

network::ServerVersionCallback acceptAll()
{
    return [](const VersionInfo&, VersionInfo& reply) {
        reply = VERSION_SERVER;
        return network::AVCR_ACCEPT;
    };
}

// Handles the connection notices and nothing else, as the game server does
// with ids it does not know.
class FloodedServer : public network::ServerInterface
{
public:
    FloodedServer(unsigned players, unsigned handshakeMs, unsigned perAddress) : ServerInterface(acceptAll())
    {
        setHandshakeLimits(handshakeMs, perAddress);
        start("Game Server", 0, players, 0, 1400, "", 1);
    }
    bool handlePacket(udpeer::Packet* packet) override
    {
        const std::uint8_t id = packet->data[0];
        if (id == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
            joined.push_back(packet->systemAddress);
        handled.push_back({packet->systemAddress, id});
        if (id == MARKER_ID && packet->length > 1)
            markers.push_back(packet->data[1]);
        return id == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION || id == network::VHPI_VERSION_INFO ||
               id == MARKER_ID;
    }
    std::uint16_t port() const { return getInterface()->getInternalAddress().port; }
    bool hasJoined(const udpeer::SystemAddress& a) const
    {
        return std::find(joined.begin(), joined.end(), a) != joined.end();
    }

    std::vector<udpeer::SystemAddress> joined;
    // Every packet handed to the game: sender and id.
    std::vector<std::pair<udpeer::SystemAddress, std::uint8_t>> handled;
    // The second byte of each marker handed to the game.
    std::vector<std::uint8_t> markers;
};

// A client that does the version handshake, bound to bindAddress.
struct GoodClient
{
    explicit GoodClient(const char* bindAddress = "127.0.0.1")
    {
        peer.startup(1, 0, bindAddress);
        peer.attachPlugin(
            new network::VersionHandshakePlugin([](const VersionInfo&) { return network::AVCR_ACCEPT; }));
    }
    void pump()
    {
        while (udpeer::Packet* p = peer.receive())
        {
            ids.push_back(p->data[0]);
            peer.deallocatePacket(p);
        }
    }
    std::size_t count(std::uint8_t id) const { return std::size_t(std::count(ids.begin(), ids.end(), id)); }
    udpeer::Peer peer;
    std::vector<std::uint8_t> ids;
};

class ServerFloodTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_log.setStandardOutput(log_);
        own_version_ = VERSION_CLIENT;
    }
    void TearDown() override { s_log.setStandardOutput(std::cout); }
    bool logHasControlBytes() const
    {
        const std::string text = log_.str();
        return std::any_of(text.begin(), text.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return (b < 0x20 && c != '\n' && c != '\t' && c != '\r') || b == 0x7F;
        });
    }
    std::ostringstream log_;
};

void sendRaw(std::uint16_t port, const std::vector<std::uint8_t>& bytes, int fd = -1)
{
    static const int shared = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(fd < 0 ? shared : fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Sockets bound to addresses of 127.0.0.0/8 of their own, for forged senders.
struct ForgedSources
{
    explicit ForgedSources(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(0x7F000002u + (i << 8));
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fds.push_back(fd);
        }
    }
    ~ForgedSources()
    {
        for (int fd : fds)
            close(fd);
    }
    // count datagrams, the sources taking turns.
    void flood(std::uint16_t port, const std::vector<std::uint8_t>& datagram, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            sendRaw(port, datagram, fds[i % fds.size()]);
    }
    std::vector<int> fds;
};

} // namespace

TEST_F(ServerFloodTest, FloodsOfEachKindLeaveTheLogSmallAndAClientIsServed)
{
    struct Flood
    {
        const char* what;
        // Sends one burst; attacker is a joined client for the kinds that
        // need a connection.
        std::function<void(std::uint16_t port, GoodClient& attacker)> burst;
        bool needsJoin;
    };
    const Flood floods[] = {
        {"advertisements",
         [](std::uint16_t port, GoodClient& a) {
             const std::uint8_t body[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
             for (int i = 0; i < 50; ++i)
                 a.peer.advertiseSystem("127.0.0.1", port, body, sizeof body);
         },
         false},
        {"unknown unconnected kind",
         [](std::uint16_t port, GoodClient&) {
             for (int i = 0; i < 50; ++i)
                 sendRaw(port, {0xFF, 0xFF, 'U', 'D', 'P', 'R', 77, 0, 0, 0});
         },
         false},
        {"pongs nobody asked for",
         [](std::uint16_t port, GoodClient&) {
             for (int i = 0; i < 50; ++i)
                 sendRaw(port, {0xFF, 0xFF, 'U', 'D', 'P', 'R', 2, 1, 2, 3, 4});
         },
         false},
        {"datagrams longer than the transport reads",
         [](std::uint16_t port, GoodClient&) {
             for (int i = 0; i < 50; ++i)
                 sendRaw(port, std::vector<std::uint8_t>(5000, 0x5A));
         },
         false},
        {"one-byte messages of an unknown id",
         [](std::uint16_t, GoodClient& a) {
             const std::uint8_t message[1] = {250};
             for (int i = 0; i < 50; ++i)
                 a.peer.send(message, 1, udpeer::Priority::HIGH, udpeer::Reliability::RELIABLE_ORDERED, 0,
                             udpeer::UNASSIGNED, true);
         },
         true},
        {"refusals and version records it may not send",
         [](std::uint16_t, GoodClient& a) {
             const std::uint8_t records[3][4] = {
                 {network::VHPI_TYPE_MISMATCH, 1, 2, 3},
                 {network::VHPI_VERSION_INFO, 0, 0, 0},
                 {network::VHPI_VERSION_ACK, 0, 0, 0},
             };
             for (int i = 0; i < 20; ++i)
                 for (const auto& r : records)
                     a.peer.send(r, sizeof r, udpeer::Priority::HIGH, udpeer::Reliability::RELIABLE_ORDERED,
                                 0, udpeer::UNASSIGNED, true);
         },
         true},
    };
    for (const Flood& flood : floods)
    {
        SCOPED_TRACE(flood.what);
        log_.str("");
        FloodedServer server(4, 3000, 0);
        GoodClient attacker;
        if (flood.needsJoin)
        {
            ASSERT_TRUE(attacker.peer.connect("127.0.0.1", server.port()));
            ASSERT_TRUE(pumpUntil([&] { return server.joined.size() == 1; }, [&] { attacker.pump(); }));
        }
        const std::size_t before = log_.str().size();
        GoodClient client;
        ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
        int bursts = 0;
        const bool served =
            pumpUntil([&] { return server.joined.size() == (flood.needsJoin ? 2u : 1u) && bursts >= 40; },
                      [&] {
                          if (bursts < 40)
                          {
                              flood.burst(server.port(), attacker);
                              ++bursts;
                          }
                          attacker.pump();
                          client.pump();
                      });
        EXPECT_TRUE(served);
        // 2000 packets, a handful of lines.
        EXPECT_LT(log_.str().size() - before, 1500u) << log_.str();
        EXPECT_FALSE(logHasControlBytes());
    }
}

// A playing client sends the server a message each cycle and receives one,
// while forged datagrams of one unconnected kind from 100 addresses are
// queued behind its message between two of the server's cycles. Each cycle
// hands the game that cycle's message from the client and nothing of the
// flood, however loaded the machine: a message left behind is handed out by
// the frames that run while the client waits, and one handed a cycle late
// would count as one all the same. The client receives every message the
// server sent.
TEST_F(ServerFloodTest, EachUnconnectedKindQueuedBetweenTwoCyclesLeavesAPlayingClientServed)
{
    struct Kind
    {
        const char* what;
        std::vector<std::uint8_t> datagram;
    };
    const Kind kinds[] = {
        {"offline pings", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 1, 2, 3, 4, 0}},
        {"pongs", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 2, 1, 2, 3, 4}},
        {"advertisements", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 1, 2, 3, 4}},
        {"punch-throughs", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 4}},
        {"punch-through requests", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 5, 127, 0, 0, 1, 0x10, 0x27}},
        {"an unknown kind", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3}},
    };
    constexpr unsigned CYCLES = 10;
    constexpr unsigned FLOOD = 1000;
    constexpr std::uint8_t STATE_ID = MARKER_ID + 1;
    ForgedSources sources(100);
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.what);
        FloodedServer server(4, 3000, 0);
        GoodClient client;
        ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
        ASSERT_TRUE(pumpUntil([&] { return server.getConnections().size() == 1; }, [&] { client.pump(); }));
        const udpeer::SystemAddress player = server.joined.at(0);
        unsigned served = 0;
        for (unsigned cycle = 0; cycle < CYCLES; ++cycle)
        {
            const std::uint8_t input[] = {MARKER_ID, std::uint8_t(cycle)};
            ASSERT_TRUE(client.peer.send(input, sizeof input, udpeer::Priority::IMMEDIATE,
                                         udpeer::Reliability::RELIABLE_ORDERED, 0, udpeer::UNASSIGNED, true));
            sources.flood(server.port(), kind.datagram, FLOOD);
            server.handled.clear();
            server.markers.clear();
            server.handleNetwork(0.0f);
            EXPECT_EQ(server.handled.size(), 1u) << "cycle " << cycle;
            EXPECT_EQ(server.markers, std::vector<std::uint8_t>{std::uint8_t(cycle)}) << "cycle " << cycle;
            for (const auto& [from, id] : server.handled)
                EXPECT_TRUE(from == player && id == MARKER_ID)
                    << "packet " << unsigned(id) << " from " << from;
            const std::uint8_t state[] = {STATE_ID, std::uint8_t(cycle)};
            ASSERT_TRUE(server.getInterface()->send(state, sizeof state, udpeer::Priority::IMMEDIATE,
                                                    udpeer::Reliability::UNRELIABLE, 0, player, false));
            served += pumpUntil([&] { return client.count(STATE_ID) == cycle + 1; }, [&] { client.pump(); });
        }
        EXPECT_EQ(served, CYCLES);
        EXPECT_TRUE(client.peer.isConnected(udpeer::SystemAddress(htonl(INADDR_LOOPBACK), server.port())));
    }
}

// Connections that finish the library's set-up but never the version
// handshake: closed after the configured time, logged once per address,
// without the empty record's zero bytes in the log.
TEST_F(ServerFloodTest, SilentConnectionsAreClosedAfterTheHandshakeTime)
{
    FloodedServer server(4, 200, 0);
    udpeer::Peer silent;
    ASSERT_TRUE(silent.startup(1, 0, "127.0.0.1"));
    ASSERT_TRUE(silent.connect("127.0.0.1", server.port()));
    bool dropped = false;
    auto pumpSilent = [&] {
        while (udpeer::Packet* p = silent.receive())
        {
            dropped |= p->data[0] == udpeer::ID_NOTICE_DISCONNECTION;
            silent.deallocatePacket(p);
        }
    };
    // The scheduler moves 1 ms per round; 200 ms plus set-up.
    EXPECT_TRUE(pumpUntil([&] { return dropped; }, pumpSilent, 3000));
    EXPECT_NE(log_.str().find("after version handshake timeout"), std::string::npos) << log_.str();
    EXPECT_FALSE(logHasControlBytes()) << log_.str();
    EXPECT_TRUE(server.joined.empty());
}

// Forty sockets of one address connect, never do the version handshake and
// reconnect whenever dropped; a client from another address still joins
// within 2 s, and those over the address's share are told there is no room.
TEST_F(ServerFloodTest, OneAddressReconnectingInALoopCannotLockOthersOut)
{
    FloodedServer server(4, 500, 2);
    struct Squatter
    {
        std::unique_ptr<udpeer::Peer> peer = std::make_unique<udpeer::Peer>();
        bool connecting = false;
        unsigned toldFull = 0;
    };
    std::vector<Squatter> squatters(40);
    for (Squatter& s : squatters)
    {
        s.peer->setTimeouts(2000, 2000);
        ASSERT_TRUE(s.peer->startup(1, 0, "127.0.0.1"));
    }
    auto pumpSquatters = [&] {
        for (Squatter& s : squatters)
        {
            if (!s.connecting)
                s.connecting = s.peer->connect("127.0.0.1", server.port());
            while (udpeer::Packet* p = s.peer->receive())
            {
                const std::uint8_t id = p->data[0];
                if (id == udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS)
                    ++s.toldFull;
                if (id != udpeer::ID_NOTICE_CONNECTION_ACCEPTED)
                    s.connecting = false;
                s.peer->deallocatePacket(p);
            }
        }
    };
    // ENet runs on real time: the squatters get 300 ms of it first, the
    // client then at most 2 s, however fast the rounds go.
    auto runFor = [](std::chrono::milliseconds limit, const std::function<bool()>& done,
                     const std::function<void()>& pump) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            Scheduler::instance().update(0.001f);
            pump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    };
    runFor(
        std::chrono::milliseconds(300), [] { return false; }, pumpSquatters);
    GoodClient client("127.0.0.2");
    ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
    auto clientJoined = [&] {
        for (const auto& a : server.joined)
            if (a.binaryAddress == inet_addr("127.0.0.2"))
                return true;
        return false;
    };
    EXPECT_TRUE(runFor(std::chrono::seconds(2), clientJoined, [&] {
        pumpSquatters();
        client.pump();
    })) << log_.str();
    unsigned told = 0;
    for (const Squatter& s : squatters)
        told += s.toldFull > 0;
    EXPECT_GE(told, 30u);
    EXPECT_FALSE(logHasControlBytes());
}
