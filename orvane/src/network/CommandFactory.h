#pragma once

// Rebuild a received game packet as its command. Unknown ids are logged as
// unexpected; a packet that does not read as its command is logged with its
// sender and dropped. Either way the result is null and nothing throws.

#include <cstdint>
#include <memory>

namespace udpeer
{
class Peer;
struct Packet;
} // namespace udpeer

namespace network
{

class NetworkCommandClient;
class NetworkCommandServer;

// Client side. id: the packet id (after a timestamp when there is one).
std::unique_ptr<NetworkCommandServer> createServerCommand(std::uint8_t id, const udpeer::Packet& packet,
                                                          const udpeer::Peer& peer);
// Server side; the command speaks for the packet's sender.
std::unique_ptr<NetworkCommandClient> createClientCommand(std::uint8_t id, const udpeer::Packet& packet,
                                                          const udpeer::Peer& peer);

} // namespace network
