// Loopback throughput of the peer against raw ENet: messages per second for
// batches of small reliable ordered messages, and the bytes on the wire per
// message (counter "wire_bytes_per_msg"). On a shared machine compare the two
// pinned to one core with interleaved repetitions, best of each:
//   taskset -c N udpeer_loopback_benchmark --benchmark_filter=Loopback
//     --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// or count instructions, which load does not change:
//   valgrind --tool=callgrind --toggle-collect='*peerLoopback*' (and
//   '*rawEnetLoopback*') with --benchmark_filter set to the one benchmark,
//   divided by the messages sent (the calls of enet_peer_send).

#include "udpeer/LogHook.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace
{

constexpr int BATCH = 100;
constexpr size_t PAYLOAD = 32;

void peerLoopback(benchmark::State& state)
{
    udpeer::Peer server, client;
    server.setMaximumIncomingConnections(1);
    if (!server.startup(2, 0, "127.0.0.1") || !client.startup(1, 0))
    {
        state.SkipWithError("startup failed");
        return;
    }
    client.connect("127.0.0.1", server.getInternalAddress().port);
    udpeer::SystemAddress serverAddress;
    bool up = false, seen = false;
    while (!up || !seen)
    {
        while (udpeer::Packet* p = client.receive())
        {
            if (p->data[0] == udpeer::ID_NOTICE_CONNECTION_ACCEPTED)
            {
                up = true;
                serverAddress = p->systemAddress;
            }
            client.deallocatePacket(p);
        }
        while (udpeer::Packet* p = server.receive())
        {
            seen |= p->data[0] == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION;
            server.deallocatePacket(p);
        }
    }
    std::vector<uint8_t> msg(PAYLOAD, 111);
    udpeer::Statistics before;
    client.getStatistics(udpeer::UNASSIGNED, before);
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
            client.send(msg.data(), msg.size(), udpeer::Priority::HIGH, udpeer::Reliability::RELIABLE_ORDERED,
                        2, serverAddress, false);
        int got = 0;
        while (got < BATCH)
        {
            client.receive();
            while (udpeer::Packet* p = server.receive())
            {
                got += p->data[0] == 111;
                server.deallocatePacket(p);
            }
        }
    }
    udpeer::Statistics after;
    client.getStatistics(udpeer::UNASSIGNED, after);
    const double messages = double(state.iterations()) * BATCH;
    state.SetItemsProcessed(int64_t(messages));
    state.counters["wire_bytes_per_msg"] =
        double(after.totalBitsSent - before.totalBitsSent) / 8.0 / messages;
}
BENCHMARK(peerLoopback);

void rawEnetLoopback(benchmark::State& state)
{
    // A peer initialises ENet with its memory functions, so that both
    // benchmarks allocate alike in whichever order they run.
    udpeer::Peer initialisesEnet;
    ENetAddress any{ENET_HOST_ANY, 0};
    ENetAddress loop;
    enet_address_set_host_ip(&loop, "127.0.0.1");
    loop.port = 0;
    ENetHost* server = enet_host_create(&loop, 2, 4, 0, 0);
    ENetHost* client = enet_host_create(&any, 1, 4, 0, 0);
    ENetAddress target = loop;
    ENetAddress bound;
    enet_socket_get_address(server->socket, &bound);
    target.port = bound.port;
    ENetPeer* peer = enet_host_connect(client, &target, 4, 0);
    ENetEvent ev;
    bool up = false, seen = false;
    while (!up || !seen)
    {
        while (enet_host_service(client, &ev, 0) > 0)
            up |= ev.type == ENET_EVENT_TYPE_CONNECT;
        while (enet_host_service(server, &ev, 0) > 0)
            seen |= ev.type == ENET_EVENT_TYPE_CONNECT;
    }
    std::vector<uint8_t> msg(PAYLOAD, 111);
    client->totalSentData = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
            enet_peer_send(peer, 2, enet_packet_create(msg.data(), msg.size(), ENET_PACKET_FLAG_RELIABLE));
        int got = 0;
        while (got < BATCH)
        {
            while (enet_host_service(client, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(ev.packet);
            while (enet_host_service(server, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    ++got;
                    enet_packet_destroy(ev.packet);
                }
        }
    }
    const double messages = double(state.iterations()) * BATCH;
    state.SetItemsProcessed(int64_t(messages));
    state.counters["wire_bytes_per_msg"] = double(client->totalSentData) / messages;
    enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_host_destroy(server);
}
BENCHMARK(rawEnetLoopback);

// The listening peer's cost per junk datagram a stranger sends: batches of
// BATCH datagrams, each of a kind (argument 0: unknown unconnected kind;
// 1: a short offline ping; 2: bytes that are not even ENet) are sent to it
// and it pumps until it has taken them all off its socket. The time per item
// is the CPU a flood costs per datagram; the complaints about the sender are
// logged once per interval whatever the rate.
void junkDatagrams(benchmark::State& state)
{
    udpeer::setLogHook([](udpeer::LogLevel, const std::string&) {});
    udpeer::Peer server;
    server.setMaximumIncomingConnections(16);
    if (!server.startup(16, 0, "127.0.0.1"))
    {
        state.SkipWithError("startup failed");
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server.getInternalAddress().port);
    static const std::vector<std::vector<uint8_t>> kinds = {
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3, 4, 5},
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0},
        {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4},
    };
    const std::vector<uint8_t>& junk = kinds[size_t(state.range(0))];
    udpeer::Statistics before;
    server.getStatistics(udpeer::UNASSIGNED, before);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
            sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sent += BATCH;
        udpeer::Statistics now;
        do
        {
            while (udpeer::Packet* p = server.receive())
                server.deallocatePacket(p);
            server.getStatistics(udpeer::UNASSIGNED, now);
        } while (now.datagramsReceived - before.datagramsReceived < sent);
    }
    close(fd);
    state.SetItemsProcessed(int64_t(sent));
    udpeer::setLogHook(nullptr);
}
BENCHMARK(junkDatagrams)->Arg(0)->Arg(1)->Arg(2);

} // namespace
