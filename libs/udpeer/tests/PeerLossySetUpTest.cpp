// Connection set-up over a lossy link with a long round trip: it succeeds as
// reliably as play does, and a silent remote system still times out when
// the time-outs say.
#include "LoopbackPeers.h"
#include "LossyLink.h"

#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace udpeer;
using namespace udpeer::test;

namespace
{

using SteadyClock = std::chrono::steady_clock;

// The seed of a run: the one OMBREL_TEST_SEED names (a fresh one only when
// asked for so), else a fixed one, so that every run loses the same share
// of datagrams in the same pattern. Printed.
uint32_t runSeed()
{
    constexpr uint32_t FIXED_SEED = 20261216;
    const char* given = std::getenv("OMBREL_TEST_SEED");
    const uint32_t seed = given && *given ? uint32_t(std::strtoul(given, nullptr, 10)) : FIXED_SEED;
    std::printf("seed %u (OMBREL_TEST_SEED=%u replays it)\n", seed, seed);
    return seed;
}

// The game's time-outs: the server's handshake, the client's connect.
constexpr uint32_t HANDSHAKE_TIMEOUT_MS = 3000;
constexpr uint32_t CONNECT_TIMEOUT_MS = 5000;

} // namespace

// 20 % of the datagrams lost and 300 ms of delay each way: 100 clients set
// up their connections side by side, every one within 15 s, with the
// game's time-outs on both sides. With a resend every 250 ms the tightest
// step is the server's wait for the hello: a client's hello is tried about
// 12 times within the 3 s handshake time-out, so a set-up fails there with a
// chance of about 0.2^12 = 4e-9, and a run of 100 with about 4e-7; the
// connect (18 tries of either way within 5 s) and the welcome (17 within
// 5 s) add below 1e-9. Resends at ENet's own growing waits (its first one
// after three round trips) failed about one run in 30.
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
// has passed, neither before nor long after. ENet counts the time-out on
// its own clock of whole milliseconds (the wall clock's): the set-up's
// first message leaves late in one of its ticks and the time-out is seen
// early in a tick 1500 later, up to a tick short of 1500 ms of real time.
TEST(PeerLossySetUp, ASilentServerStillFailsAtTheConnectTimeout)
{
    constexpr long long ENET_TICK_US = 1000;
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
    const long long took_us =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start).count();
    std::printf("the connect failed after %lld us\n", took_us);
    EXPECT_EQ(clients.inboxes[0][0].id(), ID_NOTICE_CONNECTION_ATTEMPT_FAILED);
    EXPECT_GT(took_us, TIMEOUT_MS * 1000LL - ENET_TICK_US);
    EXPECT_LE(took_us, (TIMEOUT_MS + 2000) * 1000LL);
    EXPECT_TRUE(serverInbox.empty());
}
