// Loopback throughput of the peer against raw ENet: messages per second for
// batches of small reliable ordered messages, and the bytes on the wire per
// message (counter "wire_bytes_per_msg").

#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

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
    enet_initialize();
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

} // namespace
