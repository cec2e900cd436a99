// Whether a new client still gets in while forged datagrams flood a server,
// and what the flood costs the server. The server runs as the dedicated
// server does: a frame every 10 ms that takes every packet, and the rest of
// the frame idle (reading the socket, Peer::idle) or, with argument 1 = 0,
// asleep. Flooders send forged datagrams of one kind (argument 2: 0 an
// unknown unconnected kind, 1 offline pings one byte too short, both
// unanswered; 2 offline pings, which a server answers within its bounds),
// from addresses of 127.0.0.0/8 of their own, at argument 0 datagrams a
// second for at most FLOOD_SECONDS; meanwhile a client from 127.0.0.1
// connects and stays connected until the flood ends. The counters say
// whether it got in within JOIN_LIMIT_MS ("joined"), after how long
// ("join_ms"), whether it was still connected at the end ("stayed"), the
// flood rate reached ("sent_per_s"), the share of them the server read
// ("read_share"), the pongs that reached the forged addresses a second
// ("pongs_per_s") and the server thread's CPU time per second
// ("server_cpu"). Run alone:
//   udpeer_flood_benchmark --benchmark_filter=Flood
// and read the highest rate at which "joined" stays 1 over repetitions.

#include "udpeer/LogHook.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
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

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Sends forged datagrams to port from sockets of their own addresses at
// rate datagrams a second, in bursts, until stop; counts what it sent.
void flood(int index, uint16_t port, int kind, double rate, const std::atomic<bool>& stop,
           std::atomic<uint64_t>& sent, std::atomic<uint64_t>& pongs)
{
    std::vector<int> sockets;
    for (int i = 0; i < SOURCES_PER_FLOODER; ++i)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(index + 1) << 16 | uint32_t(i + 2));
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        sockets.push_back(fd);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    struct Datagram
    {
        uint8_t bytes[12];
        size_t length;
    };
    static const Datagram KINDS[3] = {
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3, 4, 5}, 12},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0}, 11},
        {{0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0}, 12},
    };
    std::vector<mmsghdr> messages(BURST);
    std::vector<iovec> vectors(BURST);
    for (int i = 0; i < BURST; ++i)
    {
        vectors[size_t(i)] = {const_cast<uint8_t*>(KINDS[kind].bytes), KINDS[kind].length};
        messages[size_t(i)] = {};
        messages[size_t(i)].msg_hdr.msg_name = &to;
        messages[size_t(i)].msg_hdr.msg_namelen = sizeof to;
        messages[size_t(i)].msg_hdr.msg_iov = &vectors[size_t(i)];
        messages[size_t(i)].msg_hdr.msg_iovlen = 1;
    }
    const Clock::time_point start = Clock::now();
    uint64_t mine = 0, answered = 0;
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
        if (n > 0)
            mine += uint64_t(n);
        uint8_t answer[512];
        while (recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0)
            ++answered;
    }
    sent += mine;
    pongs += answered;
    for (int fd : sockets)
        close(fd);
}

void floodedJoin(benchmark::State& state)
{
    udpeer::setLogHook([](udpeer::LogLevel, const std::string&) {});
    const double rate = double(state.range(0));
    const bool idle = state.range(1) != 0;
    const int kind = int(state.range(2));
    for (auto _ : state)
    {
        udpeer::Peer server;
        server.setMaximumIncomingConnections(16);
        server.setHandshakeTimeout(3000);
        if (!server.startup(16, 0, "127.0.0.1"))
        {
            state.SkipWithError("startup failed");
            break;
        }
        const uint16_t port = server.getInternalAddress().port;
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> sent{0}, pongs{0};
        double serverCpu = 0.0;
        std::thread serverLoop([&] {
            const double cpuStart = threadCpuSeconds();
            while (!stop.load())
            {
                const Clock::time_point frame = Clock::now();
                while (udpeer::Packet* p = server.receive())
                    server.deallocatePacket(p);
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
        std::vector<std::thread> flooders;
        const Clock::time_point floodStart = Clock::now();
        for (int i = 0; i < FLOODERS; ++i)
            flooders.emplace_back(flood, i, port, kind, rate / FLOODERS, std::cref(stop), std::ref(sent),
                                  std::ref(pongs));
        // Let the flood fill the server's socket first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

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
                failed |= p->data[0] != udpeer::ID_NOTICE_CONNECTION_ACCEPTED;
                client.deallocatePacket(p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double joinMs = std::chrono::duration<double, std::milli>(Clock::now() - joinStart).count();
        // The rest of the flood, so that the CPU figure is of the flood
        // alone; the joined client keeps its connection through it.
        bool lost = false;
        while (Clock::now() - floodStart < std::chrono::seconds(FLOOD_SECONDS) && joined)
        {
            while (udpeer::Packet* p = client.receive())
            {
                lost |= p->data[0] == udpeer::ID_NOTICE_CONNECTION_LOST ||
                        p->data[0] == udpeer::ID_NOTICE_DISCONNECTION;
                client.deallocatePacket(p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool stayed = joined && !lost && client.numberOfConnections() == 1;
        const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
        stop = true;
        for (auto& t : flooders)
            t.join();
        serverLoop.join();
        udpeer::Statistics totals;
        server.getStatistics(udpeer::UNASSIGNED, totals);
        state.counters["joined"] = joined ? 1.0 : 0.0;
        state.counters["join_ms"] = joined ? joinMs : -1.0;
        state.counters["stayed"] = stayed ? 1.0 : 0.0;
        state.counters["sent_per_s"] = double(sent.load()) / seconds;
        state.counters["read_share"] =
            sent.load() ? double(totals.datagramsReceived) / double(sent.load()) : 0.0;
        state.counters["pongs_per_s"] = double(pongs.load()) / seconds;
        state.counters["server_cpu"] = serverCpu / seconds;
    }
    udpeer::setLogHook(nullptr);
}
BENCHMARK(floodedJoin)
    ->ArgsProduct({{50000, 100000, 150000, 200000, 300000, 400000}, {0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
