// The version handshake on both ends: after the network library's notice of
// a new connection, packets from that peer and from a stranger pass through
// the peer's receive loop, which runs the plug-in, as they would arrive.
// The first byte picks the end; each piece after it is one packet whose
// first byte picks the sender.

#include <memory>

#include "FuzzSupport.h"
#include "network/VersionHandshakePlugin.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace
{

constexpr std::size_t MAX_PACKET = 64;
constexpr int MAX_PACKETS = 32;

const udpeer::SystemAddress SENDERS[] = {udpeer::SystemAddress(0x0100007F, 5000),
                                         udpeer::SystemAddress(0x0200007F, 5001)};
const VersionInfo OWN('S', 1, 4);

// A client-side plug-in frees itself when its handshake ends; this one says
// so, so that the target frees one that is still waiting at the end.
class ClientHandshake : public network::VersionHandshakePlugin
{
public:
    explicit ClientHandshake(bool& alive)
        : VersionHandshakePlugin(network::ClientVersionCallback([](const VersionInfo& remote) {
              return remote == OWN ? network::AVCR_ACCEPT : network::AVCR_VERSION_MISMATCH;
          })),
          alive_(alive)
    {
        alive_ = true;
    }
    ~ClientHandshake() override { alive_ = false; }

private:
    bool& alive_;
};

void push(udpeer::Peer& peer, const fuzz::Bytes& bytes, const udpeer::SystemAddress& sender, bool local)
{
    udpeer::Packet* packet = peer.allocatePacket(bytes.size());
    std::copy(bytes.begin(), bytes.end(), packet->data);
    packet->systemAddress = sender;
    peer.pushBackPacket(packet, false);
    packet->local = local;
}

void drain(udpeer::Peer& peer)
{
    while (udpeer::Packet* packet = peer.receive())
        peer.deallocatePacket(packet);
}

fuzz::Bytes record(std::uint8_t id, const VersionInfo& version)
{
    udpeer::BitStream stream;
    stream.write(id);
    version.writeToBitstream(stream);
    return fuzz::bytesOf(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepare();
    fuzz::InputReader input(data, size);
    const bool server_side = (input.byte() & 1) == 0;

    udpeer::Peer peer; // never started: replies go nowhere
    std::unique_ptr<network::VersionHandshakePlugin> server;
    bool client_alive = false;
    ClientHandshake* client = nullptr;
    if (server_side)
    {
        server = std::make_unique<network::VersionHandshakePlugin>(
            network::ServerVersionCallback([](const VersionInfo& remote, VersionInfo& reply) {
                reply = OWN;
                return remote == OWN ? network::AVCR_ACCEPT : network::AVCR_TYPE_MISMATCH;
            }));
        peer.attachPlugin(server.get());
        push(peer, {udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION}, SENDERS[0], true);
    }
    else
    {
        client = new ClientHandshake(client_alive);
        peer.attachPlugin(client);
        push(peer, {udpeer::ID_NOTICE_CONNECTION_ACCEPTED}, SENDERS[0], true);
    }
    drain(peer);

    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n)
    {
        const udpeer::SystemAddress& sender = SENDERS[input.byte() % std::size(SENDERS)];
        const fuzz::Bytes bytes = input.piece(MAX_PACKET);
        if (fuzz::reachesApplication(bytes))
            push(peer, bytes, sender, false);
        drain(peer);
    }

    if (server)
        peer.detachPlugin(server.get());
    if (client_alive)
        client->onShutdown(&peer);
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    const std::uint8_t game_packet = udpeer::idrange::GAME_FIRST;
    auto packets = [](std::initializer_list<std::pair<std::uint8_t, Bytes>> list) {
        Bytes out{0};
        for (const auto& [sender, bytes] : list)
        {
            out.push_back(sender);
            appendPiece(out, bytes, MAX_PACKET);
        }
        return out;
    };
    std::vector<Bytes> out;
    // Server end: record, acknowledgement, then a game packet; a stranger's
    // acknowledgement; a mismatching record.
    out.push_back(packets({{0, record(network::VHPI_VERSION_INFO_INTERNAL, OWN)},
                           {0, Bytes{network::VHPI_VERSION_ACK}},
                           {0, Bytes{game_packet, 1, 2}},
                           {1, Bytes{network::VHPI_VERSION_ACK}}}));
    out.push_back(packets({{0, Bytes{game_packet, 1}},
                           {0, record(network::VHPI_VERSION_INFO_INTERNAL, VersionInfo('C', 1, 4))}}));
    // Client end: the server's record, or its refusal.
    Bytes client = packets({{0, record(network::VHPI_VERSION_INFO_INTERNAL, OWN)}});
    client[0] = 1;
    out.push_back(client);
    Bytes refused = packets({{0, record(network::VHPI_VERSION_MISMATCH, VersionInfo('S', 2, 0))}});
    refused[0] = 1;
    out.push_back(refused);
    return out;
}

} // namespace fuzz
