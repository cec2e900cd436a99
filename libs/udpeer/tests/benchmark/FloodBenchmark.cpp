// Whether players keep playing and a new client still gets in while forged
// datagrams flood a server, and what the flood costs the server. The server
// runs as the dedicated server does: a frame every 10 ms that takes every
// packet and sends each connection one state message, the rest of the frame
// idle (reading the socket, Peer::idle) or, with argument 1 = 0, asleep; it
// takes advertisements and punch-through requests only from its master
// server, which it advertised to, and answers the latter through the
// punch-through plug-in, as the game server does. Flooders send forged
// datagrams of one kind (argument 2: 0 an unknown unconnected kind, 1
// offline pings one byte too short, 2 offline pings, 3 pongs, 4
// advertisements, 5 punch-throughs, 6 punch-through requests), from
// addresses of 127.0.0.0/8 of their own, or (7) tokens, short tokens and
// punch-through requests from the master server's address and port, at
// argument 0 datagrams a second (0: a quiet run) for at most FLOOD_SECONDS.
// A player joined before the flood counts the states it receives from
// 500 ms into the flood to its end ("states_per_s", and "state_share": of
// the one per frame a quiet server sends); meanwhile a client from 127.0.0.1 connects and stays connected
// until the flood ends. The counters say whether it got in within
// JOIN_LIMIT_MS ("joined"), after how long ("join_ms"), whether it and the
// player were still connected at the end ("stayed"), the flood rate reached
// ("sent_per_s"), the share of them the server read ("read_share"), the
// pongs that reached the forged addresses a second ("pongs_per_s") and
// their bytes' share of the flood's ("reflected_share", both without
// headers), the server thread's CPU time per second ("server_cpu"), the
// share of the pings of four browsers, each pinging once a second from an
// address of its own, that were answered ("ping_share"), the
// advertisements and punch-through requests the server handed out a second
// ("heard_per_s") and the punches it sent for them ("punches_per_s"). Run
// alone:
//   udpeer_flood_benchmark --benchmark_filter=Flood
// and compare "state_share" and "joined" with the quiet run's.

#include "LoopbackSocket.h"
#include "udpeer/LogHook.h"
#include "udpeer/NatPunchthrough.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int FLOODERS = 4;
constexpr int SOURCES_PER_FLOODER = 16;
constexpr int BURST = 64;
constexpr int FLOOD_SECONDS = 5;
constexpr int JOIN_LIMIT_MS = 3000;
constexpr int FRAME_MS = 10;
constexpr int BROWSERS = 4;
// The kind that floods from the master server's address.
constexpr int FROM_MASTER = 7;
// The master server and the system its punch-through requests name.
constexpr uint32_t MASTER_IP = 0x7F000901u;
constexpr uint32_t PUNCHED_IP = 0x7F000902u;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What the flooders sent and what came back to them.
struct FloodCounts
{
    std::atomic<uint64_t> sent{0}, sentBytes{0}, pongs{0}, pongBytes{0};
};

// Sends forged datagrams to port from sockets of their own addresses (or,
// for FROM_MASTER, from master, the master server's socket) at rate
// datagrams a second, in bursts, until stop; counts what it sent.
void flood(int index, uint16_t port, int kind, double rate, int master, uint16_t punchedPort,
           const std::atomic<bool>& stop, FloodCounts& counts)
{
    std::vector<std::unique_ptr<LoopbackSocket>> own;
    std::vector<int> sockets;
    if (kind == FROM_MASTER)
        sockets.push_back(master);
    else
        for (int i = 0; i < SOURCES_PER_FLOODER; ++i)
        {
            own.push_back(
                std::make_unique<LoopbackSocket>(0x7F000000u | uint32_t(index + 1) << 16 | uint32_t(i + 2)));
            sockets.push_back(own.back()->fd());
        }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    struct Datagram
    {
        uint8_t bytes[13];
        size_t length;
    };
    static const Datagram KINDS[7] = {
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3, 4, 5}, 12},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0}, 11},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0}, 12},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 2, 1, 2, 3, 4, 5}, 12},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 2, 3, 4, 5}, 12},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 4, 0, 0, 0, 0, 0}, 12},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 5, 127, 0, 0, 1, 0x10, 0x27}, 13},
    };
    static_assert(sizeof KINDS[0].bytes >= 13, "the longest kind fits");
    // From the master's address: a token, a short token, a punch-through
    // request towards the punched system.
    const uint32_t punched = htonl(PUNCHED_IP);
    const Datagram FROM_MASTER_KINDS[3] = {
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 1, 2, 3, 4}, 12},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 1, 2}, 10},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 5, uint8_t(punched), uint8_t(punched >> 8), uint8_t(punched >> 16),
          uint8_t(punched >> 24), uint8_t(punchedPort), uint8_t(punchedPort >> 8)},
         13},
    };
    std::vector<mmsghdr> messages(BURST);
    std::vector<iovec> vectors(BURST);
    for (int i = 0; i < BURST; ++i)
    {
        const Datagram& d = kind == FROM_MASTER ? FROM_MASTER_KINDS[i % 3] : KINDS[kind];
        vectors[size_t(i)] = {const_cast<uint8_t*>(d.bytes), d.length};
        messages[size_t(i)] = {};
        messages[size_t(i)].msg_hdr.msg_name = &to;
        messages[size_t(i)].msg_hdr.msg_namelen = sizeof to;
        messages[size_t(i)].msg_hdr.msg_iov = &vectors[size_t(i)];
        messages[size_t(i)].msg_hdr.msg_iovlen = 1;
    }
    const Clock::time_point start = Clock::now();
    uint64_t mine = 0, mineBytes = 0, answered = 0, answeredBytes = 0;
    size_t next = 0;
    while (!stop.load(std::memory_order_relaxed))
    {
        const double due = std::chrono::duration<double>(Clock::now() - start).count() * rate;
        if (double(mine) >= due)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const int fd = sockets[next++ % sockets.size()];
        const int n = sendmmsg(fd, messages.data(), BURST, 0);
        for (int i = 0; i < n; ++i)
            mineBytes += vectors[size_t(i)].iov_len;
        if (n > 0)
            mine += uint64_t(n);
        // The master's socket is shared, and answers go to the master.
        if (kind == FROM_MASTER)
            continue;
        uint8_t answer[512];
        for (ssize_t length; (length = recv(fd, answer, sizeof answer, MSG_DONTWAIT)) > 0;)
        {
            ++answered;
            answeredBytes += uint64_t(length);
        }
    }
    counts.sent += mine;
    counts.sentBytes += mineBytes;
    counts.pongs += answered;
    counts.pongBytes += answeredBytes;
}

// Browsers on addresses of their own that ping the server once a second
// each, in turn; they count the pings sent and answered.
struct Browsers
{
    explicit Browsers(uint16_t serverPort) : port(serverPort)
    {
        for (int i = 0; i < BROWSERS; ++i)
            peers[size_t(i)].startup(1, 0, "127.0.10." + std::to_string(i + 1));
    }
    // Pings when the next browser's turn has come, and takes the pongs.
    void step(Clock::time_point now)
    {
        if (now >= due)
        {
            peers[next].ping("127.0.0.1", port, false);
            ++pings;
            next = (next + 1) % peers.size();
            due = now + std::chrono::milliseconds(1000 / BROWSERS);
        }
        takePongs();
    }
    void takePongs()
    {
        for (udpeer::Peer& p : peers)
            while (udpeer::Packet* packet = p.receive())
            {
                pongs += packet->data[0] == udpeer::ID_NOTICE_PONG;
                p.deallocatePacket(packet);
            }
    }

    uint16_t port;
    std::array<udpeer::Peer, BROWSERS> peers;
    size_t next = 0;
    Clock::time_point due{};
    uint64_t pings = 0, pongs = 0;
};

// Takes every packet waiting at peer; counts those with id, and notes a
// connection lost or closed.
void drain(udpeer::Peer& peer, uint8_t id, uint64_t& counted, bool& lost)
{
    while (udpeer::Packet* p = peer.receive())
    {
        counted += p->data[0] == id;
        lost |=
            p->data[0] == udpeer::ID_NOTICE_CONNECTION_LOST || p->data[0] == udpeer::ID_NOTICE_DISCONNECTION;
        peer.deallocatePacket(p);
    }
}

void floodedJoin(benchmark::State& state)
{
    udpeer::setLogHook([](udpeer::LogLevel, const std::string&) {});
    const double rate = double(state.range(0));
    const bool idle = state.range(1) != 0;
    const int kind = int(state.range(2));
    constexpr uint8_t STATE_ID = udpeer::FIRST_APPLICATION_ID;
    for (auto _ : state)
    {
        udpeer::Peer server;
        server.setMaximumIncomingConnections(16);
        server.setHandshakeTimeout(3000);
        server.setUnconnectedOnlyFromAdvertised(true);
        if (!server.startup(16, 0, "127.0.0.1"))
        {
            state.SkipWithError("startup failed");
            break;
        }
        const uint16_t port = server.getInternalAddress().port;
        // As long as a game server's description.
        const std::vector<uint8_t> description(64, 'd');
        server.setOfflinePingResponse(description.data(), description.size());
        const LoopbackSocket master(MASTER_IP), punched(PUNCHED_IP);
        const uint8_t heartbeat[] = {90};
        server.advertiseSystem("127.0.9.1", master.port(), heartbeat, sizeof heartbeat);
        udpeer::NatPunchthrough punchthrough;
        punchthrough.setFacilitator(udpeer::SystemAddress(htonl(MASTER_IP), master.port()));
        server.attachPlugin(&punchthrough);
        udpeer::Peer player;
        player.startup(1, 0, "127.0.0.1");
        player.connect("127.0.0.1", port);
        std::atomic<bool> stop{false};
        FloodCounts counts;
        double serverCpu = 0.0;
        std::atomic<uint64_t> heard{0};
        std::thread serverLoop([&] {
            const double cpuStart = threadCpuSeconds();
            const uint8_t stateMessage[] = {STATE_ID, 0};
            while (!stop.load())
            {
                const Clock::time_point frame = Clock::now();
                while (udpeer::Packet* p = server.receive())
                {
                    if (p->data[0] == udpeer::ID_NOTICE_ADVERTISE)
                        ++heard;
                    server.deallocatePacket(p);
                }
                server.send(stateMessage, sizeof stateMessage, udpeer::Priority::HIGH,
                            udpeer::Reliability::UNRELIABLE_SEQUENCED, 0, udpeer::UNASSIGNED, true);
                const auto left = std::chrono::milliseconds(FRAME_MS) -
                                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - frame);
                if (left.count() > 0)
                {
                    if (idle)
                        server.idle(uint32_t(left.count()));
                    else
                        std::this_thread::sleep_for(left);
                }
            }
            serverCpu = threadCpuSeconds() - cpuStart;
        });
        uint64_t states = 0;
        bool playerLost = false;
        const Clock::time_point playerStart = Clock::now();
        while (player.numberOfConnections() == 0 && Clock::now() - playerStart < std::chrono::seconds(5))
        {
            drain(player, STATE_ID, states, playerLost);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (player.numberOfConnections() == 0)
        {
            stop = true;
            serverLoop.join();
            state.SkipWithError("the player did not join before the flood");
            break;
        }
        std::vector<std::thread> flooders;
        const Clock::time_point floodStart = Clock::now();
        for (int i = 0; i < FLOODERS; ++i)
            flooders.emplace_back(flood, i, port, kind, rate / FLOODERS, master.fd(), punched.port(),
                                  std::cref(stop), std::ref(counts));
        // Let the flood fill the server's socket first; the player counts
        // the states of the flood's steady state only.
        const Clock::time_point countFrom = floodStart + std::chrono::milliseconds(500);
        while (Clock::now() < countFrom)
        {
            drain(player, STATE_ID, states, playerLost);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        states = 0;
        const uint64_t heardBefore = heard.load();
        punched.drain();
        Browsers browsers(port);

        udpeer::Peer client;
        client.startup(1, 0, "127.0.0.1");
        const Clock::time_point joinStart = Clock::now();
        client.connect("127.0.0.1", port);
        bool joined = false, failed = false;
        while (!joined && !failed && Clock::now() - joinStart < std::chrono::milliseconds(JOIN_LIMIT_MS))
        {
            while (udpeer::Packet* p = client.receive())
            {
                joined |= p->data[0] == udpeer::ID_NOTICE_CONNECTION_ACCEPTED;
                failed |= p->data[0] != udpeer::ID_NOTICE_CONNECTION_ACCEPTED && p->data[0] != STATE_ID;
                client.deallocatePacket(p);
            }
            drain(player, STATE_ID, states, playerLost);
            browsers.step(Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double joinMs = std::chrono::duration<double, std::milli>(Clock::now() - joinStart).count();
        // The rest of the flood, so that the CPU figure is of the flood
        // alone; the joined client keeps its connection through it.
        bool lost = false;
        uint64_t clientStates = 0;
        while (Clock::now() - floodStart < std::chrono::seconds(FLOOD_SECONDS))
        {
            drain(client, STATE_ID, clientStates, lost);
            drain(player, STATE_ID, states, playerLost);
            browsers.step(Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double counted = std::chrono::duration<double>(Clock::now() - countFrom).count();
        const bool stayed = joined && !lost && client.numberOfConnections() == 1 && !playerLost &&
                            player.numberOfConnections() == 1;
        const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
        stop = true;
        for (auto& t : flooders)
            t.join();
        serverLoop.join();
        // Pongs still on their way count for their pings.
        for (int i = 0; i < 100; ++i)
        {
            browsers.takePongs();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint64_t punches = punched.drain();
        server.detachPlugin(&punchthrough);
        udpeer::Statistics totals;
        server.getStatistics(udpeer::UNASSIGNED, totals);
        state.counters["joined"] = joined ? 1.0 : 0.0;
        state.counters["join_ms"] = joined ? joinMs : -1.0;
        state.counters["stayed"] = stayed ? 1.0 : 0.0;
        state.counters["states_per_s"] = double(states) / counted;
        state.counters["state_share"] = double(states) / (counted * 1000.0 / FRAME_MS);
        const uint64_t sent = counts.sent.load();
        state.counters["sent_per_s"] = double(sent) / seconds;
        state.counters["read_share"] = sent ? double(totals.datagramsReceived) / double(sent) : 0.0;
        state.counters["pongs_per_s"] = double(counts.pongs.load()) / seconds;
        state.counters["reflected_share"] =
            sent ? double(counts.pongBytes.load()) / double(counts.sentBytes.load()) : 0.0;
        state.counters["server_cpu"] = serverCpu / seconds;
        state.counters["ping_share"] = browsers.pings ? double(browsers.pongs) / double(browsers.pings) : 0.0;
        state.counters["heard_per_s"] = double(heard.load() - heardBefore) / counted;
        state.counters["punches_per_s"] = double(punches) / counted;
    }
    udpeer::setLogHook(nullptr);
}
BENCHMARK(floodedJoin)
    ->ArgsProduct({{0, 20000, 100000, 200000, 400000, 700000, 1000000},
                   {0, 1},
                   {0, 1, 2, 3, 4, 5, 6, FROM_MASTER}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
