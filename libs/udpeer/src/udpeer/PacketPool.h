#pragma once
// Private to the peer: packets given back with Peer::deallocatePacket are
// kept for the next received messages, so that handing a message out costs
// no allocation once the pool has warmed up.

#include "udpeer/Packet.h"

#include <cstdint>
#include <vector>

namespace udpeer
{

class PacketPool
{
public:
    PacketPool() = default;
    ~PacketPool();
    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    // A packet over len bytes owned elsewhere, which release(handle) frees
    // when the packet is given back or deleted.
    Packet* adopt(uint8_t* bytes, uint32_t len, void (*release)(void*), void* handle);
    // A packet holding bytes.
    Packet* take(std::vector<uint8_t>&& bytes);
    // Frees what the packet holds and keeps the packet, up to a bound.
    void give(Packet* packet);

    size_t kept() const { return free_.size(); }

private:
    Packet* fresh();

    std::vector<Packet*> free_;
};

} // namespace udpeer
