#include "udpeer/PeerImpl.h"

#include <algorithm>
#include <memory>

namespace udpeer
{

bool Peer::Impl::refuseOrdering(uint8_t ordering)
{
    log(LogLevel::ERROR, "send: ordering channel " + std::to_string(ordering) + " out of range");
    return false;
}

bool Peer::Impl::refuseReliability()
{
    log(LogLevel::ERROR, "send: unknown reliability");
    return false;
}

bool Peer::Impl::sendBroadcast(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                               uint8_t ordering, const SystemAddress& except)
{
    uint8_t channel;
    enet_uint32 flags;
    if (!canSend(data, length, reliability, ordering, channel, flags))
        return false;
    std::vector<SystemAddress> targets;
    for (auto& c : connections_)
        if (c->state == Connection::State::ESTABLISHED && c->address != except)
            targets.push_back(c->address);
    queueMany(data, length, channel, flags, targets.data(), targets.size());
    if (priority == Priority::IMMEDIATE)
        flush();
    // A broadcast succeeds with nobody to send to.
    return true;
}

bool Peer::Impl::sendMany(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                          uint8_t ordering, const SystemAddress* targets, size_t count)
{
    uint8_t channel;
    enet_uint32 flags;
    if (!canSend(data, length, reliability, ordering, channel, flags))
        return false;
    const bool any = queueMany(data, length, channel, flags, targets, count);
    if (priority == Priority::IMMEDIATE)
        flush();
    return any;
}

bool Peer::Impl::queueMany(const uint8_t* data, size_t length, uint8_t channel, enet_uint32 flags,
                           const SystemAddress* targets, size_t count)
{
    // One packet for every connection that is not secured: ENet counts its
    // references and frees it once the last connection has sent it.
    ENetPacket* shared = nullptr;
    bool any = false;
    for (size_t i = 0; i < count; ++i)
    {
        Connection* c = find(targets[i]);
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
    return any;
}

Packet* Peer::Impl::receiveThroughPlugins()
{
    // Packets already waiting are handed out first; the socket is pumped
    // (and the plug-ins updated) once the queue has run dry, once per round.
    // A flood of datagrams that each become a packet refills the queue with
    // every pump: pumped again for each empty queue, the caller's loop
    // would never see the null that ends its frame.
    if (queue_.empty())
    {
        if (pumped_this_round_)
        {
            pumped_this_round_ = false;
            return nullptr;
        }
        pump();
        pumped_this_round_ = true;
        forEachPlugin([this](Plugin* p) {
            p->update(owner_);
            return true;
        });
    }
    while (!queue_.empty())
    {
        // Held so that a plug-in that throws does not leak it.
        std::unique_ptr<Packet> packet(queue_.front());
        queue_.pop_front();
        if (forEachPlugin(
                [&](Plugin* p) { return p->onReceive(owner_, packet.get()) != PluginResult::STOP; }))
            continue;
        // A facilitator's request is for the punch-through plug-in only; a
        // peer without one has no use for it.
        if (isPunchRequest(*packet))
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
    pumped_this_round_ = false;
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
    countReceived(c, n, wireLength);
    if (c.state == Connection::State::AWAITING_WELCOME || c.state == Connection::State::AWAITING_CONFIRM)
    {
        if (c.early.size() >= MAX_EARLY_PACKETS || n > max_waiting_bytes_ - c.earlyBytes)
        {
            complain(c.address, [&] {
                return "too many messages from " + c.address.toString() + " before the connection was set up";
            });
            delete p;
            return adopt != nullptr;
        }
        c.early.push_back(p);
        c.earlyBytes += n;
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

void Peer::Impl::deliverLater(Packet* p)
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

ENetPacket* Peer::Impl::sealedPacket(Connection& c, uint8_t channel, enet_uint32 flags, const uint8_t* data,
                                     size_t length)
{
    std::vector<uint8_t> sealed = c.crypto->seal(channel, data, length);
    return enet_packet_create(sealed.data(), sealed.size(), flags);
}

bool Peer::Impl::refusedByEnet(const Connection& c)
{
    log(LogLevel::WARNING, "ENet refused a message to " + c.address.toString());
    return false;
}

} // namespace udpeer
