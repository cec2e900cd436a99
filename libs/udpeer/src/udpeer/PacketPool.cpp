#include "udpeer/PacketPool.h"

#include "udpeer/SystemAddress.h"

namespace udpeer
{

namespace
{
// Enough for the messages a busy frame hands out at once; beyond it packets
// are freed, so that one burst does not hold memory for good.
constexpr size_t MAX_KEPT = 1024;
} // namespace

PacketPool::~PacketPool()
{
    for (Packet* p : free_)
        delete p;
}

Packet* PacketPool::fresh()
{
    if (free_.empty())
        return new Packet(0);
    Packet* p = free_.back();
    free_.pop_back();
    return p;
}

Packet* PacketPool::adopt(uint8_t* bytes, uint32_t len, void (*release)(void*), void* handle)
{
    Packet* p = fresh();
    p->release_ = release;
    p->handle_ = handle;
    p->data = bytes;
    p->length = len;
    p->bitSize = len * 8;
    return p;
}

Packet* PacketPool::take(std::vector<uint8_t>&& bytes)
{
    Packet* p = fresh();
    p->storage_ = std::move(bytes);
    p->data = p->storage_.data();
    p->length = static_cast<uint32_t>(p->storage_.size());
    p->bitSize = p->length * 8;
    return p;
}

void PacketPool::give(Packet* packet)
{
    if (!packet)
        return;
    if (free_.size() >= MAX_KEPT)
    {
        delete packet;
        return;
    }
    if (packet->release_)
        packet->release_(packet->handle_);
    packet->release_ = nullptr;
    packet->handle_ = nullptr;
    packet->storage_.clear();
    packet->data = nullptr;
    packet->length = 0;
    packet->bitSize = 0;
    packet->systemAddress = UNASSIGNED;
    packet->local = false;
    free_.push_back(packet);
}

} // namespace udpeer
