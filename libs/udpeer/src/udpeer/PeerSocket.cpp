/*
 * Handles the tagged unconnected datagrams that share the UDP socket with ENet's connections, and
 * keeps the peer's traffic statistics. For each datagram ENet reads, intercept calls onDatagram,
 * which leaves ENet's own to ENet and answers, delivers or refuses the rest. Refusals are counted
 * in pongs_; once that reports a flood, updateFilter has the socket drop unwanted kinds before
 * they are read. What was sent decides what is taken: sendDatagram records pings and advertisement
 * targets, which both the checks here and the filter consult. The filter is a snapshot of that
 * state, so a change that would admit more has to attach it anew.
 */
#include "udpeer/PeerImpl.h"

#include <algorithm>

#ifdef __linux__
#include <arpa/inet.h>
#include <linux/filter.h>
#include <sys/socket.h>
#endif

namespace udpeer
{

// ENet's intercept callback carries no user pointer, so this names the peer whose host the current
// thread is servicing. While it is null, intercept leaves every datagram to ENet.
thread_local Peer::Impl* tlPumping = nullptr;

// Lays out the tag, one byte of kind, then the body: a ping's 5-byte body makes a datagram of 6 +
// 1 + 5 = 12 bytes. body may be null when length is 0. host_ must exist, which sendUnconnected
// checks before it calls. A failed send is only logged.
void Peer::Impl::sendDatagram(const SystemAddress& target, UnconnectedKind kind, const uint8_t* body,
                              size_t length)
{
    std::vector<uint8_t> d(sizeof UNCONNECTED_TAG + 1 + length);
    std::memcpy(d.data(), UNCONNECTED_TAG, sizeof UNCONNECTED_TAG);
    d[sizeof UNCONNECTED_TAG] = kind;
    if (length)
        std::memcpy(d.data() + sizeof UNCONNECTED_TAG + 1, body, length);
    // The records are made before the send, since they may re-attach the socket's filter: an
    // answer that arrives at once must find it already open.
    noteContacted(target);
    if (kind == DGRAM_PING && length >= 4)
        awaitPong(getU32(body), target.port);
    else if (kind == DGRAM_ADVERTISE)
        noteAdvertised(target);
    ENetBuffer buffer;
    buffer.data = d.data();
    buffer.dataLength = d.size();
    ENetAddress a = toEnetAddress(target);
    if (enet_socket_send(host_->socket, &a, &buffer, 1) < 0)
        log(LogLevel::WARNING, "unconnected datagram to " + target.toString() + " could not be sent");
}

// Collects the counters first, so that both answers are current. UNASSIGNED asks for the whole
// peer: message counts are summed over the established connections, wire totals come from the
// host. For a single address, false means that no established connection has it, and out is left
// untouched.
bool Peer::Impl::statistics(const SystemAddress& address, Statistics& out)
{
    collectHostTotals();
    collectResends();
    if (address == UNASSIGNED)
    {
        Statistics s;
        for (auto& c : connections_)
        {
            if (c->state != Connection::State::ESTABLISHED)
                continue;
            s.messagesSent += c->stats.messagesSent;
            s.messagesReceived += c->stats.messagesReceived;
            s.payloadBitsSent += c->stats.payloadBitsSent;
            s.payloadBitsReceived += c->stats.payloadBitsReceived;
            s.modifiedPacketsDropped += c->stats.modifiedPacketsDropped;
            s.reliableResends += c->stats.reliableResends;
            // Round trip and loss do not add up across connections, so the worst of each is
            // reported.
            s.roundTripMs = std::max<uint32_t>(s.roundTripMs, c->enet->roundTripTime);
            s.packetLoss = std::max(s.packetLoss, float(c->enet->packetLoss) / ENET_PEER_PACKET_LOSS_SCALE);
        }
        s.totalBitsSent = wire_bits_sent_;
        s.totalBitsReceived = wire_bits_received_;
        s.datagramsSent = datagrams_sent_;
        s.datagramsReceived = datagrams_received_;
        s.datagramsDroppedBySimulator = simulated_losses_;
        out = s;
        return true;
    }
    Connection* c = find(address);
    if (!c || c->state != Connection::State::ESTABLISHED)
        return false;
    out = c->stats;
    out.roundTripMs = c->enet->roundTripTime;
    out.packetLoss = float(c->enet->packetLoss) / ENET_PEER_PACKET_LOSS_SCALE;
    // The subtraction is done in 32 bits so that a clock that wrapped still gives the right span:
    // established at 4294967000 and read at 704, it yields 1000 ms, or 1.0 s.
    out.connectedSeconds = double(uint32_t(now() - c->establishedAt)) / 1000.0;
    return true;
}

void Peer::Impl::applyBandwidth()
{
    if (!host_)
        return;
    // ENet takes bytes per second and reads 0 as unlimited. A limit below 8 bits a second would be
    // cut to 0 and so lift the limit; it is raised to 1 byte instead. Only the outgoing side is
    // limited.
    const double bytes = simulator_.maxBitsPerSecond / 8.0;
    enet_host_bandwidth_limit(host_, 0, bytes > 0 ? static_cast<enet_uint32>(std::max(1.0, bytes)) : 0);
}

// ENet calls this after each read, before it parses the datagram: 0 lets ENet go on with it, 1
// tells it that the datagram is dealt with.
int ENET_CALLBACK Peer::Impl::intercept(ENetHost* host, ENetEvent*)
{
    Impl* self = tlPumping;
    if (!self || self->host_ != host)
        return 0;
    // The datagram may be a connect, which takes a free peer.
    self->widenPeerWindow();
    return self->onDatagram();
}

int Peer::Impl::onDatagram()
{
    // Comes before the tag is looked at, so simulated loss hits ENet's traffic and unconnected
    // datagrams alike. A random number is drawn only while loss is configured. Datagrams from
    // unsolicited addresses are dropped and counted the same way.
    if ((simulator_.lossFraction > 0.0 &&
         std::uniform_real_distribution<double>(0.0, 1.0)(random_) < simulator_.lossFraction) ||
        isUnsolicited(toSystemAddress(host_->receivedAddress)))
    {
        ++simulated_losses_;
        if (Connection* c = find(toSystemAddress(host_->receivedAddress)))
            ++c->stats.datagramsDroppedBySimulator;
        return 1;
    }
    const uint8_t* d = host_->receivedData;
    const size_t n = host_->receivedDataLength;
    // Seven bytes, tag and kind, are the least an unconnected datagram has; anything shorter or
    // without the tag is ENet's to parse. The check also keeps bodyLength below from wrapping
    // under zero.
    if (n < sizeof UNCONNECTED_TAG + 1 || std::memcmp(d, UNCONNECTED_TAG, sizeof UNCONNECTED_TAG) != 0)
        return 0;
    const SystemAddress from = toSystemAddress(host_->receivedAddress);
    const uint8_t kind = d[sizeof UNCONNECTED_TAG];
    const uint8_t* body = d + sizeof UNCONNECTED_TAG + 1;
    const size_t bodyLength = n - sizeof UNCONNECTED_TAG - 1;
    switch (kind)
    {
    case DGRAM_PING:
    {
        const uint32_t t = now();
        // A ping's body is a 4-byte time to echo and a flag byte. With the flag set, the ping is
        // answered only while there is room for another incoming connection.
        if (bodyLength < 5)
        {
            complain(from, [&] { return "short offline ping from " + from.toString() + " dropped"; });
            pongs_.refuse(t);
        }
        else if (body[4] && incomingCount() >= max_incoming_)
            pongs_.refuse(t);
        else if (pongs_.admit(from.binaryAddress, t))
            answerPing(from, body);
        // Done after every ping, because admit counts its own refusals and any of them may be the
        // one that reaches the flood mark.
        updateFilter(t);
        break;
    }
    case DGRAM_PUNCH:
        // Nothing to act on; beyond the few that come with a joining
        // client, a flood.
        refuseUnconnected(now());
        break;
    case DGRAM_PUNCH_REQUEST:
    {
        // Written by Peer::requestPunchthrough.
        if (bodyLength != PUNCH_REQUEST_BODY)
        {
            complain(from,
                     [&] { return "malformed punch-through request from " + from.toString() + " dropped"; });
            break;
        }
        if (!hearsUnconnectedFrom(from))
        {
            complain(
                from,
                [&] {
                    return "punch-through request from " + from.toString() +
                           " ignored: this peer hears only systems it advertised to";
                },
                LogLevel::DEBUG);
            refuseUnconnected(now());
            break;
        }
        if (!admitHeard(from, PongLimiter::Heard::PUNCH_REQUEST))
            break;
        Packet* p = new Packet(PUNCHTHROUGH_REQUEST_BYTES);
        p->data[0] = ID_NOTICE_PUNCHTHROUGH_REQUEST;
        std::memcpy(p->data + 1, body, PUNCH_REQUEST_BODY);
        p->systemAddress = from;
        p->local = true;
        deliver(p);
        break;
    }
    case DGRAM_PONG:
    case DGRAM_ADVERTISE:
    {
        // The 4 extra bytes are the echoed time in front of a pong's payload. A pong must hold at
        // least those, as getU32 reads them below.
        if (bodyLength > MAX_UNCONNECTED_PAYLOAD + 4 || (kind == DGRAM_PONG && bodyLength < 4))
        {
            complain(from,
                     [&] { return "malformed unconnected datagram from " + from.toString() + " dropped"; });
            break;
        }
        // Anyone can send these with any source address, and each one handed
        // out costs the application a packet: a pong that answers none of our
        // pings, or an advertisement from a system this peer does not hear,
        // is dropped here, at the cost of its read alone.
        if (kind == DGRAM_PONG ? !isAwaitedPong(from, getU32(body)) : !hearsUnconnectedFrom(from))
        {
            complain(
                from,
                [&] {
                    return std::string(kind == DGRAM_PONG ? "pong" : "advertisement") + " from " +
                           from.toString() + " answers nothing we sent; dropped";
                },
                LogLevel::DEBUG);
            refuseUnconnected(now());
            break;
        }
        if (kind == DGRAM_ADVERTISE && !admitHeard(from, PongLimiter::Heard::ADVERTISEMENT))
            break;
        Packet* p = new Packet(static_cast<uint32_t>(1 + bodyLength));
        p->data[0] = kind == DGRAM_PONG ? ID_NOTICE_PONG : ID_NOTICE_ADVERTISE;
        if (bodyLength)
            std::memcpy(p->data + 1, body, bodyLength);
        p->systemAddress = from;
        deliver(p);
        break;
    }
    default:
        complain(from, [&] { return "unknown unconnected datagram from " + from.toString() + " dropped"; });
        refuseUnconnected(now());
    }
    return 1;
}

void Peer::Impl::refuseUnconnected(uint32_t t)
{
    pongs_.refuse(t);
    updateFilter(t);
}

bool Peer::Impl::admitHeard(const SystemAddress& from, PongLimiter::Heard kind)
{
    // Only a peer that hears a few systems has anyone to bound: a master
    // server hears everyone, and its own floods are refusals already.
    if (!only_from_advertised_)
        return true;
    const uint32_t t = now();
    // A refusal is already counted inside pongs_, so only the filter is left to update; calling
    // refuseUnconnected here would count it twice.
    if (pongs_.admitHeard(kind, addressKey(from), t))
        return true;
    complain(
        from,
        [&] {
            return std::string(kind == PongLimiter::Heard::ADVERTISEMENT ? "unasked advertisements"
                                                                         : "punch-through requests") +
                   " from " + from.toString() + " beyond " + std::to_string(PongLimiter::HEARD_IN_TOTAL) +
                   " a second dropped";
        },
        LogLevel::DEBUG);
    updateFilter(t);
    return false;
}

// Announces that count advertisements are wanted from one system. If the filter was attached when
// the advertisement bound was used up, it drops them in the kernel, so it is rebuilt now that
// pongs_ awaits answers.
void Peer::Impl::expectAdvertisements(const SystemAddress& from, unsigned count)
{
    const uint32_t t = now();
    pongs_.expectAnswers(addressKey(from), count, t);
    // A flooded socket may drop everything the systems heard send.
    if (unanswered_filtered_ && filterOutdated(t))
        attachUnansweredFilter();
}

// Tightens or refreshes the filter while the interval is flooded, and does nothing otherwise. It
// never detaches: that takes filterUnanswered(false).
void Peer::Impl::updateFilter(uint32_t t)
{
    if (!pongs_.flooded(t))
        return;
    if (!unanswered_filtered_)
        filterUnanswered(true);
    else if (filterOutdated(t))
        attachUnansweredFilter();
}

// Compares the three flags stored at the last attach with what pongs_ says now, so that the filter
// is replaced only when its program would differ. Changes to the awaited pings and advertised
// targets are not seen here; awaitPong and noteAdvertised re-attach for those themselves.
bool Peer::Impl::filterOutdated(uint32_t t) const
{
    return filter_drops_pings_ != pongs_.pingsFlooded(t) ||
           filter_drops_advertisements_ != pongs_.heardExhausted(PongLimiter::Heard::ADVERTISEMENT, t) ||
           filter_drops_punch_requests_ != pongs_.heardExhausted(PongLimiter::Heard::PUNCH_REQUEST, t);
}

// Entries are in order of sending, so expired ones are at the front, and the oldest also makes way
// when the list is full. A size of 1 after the push means the list was empty before, the state in
// which an attached filter drops all pongs.
void Peer::Impl::awaitPong(uint32_t t, uint16_t port)
{
    while (!awaited_pings_.empty() && (awaited_pings_.size() >= MAX_AWAITED_PINGS ||
                                       uint32_t(t - awaited_pings_.front().sentAt) >= PONG_WAIT_MS))
        awaited_pings_.pop_front();
    awaited_pings_.push_back({t, port});
    // The socket's filter may drop every pong.
    if (unanswered_filtered_ && awaited_pings_.size() == 1)
        attachUnansweredFilter();
}

bool Peer::Impl::isAwaitedPong(const SystemAddress& from, uint32_t t)
{
    // Matched by the time it echoes and the port pinged, not by the source
    // address: every system on the network answers a broadcast ping.
    const uint32_t n = now();
    // A match stays in the list, so that one broadcast ping can take pongs from many systems until
    // its wait is over.
    for (const AwaitedPing& ping : awaited_pings_)
        if (ping.sentAt == t && ping.port == from.port && uint32_t(n - t) < PONG_WAIT_MS)
            return true;
    return false;
}

void Peer::Impl::noteAdvertised(const SystemAddress& target)
{
    // A repeated target moves to the back, which makes the front the one advertised to longest ago
    // and the one to evict when the list is full. The filter holds these addresses as a set, so a
    // mere reordering needs no new one.
    const uint64_t key = addressKey(target);
    const bool known = std::find(advertised_to_.begin(), advertised_to_.end(), key) != advertised_to_.end();
    advertised_to_.erase(std::remove(advertised_to_.begin(), advertised_to_.end(), key),
                         advertised_to_.end());
    if (advertised_to_.size() >= MAX_ADVERTISED_TARGETS)
        advertised_to_.erase(advertised_to_.begin());
    advertised_to_.push_back(key);
    if (unanswered_filtered_ && only_from_advertised_ && !known)
        attachUnansweredFilter();
}

bool Peer::Impl::hearsUnconnectedFrom(const SystemAddress& from) const
{
    return !only_from_advertised_ ||
           std::find(advertised_to_.begin(), advertised_to_.end(), addressKey(from)) != advertised_to_.end();
}

void Peer::Impl::noteUnreadable(uint32_t t)
{
    // Limits the log lines under a stream of such datagrams; summarizeUnreadable reports how many
    // went unlogged.
    if (!unreadable_.admit(t))
        return;
    // ENet reads at most its largest datagram and names no sender for one
    // that was longer.
    log(LogLevel::WARNING, "a datagram could not be read (longer than " +
                               std::to_string(ENET_PROTOCOL_MAXIMUM_MTU) +
                               " bytes, or a socket error); dropped");
}

void Peer::Impl::summarizeUnreadable(uint64_t unlogged, uint32_t elapsedMs)
{
    log(LogLevel::WARNING, std::to_string(unlogged) + " more datagrams could not be read in the last " +
                               std::to_string(elapsedMs / 1000) + " s");
}

// The first 4 bytes of the ping go back unchanged, since the sender matches pongs by them (see
// isAwaitedPong). body must hold at least 4 bytes; onDatagram has checked for 5.
void Peer::Impl::answerPing(const SystemAddress& from, const uint8_t* body)
{
    std::vector<uint8_t> pong(4 + ping_response_.size());
    std::memcpy(pong.data(), body, 4);
    if (!ping_response_.empty())
        std::memcpy(pong.data() + 4, ping_response_.data(), ping_response_.size());
    sendDatagram(from, DGRAM_PONG, pong.data(), pong.size());
}

void Peer::Impl::filterUnanswered(bool on)
{
    if (!host_ || on == unanswered_filtered_ || unanswered_filter_unavailable_)
        return;
    // Set before attaching, because attachUnansweredFilter clears it again if the system takes no
    // filter. From then on unanswered_filter_unavailable_ stops further attempts.
    unanswered_filtered_ = on;
#ifdef __linux__
    if (!on)
    {
        // The system takes no option shorter than an int, this one too.
        const int none = 0;
        if (setsockopt(host_->socket, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none) != 0)
            log(LogLevel::ERROR, "the socket's filter of pings cannot be removed: pings go unanswered");
        return;
    }
#endif
    attachUnansweredFilter();
}

// Builds a classic BPF program from the present state and attaches it; Linux replaces a filter the
// socket already has, so no detach is needed in between. The program passes whatever lacks the
// tag, then branches on the kind byte. A jump's two last numbers are how many instructions to skip
// when the test holds and when it fails.
void Peer::Impl::attachUnansweredFilter()
{
#ifdef __linux__
    // A UDP socket's filter reads the datagram from its UDP header on; the
    // IP header lies at SKF_NET_OFF. Loads read network byte order.
    constexpr uint32_t PAYLOAD = 8;
    constexpr uint32_t SOURCE_PORT = 0;
    constexpr uint32_t SOURCE_ADDRESS = uint32_t(SKF_NET_OFF) + 12;
    constexpr uint32_t TAG_HEAD = uint32_t(UNCONNECTED_TAG[0]) << 24 | uint32_t(UNCONNECTED_TAG[1]) << 16 |
                                  uint32_t(UNCONNECTED_TAG[2]) << 8 | uint32_t(UNCONNECTED_TAG[3]);
    constexpr uint32_t TAG_TAIL = uint32_t(UNCONNECTED_TAG[4]) << 8 | uint32_t(UNCONNECTED_TAG[5]);
    static_assert(sizeof UNCONNECTED_TAG == 6, "the filter reads the tag as a word and a half-word");
    constexpr uint32_t PASS = 0xFFFFFFFFu;
    constexpr uint32_t DROP = 0;
    const uint32_t t = now();
    filter_drops_pings_ = pongs_.pingsFlooded(t);
    filter_drops_advertisements_ = pongs_.heardExhausted(PongLimiter::Heard::ADVERTISEMENT, t);
    filter_drops_punch_requests_ = pongs_.heardExhausted(PongLimiter::Heard::PUNCH_REQUEST, t);
    const sock_filter drop = BPF_STMT(BPF_RET | BPF_K, DROP);
    // A load beyond the datagram's end would drop it: shorter ones pass
    // before any load. Every jump goes forward.
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, PAYLOAD + sizeof UNCONNECTED_TAG + 1, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, PASS), BPF_STMT(BPF_LD | BPF_W | BPF_ABS, PAYLOAD),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TAG_HEAD, 1, 0), BPF_STMT(BPF_RET | BPF_K, PASS),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, PAYLOAD + 4), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TAG_TAIL, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, PASS),
        // Unconnected: what we may act on passes; punch-throughs and unknown
        // kinds are dropped, and so are pongs while no ping of ours awaits
        // one. Pings pass, so that a browser is still answered, until they
        // flood too.
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, PAYLOAD + sizeof UNCONNECTED_TAG),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, DGRAM_PONG, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, awaited_pings_.empty() ? DROP : PASS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, DGRAM_PING, 0, 1),
        // To the pings' part at the end, or dropped; set below.
        BPF_STMT(BPF_RET | BPF_K, DROP),
        // Each of the two kinds the systems heard send on to their part
        // below, or dropped once past its bound.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, DGRAM_ADVERTISE, 0, 1),
        filter_drops_advertisements_ ? drop : sock_filter BPF_STMT(BPF_JMP | BPF_JA, 3),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, DGRAM_PUNCH_REQUEST, 0, 1),
        filter_drops_punch_requests_ ? drop : sock_filter BPF_STMT(BPF_JMP | BPF_JA, 1),
        BPF_STMT(BPF_RET | BPF_K, DROP),
        // Advertisements and punch-through requests from here on.
    };
    // Index of the placeholder DROP that a ping reaches. The list has 19 instructions here, so it
    // is 19 - 6 = 13; adding or removing one after the placeholder changes the 6, and the skips of
    // 3 and 1 that lead to the list's end.
    const size_t toPings = code.size() - 6;
    if (!only_from_advertised_)
        code.push_back(BPF_STMT(BPF_RET | BPF_K, PASS));
    else
    {
        // From the systems advertised to only.
        for (const uint64_t key : advertised_to_)
        {
            const SystemAddress a(uint32_t(key >> 16), uint16_t(key));
            code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, SOURCE_ADDRESS));
            // The load yields host byte order while binaryAddress is in network order, hence
            // ntohl. A wrong address skips the 3 instructions left of this system's block, a wrong
            // port skips 1, and both land on the next system's block or the final DROP.
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(a.binaryAddress), 0, 3));
            code.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, SOURCE_PORT));
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, a.port, 0, 1));
            code.push_back(BPF_STMT(BPF_RET | BPF_K, PASS));
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, DROP));
    }
    // The pings' part goes last because the number of systems before it varies. With everyone
    // heard the code has 20 instructions by now, so the jump at 13 skips 20 - 13 - 1 = 6 and lands
    // on 20. Pings pass from 8 + 6 + 1 + 5 = 20 bytes on, UDP header included. Once pings flood,
    // the placeholder DROP simply stays.
    if (!filter_drops_pings_)
    {
        // Pings long enough to be answered.
        code[toPings] = BPF_STMT(BPF_JMP | BPF_JA, uint32_t(code.size() - toPings - 1));
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, PAYLOAD + sizeof UNCONNECTED_TAG + 1 + 5, 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, PASS));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, DROP));
    }
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (setsockopt(host_->socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
    {
        unanswered_filter_unavailable_ = true;
        unanswered_filtered_ = false;
        log(LogLevel::WARNING, "the socket takes no filter: floods of pings are read and refused");
    }
#endif
}

// Cuts the link between an ENet peer and its connection from both sides, then removes every
// connection left without a peer. Pointers to the removed connection must not be used afterwards.
void Peer::Impl::forget(ENetPeer* peer)
{
    if (peer->data)
        static_cast<Connection*>(peer->data)->enet = nullptr;
    peer->data = nullptr;
    removeIf([](const Connection& c) { return c.enet == nullptr; });
}

unsigned Peer::Impl::activeCount() const
{
    unsigned n = 0;
    for (auto& c : connections_)
        n += c->state != Connection::State::CLOSING;
    return n;
}

// Connections that others opened to this peer and that are not closing; onDatagram holds this
// against max_incoming_.
unsigned Peer::Impl::incomingCount() const
{
    unsigned n = 0;
    for (auto& c : connections_)
        n += !c->outgoing && c->state != Connection::State::CLOSING;
    return n;
}

void Peer::Impl::collectResends()
{
    for (auto& c : connections_)
    {
        if (!c->enet)
            continue;
        // packetsLost grows within an interval and then restarts, so only the growth is added: 5
        // seen and 8 now add 3, while 8 seen and 2 now add 2.
        const uint32_t lost = c->enet->packetsLost;
        // Below what was read: ENet started a new interval since.
        c->stats.reliableResends += lost >= c->enetLostSeen ? lost - c->enetLostSeen : lost;
        c->enetLostSeen = lost;
    }
}

void Peer::Impl::flush()
{
    enet_host_flush(host_);
    unsent_ = false;
    collectResends();
}

// Moves the host's counters into the peer's 64-bit totals and zeroes them, so no byte is counted
// twice. The widening comes before the multiplication: 600,000,000 bytes are 4.8 billion bits, too
// many for 32 bits.
void Peer::Impl::collectHostTotals()
{
    if (!host_)
        return;
    // ENet's counters are 32 bits and meant to be reset by their user.
    wire_bits_sent_ += uint64_t(host_->totalSentData) * 8;
    wire_bits_received_ += uint64_t(host_->totalReceivedData) * 8;
    datagrams_sent_ += host_->totalSentPackets;
    datagrams_received_ += host_->totalReceivedPackets;
    host_->totalSentData = host_->totalReceivedData = 0;
    host_->totalSentPackets = host_->totalReceivedPackets = 0;
}

// False means there is no host or the name did not resolve. True does not promise that the
// datagram left, as sendDatagram only logs a failed send.
bool Peer::Impl::sendUnconnected(const std::string& hostName, uint16_t port, UnconnectedKind kind,
                                 const uint8_t* body, size_t length)
{
    if (!host_)
    {
        log(LogLevel::ERROR, "unconnected send on a peer that is not active");
        return false;
    }
    SystemAddress target;
    if (!target.resolve(hostName, port))
    {
        log(LogLevel::ERROR, "cannot resolve host " + hostName);
        return false;
    }
    sendDatagram(target, kind, body, length);
    return true;
}

} // namespace udpeer
