/*
 * Fills recycled or new packets with received bytes, and deletes the kept ones when the pool goes.
 */
#include "udpeer/PacketPool.h"

namespace udpeer
{

PacketPool::~PacketPool()
{
    for (Packet* p : free_)
        delete p;
}

Packet* PacketPool::take(std::vector<uint8_t>&& bytes)
{
    Packet* p = fresh();
    p->storage_ = std::move(bytes);
    // Read after the move, which replaces the buffer.
    p->data = p->storage_.data();
    p->length = static_cast<uint32_t>(p->storage_.size());
    p->bitSize = p->length * 8;
    return p;
}

} // namespace udpeer
