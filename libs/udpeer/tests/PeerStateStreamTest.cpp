// A server streaming unreliable state to many clients whose round-trip times
// vary, as a loaded machine makes them vary: on a link that loses nothing,
// nothing may be lost.
#include "LoopbackPeers.h"
#include "TestSeed.h"

#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>

using namespace udpeer;
using namespace udpeer::test;

TEST(PeerStateStream, EveryClientGetsEveryStateWhileRoundTripsJitter)
{
    constexpr int CLIENTS = 32;
    constexpr int TICKS = 120;
    const uint32_t seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    Peer server;
    server.setMaximumIncomingConnections(CLIENTS);
    ASSERT_TRUE(server.startup(CLIENTS, 0, "127.0.0.1"));
    const uint16_t port = server.getInternalAddress().port;
    std::vector<std::unique_ptr<Peer>> clients;
    // The simulator adds its own jitter to every delivery, and loses nothing.
    SimulatorSettings jitter;
    jitter.extraPingVarianceMs = 20;
    for (int i = 0; i < CLIENTS; ++i)
    {
        clients.push_back(std::make_unique<Peer>());
        ASSERT_TRUE(clients.back()->startup(1, 0, "127.0.0.1"));
        jitter.seed = seed + uint32_t(i);
        clients.back()->applyNetworkSimulator(jitter);
        ASSERT_TRUE(clients.back()->connect("127.0.0.1", port));
    }
    std::vector<std::set<uint32_t>> received(CLIENTS);
    // Each client is also served late by a random 0..25 ms now and then, so
    // the server sees its round trips vary (the simulator's delay holds
    // messages back from the application only, after ENet acknowledged them).
    std::vector<std::chrono::steady_clock::time_point> nextPump(CLIENTS, std::chrono::steady_clock::now());
    auto pumpAll = [&] {
        while (Packet* p = server.receive())
            server.deallocatePacket(p);
        const auto now = std::chrono::steady_clock::now();
        for (int i = 0; i < CLIENTS; ++i)
        {
            if (now < nextPump[i])
                continue;
            while (Packet* p = clients[i]->receive())
            {
                if (p->length == 5 && p->data[0] == 150)
                    received[i].insert(uint32_t(p->data[1]) | uint32_t(p->data[2]) << 8);
                clients[i]->deallocatePacket(p);
            }
            nextPump[i] = now + std::chrono::milliseconds(random() % 4 == 0 ? random() % 26 : 0);
        }
    };
    const auto joinBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.numberOfConnections() < unsigned(CLIENTS) && std::chrono::steady_clock::now() < joinBy)
    {
        pumpAll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(server.numberOfConnections(), unsigned(CLIENTS));
    const std::vector<SystemAddress> everyone = server.getConnectionList();

    std::vector<uint8_t> state(200, 0);
    state[0] = 150;
    for (int tick = 0; tick < TICKS; ++tick)
    {
        // One state message per tick, and some reliable traffic whose
        // acknowledgements give ENet its round-trip samples.
        uint8_t small[5] = {150, uint8_t(tick), uint8_t(tick >> 8), 0, 0};
        for (int part = 0; part < 4; ++part)
            ASSERT_TRUE(server.send(state.data(), state.size(), Priority::HIGH,
                                    Reliability::UNRELIABLE_SEQUENCED, 1, everyone));
        ASSERT_TRUE(
            server.send(small, sizeof small, Priority::HIGH, Reliability::UNRELIABLE_SEQUENCED, 2, everyone));
        const uint8_t chat[2] = {151, uint8_t(tick)};
        ASSERT_TRUE(
            server.send(chat, sizeof chat, Priority::HIGH, Reliability::RELIABLE_ORDERED, 0, everyone));
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
        while (std::chrono::steady_clock::now() < next)
        {
            pumpAll();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    auto allIn = [&] {
        for (const auto& r : received)
            if (r.size() < size_t(TICKS))
                return false;
        return true;
    };
    const auto drainBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allIn() && std::chrono::steady_clock::now() < drainBy)
    {
        pumpAll();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    for (int i = 0; i < CLIENTS; ++i)
    {
        EXPECT_EQ(received[i].size(), size_t(TICKS)) << "client " << i;
        Statistics simulated;
        ASSERT_TRUE(clients[i]->getStatistics(UNASSIGNED, simulated));
        EXPECT_EQ(simulated.datagramsDroppedBySimulator, 0u) << "client " << i;
    }
    Statistics total;
    ASSERT_TRUE(server.getStatistics(UNASSIGNED, total));
    // Everything handed to ENet left: its own byte count covers the payload.
    EXPECT_GE(total.totalBitsSent, total.payloadBitsSent);
}
