// Joining a game over a link that loses a fifth of the datagrams and delays
// each by 300 ms: the network library's set-up and then the version
// handshake, with the server and the clients set up as the programs set
// them up. The outcome is drawn from the links' seeded losses; the seed is
// fixed, printed, and OMBREL_TEST_SEED replays or changes it.
#include "LossyLink.h"
#include "ServerTestSupport.h"
#include "server/NetworkServer.h"
#include "Scheduler.h"
#include "network/VersionHandshakePlugin.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t DEFAULT_SEED = 5620;

// OMBREL_TEST_SEED, else the fixed default; printed either way.
std::uint32_t linkSeed()
{
    const char* given = std::getenv("OMBREL_TEST_SEED");
    const std::uint32_t seed =
        given && *given ? std::uint32_t(std::strtoul(given, nullptr, 10)) : DEFAULT_SEED;
    std::printf("seed %u (OMBREL_TEST_SEED=<n> runs another)\n", seed);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

// A client as the game client sets up its peer for a game: the peer's own
// time-outs, and the version handshake plug-in attached to the connect.
struct GameClient
{
    GameClient(const std::string& host, std::uint16_t port)
    {
        peer.setMtuSize(1400);
        peer.setOccasionalPing(true);
        peer.setUnreliableTimeout(400);
        started = peer.startup(1, 0) && peer.connect(host, port);
        if (started)
            peer.attachPlugin(new network::VersionHandshakePlugin(
                network::ClientVersionCallback([](const VersionInfo&) { return network::AVCR_ACCEPT; })));
    }
    void pump()
    {
        while (udpeer::Packet* p = peer.receive())
        {
            if (p->length > 0)
                ids.push_back(p->data[0]);
            peer.deallocatePacket(p);
        }
    }
    bool has(std::uint8_t id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
    // The client's application was told the game accepted it, and the
    // server did not close the connection after all.
    bool joined() const
    {
        return has(network::VHPI_VERSION_INFO) && !has(udpeer::ID_NOTICE_DISCONNECTION) &&
               !has(udpeer::ID_NOTICE_CONNECTION_LOST);
    }
    // Told that it will not get in.
    bool refused() const
    {
        return has(udpeer::ID_NOTICE_DISCONNECTION) || has(udpeer::ID_NOTICE_CONNECTION_LOST) ||
               has(udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED) ||
               has(udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS) || has(network::VHPI_TYPE_MISMATCH) ||
               has(network::VHPI_VERSION_MISMATCH);
    }

    udpeer::Peer peer;
    bool started = false;
    std::vector<std::uint8_t> ids;
};

} // namespace

// A hundred game joins, ten at a time side by side, each through a link of
// its own and from an address of its own (so the server's per-address limit
// stays as shipped): at least 99 reach the game. The server runs its scheduler on
// the real time between its frames, capped per frame as the dedicated
// server caps it, so a machine too busy to run the test loop for a while
// does not count that while against the handshake's window.
TEST(GameJoinOverALossyLink, NinetyNineOfAHundredJoinsReachTheGame)
{
    const std::uint32_t seed = linkSeed();
    constexpr unsigned CLIENTS = 100;
    // Joins of a batch go side by side, to a server of their own. A server
    // sends every connection the news of each join, also those still in
    // their handshake, whose handshake messages then wait behind that news
    // on the lossy link: a hundred at once would measure that crowd rather
    // than a join.
    constexpr unsigned BATCH = 10;
    constexpr float MAX_FRAME_SECONDS = 0.1f;
    world_test::WorldParameters parameters;
    world_test::WorldFolder folder;
    world_test::LogCapture log;
    server_test::setServerParameters(BATCH);
    server_test::registerTestClasses();
    own_version_ = VERSION_CLIENT;

    unsigned joined = 0, refused = 0;
    std::size_t players = 0;
    float longestFrame = 0.0f;
    const SteadyClock::time_point start = SteadyClock::now();
    for (unsigned first = 0; first < CLIENTS; first += BATCH)
    {
        NetworkServer server;
        server.start();
        server.getPuppetMaster()->loadMap("arena", "ServerTest");
        const std::uint16_t port = server.getInterface()->getInternalAddress().port;
        std::vector<std::unique_ptr<LossyLink>> links;
        std::vector<std::unique_ptr<GameClient>> clients;
        for (unsigned i = first; i < first + BATCH; ++i)
        {
            const std::uint32_t address = 0x7F000002u + ((i + 1) << 8);
            links.push_back(
                std::make_unique<LossyLink>(port, 0.2, std::chrono::milliseconds(300), seed + i, address));
            clients.push_back(
                std::make_unique<GameClient>("127.0." + std::to_string(i + 1) + ".2", links.back()->port()));
            ASSERT_TRUE(clients.back()->started);
        }
        // Every client knows whether it got in, and the server has a player
        // for each that did.
        const auto settled = [&] {
            std::size_t in = 0;
            for (const auto& c : clients)
            {
                if (!c->joined() && !c->refused())
                    return false;
                in += c->joined();
            }
            return server.getPuppetMaster()->getPlayers().size() >= in;
        };
        SteadyClock::time_point last = SteadyClock::now();
        const SteadyClock::time_point batchStart = last;
        while (!settled() && SteadyClock::now() - batchStart < std::chrono::seconds(20))
        {
            for (auto& l : links)
                l->pump();
            const SteadyClock::time_point now = SteadyClock::now();
            const float frame = std::chrono::duration<float>(now - last).count();
            longestFrame = std::max(longestFrame, frame);
            Scheduler::instance().update(std::min(frame, MAX_FRAME_SECONDS));
            last = now;
            for (auto& c : clients)
                c->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (unsigned i = 0; i < BATCH; ++i)
        {
            const GameClient& c = *clients[i];
            joined += c.joined();
            refused += c.refused();
            if (!c.joined())
            {
                std::string ids;
                for (std::uint8_t id : c.ids)
                    ids += " " + std::to_string(id);
                std::printf("join %u did not reach the game; its client was told:%s\n", first + i,
                            ids.c_str());
            }
        }
        players += server.getPuppetMaster()->getPlayers().size();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    std::printf("%u of %u joins reached the game, %u refused, in %lld ms (longest frame %.0f ms); %zu "
                "server-side handshake time-outs\n",
                joined, CLIENTS, refused, static_cast<long long>(took.count()), double(longestFrame) * 1000.0,
                log.count("after version handshake timeout"));
    EXPECT_GE(joined, CLIENTS - 1);
    EXPECT_EQ(players, joined);
}
