// Connection set-up over a lossy link with a long round trip: it succeeds as
// reliably as play does, and a silent remote system still times out when
// the time-outs say.
#include "LoopbackPeers.h"

#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>

using namespace udpeer;
using namespace udpeer::test;

namespace
{

using SteadyClock = std::chrono::steady_clock;

// Carries the datagrams between one client and a server through a port of
// its own (the client connects to it), each way after a fixed delay and
// with a share of them lost. ENet runs on real time, so the delay does too.
class LossyLink
{
public:
    LossyLink(uint16_t serverPort, double loss, std::chrono::milliseconds delay, uint32_t seed)
        : fd_(openLoopbackSocket(port_)), loss_(loss), delay_(delay), random_(seed),
          server_(loopbackAddress(serverPort))
    {}
    ~LossyLink() { close(fd_); }
    LossyLink(const LossyLink&) = delete;
    LossyLink& operator=(const LossyLink&) = delete;

    uint16_t port() const { return port_; }

    // Takes in what arrived and sends on what is due.
    void pump()
    {
        const SteadyClock::time_point now = SteadyClock::now();
        uint8_t buffer[65536];
        for (;;)
        {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                break;
            const bool fromServer =
                from.sin_port == server_.sin_port && from.sin_addr.s_addr == server_.sin_addr.s_addr;
            if (!fromServer)
            {
                client_ = from;
                haveClient_ = true;
            }
            if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) < loss_ ||
                (fromServer && !haveClient_))
                continue;
            inFlight_.push_back({now + delay_, !fromServer, std::vector<uint8_t>(buffer, buffer + n)});
        }
        // One delay for all: the queue is in the order of its due times.
        while (!inFlight_.empty() && inFlight_.front().due <= now)
        {
            const InFlight& d = inFlight_.front();
            const sockaddr_in& to = d.toServer ? server_ : client_;
            sendto(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            inFlight_.pop_front();
        }
    }

private:
    struct InFlight
    {
        SteadyClock::time_point due;
        bool toServer;
        std::vector<uint8_t> bytes;
    };
    uint16_t port_ = 0; // before fd_, whose opening sets it
    int fd_ = -1;
    double loss_;
    std::chrono::milliseconds delay_;
    std::mt19937 random_;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool haveClient_ = false;
    std::deque<InFlight> inFlight_;
};

// The seed of a run: OMBREL_TEST_SEED replays one, else a fresh one. Printed.
uint32_t runSeed()
{
    const char* given = std::getenv("OMBREL_TEST_SEED");
    const uint32_t seed = given ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::printf("seed %u (OMBREL_TEST_SEED=%u replays it)\n", seed, seed);
    return seed;
}

// The game's time-outs: the server's handshake, the client's connect.
constexpr uint32_t HANDSHAKE_TIMEOUT_MS = 3000;
constexpr uint32_t CONNECT_TIMEOUT_MS = 5000;

} // namespace

// 20 % of the datagrams lost and 300 ms of delay each way: 100 clients set
// up their connections side by side, every one within 15 s, with the
// game's time-outs on both sides.
TEST(PeerLossySetUp, EverySetUpOverALossyLongLinkSucceedsWithin15Seconds)
{
    const uint32_t seed = runSeed();
    constexpr size_t CLIENTS = 100;
    Peer server;
    server.setHandshakeTimeout(HANDSHAKE_TIMEOUT_MS);
    const uint16_t serverPort = startServer(server, CLIENTS, CLIENTS);
    ASSERT_NE(serverPort, 0);
    Pump pump;
    std::vector<Received> serverInbox;
    pump.add(server, serverInbox);
    Clients clients(CLIENTS, pump, CONNECT_TIMEOUT_MS, 30000);
    ASSERT_TRUE(clients.allStarted());
    std::vector<std::unique_ptr<LossyLink>> links;
    for (size_t i = 0; i < CLIENTS; ++i)
        links.push_back(
            std::make_unique<LossyLink>(serverPort, 0.2, std::chrono::milliseconds(300), seed + uint32_t(i)));
    pump.extras.push_back([&] {
        for (auto& l : links)
            l->pump();
    });
    const SteadyClock::time_point start = SteadyClock::now();
    for (size_t i = 0; i < CLIENTS; ++i)
        ASSERT_TRUE(clients.peers[i]->connect("127.0.0.1", links[i]->port()));

    size_t failed = 0;
    const auto settled = [&] {
        failed = 0;
        size_t accepted = 0;
        for (const auto& in : clients.inboxes)
        {
            accepted += hasId(in, ID_NOTICE_CONNECTION_ACCEPTED);
            failed += !in.empty() && !hasId(in, ID_NOTICE_CONNECTION_ACCEPTED);
        }
        return failed > 0 ||
               (accepted == CLIENTS && countId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION) == CLIENTS);
    };
    // A little beyond the goal, so that a failure shows what went wrong
    // rather than only that time ran out.
    pump.until(settled, 17000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    const ConnectAnswers answers = connectAnswers(clients.inboxes);
    std::printf("%zu of %zu set-ups in %lld ms\n", answers.accepted, CLIENTS,
                static_cast<long long>(took.count()));
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(answers.accepted, CLIENTS);
    EXPECT_EQ(countId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION), CLIENTS);
    EXPECT_LE(took.count(), 15000);
}

// Quick resends keep the meaning of the time-outs: a server that never
// answers (everything lost) fails the connect once the connect time-out
// has passed, neither before nor long after.
TEST(PeerLossySetUp, ASilentServerStillFailsAtTheConnectTimeout)
{
    Peer server;
    const uint16_t serverPort = startServer(server, 1);
    ASSERT_NE(serverPort, 0);
    Pump pump;
    std::vector<Received> serverInbox;
    pump.add(server, serverInbox);
    constexpr uint32_t TIMEOUT_MS = 1500;
    Clients clients(1, pump, TIMEOUT_MS, 30000);
    ASSERT_TRUE(clients.allStarted());
    LossyLink link(serverPort, 1.0, std::chrono::milliseconds(0), 1);
    pump.extras.push_back([&] { link.pump(); });
    const SteadyClock::time_point start = SteadyClock::now();
    ASSERT_TRUE(clients.peers[0]->connect("127.0.0.1", link.port()));
    ASSERT_TRUE(pump.until([&] { return !clients.inboxes[0].empty(); }, 10000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    EXPECT_EQ(clients.inboxes[0][0].id(), ID_NOTICE_CONNECTION_ATTEMPT_FAILED);
    EXPECT_GE(took.count(), TIMEOUT_MS);
    EXPECT_LE(took.count(), TIMEOUT_MS + 2000);
    EXPECT_TRUE(serverInbox.empty());
}
