#pragma once
// Private to the peer: packets given back with Peer::deallocatePacket are
// kept for the next received messages, so that handing a message out costs
// no allocation once the pool has warmed up.

#include "udpeer/Packet.h"
#include "udpeer/SystemAddress.h"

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
    // when the packet is given back or deleted. Inline, with give(), as
    // every received message passes both.
    Packet* adopt(uint8_t* bytes, uint32_t len, void (*release)(void*), void* handle)
    {
        Packet* p = fresh();
        p->release_ = release;
        p->handle_ = handle;
        p->data = bytes;
        p->length = len;
        p->bitSize = len * 8;
        return p;
    }
    // A packet holding bytes.
    Packet* take(std::vector<uint8_t>&& bytes);
    // Frees what the packet holds and keeps the packet, up to a bound.
    void give(Packet* packet)
    {
        if (!packet)
            return;
        if (free_.size() >= MAX_KEPT)
        {
            delete packet;
            return;
        }
        if (packet->release_)
        {
            packet->release_(packet->handle_);
            packet->release_ = nullptr;
        }
        packet->storage_.clear();
        packet->systemAddress = UNASSIGNED;
        packet->local = false;
        free_.push_back(packet);
    }

    size_t kept() const { return free_.size(); }

    // Enough for the messages a busy frame hands out at once; beyond it
    // packets are freed, so that one burst does not hold memory for good.
    static constexpr size_t MAX_KEPT = 1024;

private:
    Packet* fresh()
    {
        if (free_.empty())
            return new Packet(0);
        Packet* p = free_.back();
        free_.pop_back();
        return p;
    }

    std::vector<Packet*> free_;
};

} // namespace udpeer
