#include "udpeer/PeerImpl.h"

#include <algorithm>
#include <memory>

namespace udpeer
{

bool Peer::Impl::channelFor(Reliability reliability, uint8_t ordering, uint8_t& channel,
                            enet_uint32& flags) const
{
    if (ordering >= ORDERING_CHANNELS)
    {
        log(LogLevel::ERROR, "send: ordering channel " + std::to_string(ordering) + " out of range");
        return false;
    }
    channel = UNORDERED_CHANNEL;
    flags = 0;
    switch (reliability)
    {
    case Reliability::UNRELIABLE:
        flags = ENET_PACKET_FLAG_UNSEQUENCED;
        return true;
    case Reliability::UNRELIABLE_SEQUENCED:
        channel = sequencedChannel(ordering);
        return true;
    case Reliability::RELIABLE:
        flags = ENET_PACKET_FLAG_RELIABLE;
        return true;
    case Reliability::RELIABLE_ORDERED:
    case Reliability::RELIABLE_SEQUENCED:
        // ENet delivers a reliable channel in order without gaps, so no
        // message on it is ever older than one already delivered.
        channel = reliableChannel(ordering);
        flags = ENET_PACKET_FLAG_RELIABLE;
        return true;
    }
    log(LogLevel::ERROR, "send: unknown reliability");
    return false;
}

bool Peer::Impl::send(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                      uint8_t ordering, const SystemAddress& address, bool broadcast)
{
    if (!host_ || !data || length == 0)
        return false;
    if (!broadcast)
        return sendMany(data, length, priority, reliability, ordering, &address, 1);
    uint8_t channel;
    enet_uint32 flags;
    if (!channelFor(reliability, ordering, channel, flags))
        return false;
    std::vector<SystemAddress> targets;
    for (auto& c : connections_)
        if (c->state == Connection::State::ESTABLISHED && c->address != address)
            targets.push_back(c->address);
    sendMany(data, length, priority, reliability, ordering, targets.data(), targets.size());
    // A broadcast succeeds with nobody to send to.
    return true;
}

bool Peer::Impl::sendMany(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                          uint8_t ordering, const SystemAddress* targets, size_t count)
{
    if (!host_ || !data || length == 0)
        return false;
    uint8_t channel;
    enet_uint32 flags;
    if (!channelFor(reliability, ordering, channel, flags))
        return false;
    // One packet for every connection that is not secured: ENet counts its
    // references and frees it once the last connection has sent it.
    ENetPacket* shared = nullptr;
    bool any = false;
    for (size_t i = 0; i < count; ++i)
    {
        const SystemAddress& address = targets[i];
        Connection* c = find(address);
        if (!c || c->state != Connection::State::ESTABLISHED)
            continue;
        if (c->crypto)
        {
            any |= sendRaw(*c, channel, flags, data, length, true);
            continue;
        }
        if (!shared)
        {
            shared = enet_packet_create(data, length, flags);
            if (!shared)
                return any;
        }
        any |= sendPacket(*c, channel, shared, length, true);
    }
    if (shared && shared->referenceCount == 0)
        enet_packet_destroy(shared);
    if (priority == Priority::IMMEDIATE)
        flush();
    return any;
}

Packet* Peer::Impl::receive()
{
    // Packets already waiting are handed out first; the socket is pumped
    // (and the plug-ins updated) once the queue has run dry.
    if (queue_.empty())
    {
        pump();
        for (Plugin* p : std::vector<Plugin*>(plugins_))
            if (isAttached(p))
                p->update(owner_);
    }
    while (!queue_.empty())
    {
        // Held so that a plug-in that throws does not leak it.
        std::unique_ptr<Packet> packet(queue_.front());
        queue_.pop_front();
        bool absorbed = false;
        for (Plugin* p : std::vector<Plugin*>(plugins_))
        {
            if (!isAttached(p))
                continue;
            if (p->onReceive(owner_, packet.get()) == PluginResult::STOP)
            {
                absorbed = true;
                break;
            }
        }
        if (absorbed)
            continue;
        // A facilitator's request is for the punch-through plug-in only; a
        // peer without one has no use for it.
        if (packet->length > 0 && packet->data[0] == ID_NOTICE_PUNCHTHROUGH_REQUEST)
        {
            complain(
                packet->systemAddress,
                [&] {
                    return "punch-through request from " + packet->systemAddress.toString() +
                           " dropped: no punch-through plug-in";
                },
                LogLevel::DEBUG);
            continue;
        }
        return packet.release();
    }
    return nullptr;
}

void Peer::Impl::pushBack(Packet* packet, bool head)
{
    if (!packet)
        return;
    packet->local = true;
    if (head)
        queue_.push_front(packet);
    else
        queue_.push_back(packet);
}

void Peer::Impl::attach(Plugin* p)
{
    if (!p || isAttached(p))
        return;
    plugins_.push_back(p);
    p->onAttach(owner_);
}

void Peer::Impl::detach(Plugin* p)
{
    auto it = std::find(plugins_.begin(), plugins_.end(), p);
    if (it == plugins_.end())
        return;
    plugins_.erase(it);
    p->onDetach(owner_);
}

void Peer::Impl::detachAll()
{
    while (!plugins_.empty())
        detach(plugins_.back());
}

namespace
{
void releaseEnetPacket(void* packet) { enet_packet_destroy(static_cast<ENetPacket*>(packet)); }
} // namespace

bool Peer::Impl::onUserData(Connection& c, uint8_t* d, size_t n, size_t wireLength, ENetPacket* adopt,
                            std::vector<uint8_t>* plain)
{
    if (n == 0)
        return false;
    if (c.state == Connection::State::AWAITING_HELLO)
    {
        complain(c.address,
                 [&] { return "message from " + c.address.toString() + " before its hello dropped"; });
        return false;
    }
    // Notices come from this layer only; a peer sending one as payload
    // would otherwise fake a connection event.
    const uint8_t id = d[0];
    if ((isLibraryId(id) && id != ID_TIMESTAMP) ||
        (id == ID_TIMESTAMP && n > TIMESTAMP_HEADER_BYTES && isLibraryId(d[TIMESTAMP_HEADER_BYTES])))
    {
        complain(c.address, [&] {
            return "message with reserved id " +
                   std::to_string(id == ID_TIMESTAMP ? d[TIMESTAMP_HEADER_BYTES] : id) + " from " +
                   c.address.toString() + " dropped";
        });
        return false;
    }
    // The packet takes over the bytes it arrived in rather than copying them.
    Packet* p;
    if (adopt)
        p = pool_.adopt(d, static_cast<uint32_t>(n), &releaseEnetPacket, adopt);
    else if (plain)
        p = pool_.take(std::move(*plain));
    else
    {
        p = new Packet(static_cast<uint32_t>(n));
        std::memcpy(p->data, d, n);
    }
    p->systemAddress = c.address;
    if (id == ID_TIMESTAMP && n >= TIMESTAMP_HEADER_BYTES && c.haveOffset)
        putU32(p->data + 1, getU32(p->data + 1) - c.clockOffset);
    ++c.stats.messagesReceived;
    c.stats.payloadBitsReceived += uint64_t(n) * 8;
    c.stats.totalBitsReceived += uint64_t(wireLength) * 8;
    if (c.state == Connection::State::AWAITING_WELCOME || c.state == Connection::State::AWAITING_CONFIRM)
    {
        if (c.early.size() >= MAX_EARLY_PACKETS)
        {
            complain(c.address, [&] {
                return "too many messages from " + c.address.toString() + " before the connection was set up";
            });
            delete p;
            return adopt != nullptr;
        }
        c.early.push_back(p);
        return adopt != nullptr;
    }
    deliver(p);
    return adopt != nullptr;
}

Packet* Peer::Impl::makeNotice(uint8_t id, const SystemAddress& from)
{
    Packet* p = new Packet(1);
    p->data[0] = id;
    p->systemAddress = from;
    p->local = true;
    return p;
}

void Peer::Impl::deliver(Packet* p)
{
    const uint32_t delay =
        simulator_.minExtraPingMs +
        (simulator_.extraPingVarianceMs ? random_() % (simulator_.extraPingVarianceMs + 1u) : 0u);
    if (delay == 0 && delayed_.empty())
    {
        queue_.push_back(p);
        return;
    }
    // Due times never decrease, so the delay keeps the arrival order.
    uint32_t due = now() + delay;
    if (!delayed_.empty() && int32_t(due - delayed_.back().due) < 0)
        due = delayed_.back().due;
    delayed_.push_back({p, due});
}

void Peer::Impl::releaseDelayed(uint32_t t)
{
    while (!delayed_.empty() && int32_t(t - delayed_.front().due) >= 0)
    {
        queue_.push_back(delayed_.front().packet);
        delayed_.pop_front();
    }
}

bool Peer::Impl::sendRaw(Connection& c, uint8_t channel, enet_uint32 flags, const uint8_t* data,
                         size_t length, bool countAsMessage)
{
    ENetPacket* packet;
    if (c.crypto)
    {
        std::vector<uint8_t> sealed = c.crypto->seal(channel, data, length);
        packet = enet_packet_create(sealed.data(), sealed.size(), flags);
    }
    else
    {
        packet = enet_packet_create(data, length, flags);
    }
    if (!packet)
        return false;
    const bool sent = sendPacket(c, channel, packet, length, countAsMessage);
    if (packet->referenceCount == 0)
        enet_packet_destroy(packet);
    return sent;
}

bool Peer::Impl::sendPacket(Connection& c, uint8_t channel, ENetPacket* packet, size_t length,
                            bool countAsMessage)
{
    if (enet_peer_send(c.enet, channel, packet) != 0)
    {
        log(LogLevel::WARNING, "ENet refused a message to " + c.address.toString());
        return false;
    }
    unsent_ = true;
    if (countAsMessage)
    {
        ++c.stats.messagesSent;
        c.stats.payloadBitsSent += uint64_t(length) * 8;
    }
    c.stats.totalBitsSent += uint64_t(packet->dataLength) * 8;
    return true;
}

} // namespace udpeer
