#include "udpeer/PeerImpl.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <enet/time.h>

namespace udpeer
{

bool Peer::Impl::startup(uint16_t maxConnections, uint16_t port, const std::string& bindAddress)
{
    if (host_)
    {
        log(LogLevel::ERROR, "startup called on a peer that is already active");
        return false;
    }
    if (maxConnections == 0)
    {
        log(LogLevel::ERROR, "startup needs at least one connection");
        return false;
    }
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = port;
    if (!bindAddress.empty())
    {
        SystemAddress a;
        if (!a.setBinaryAddress(bindAddress))
        {
            log(LogLevel::ERROR, "startup: invalid bind address " + bindAddress);
            return false;
        }
        address.host = a.binaryAddress;
    }
    // One slot beyond the limit, so that a system over the limit still
    // connects far enough to be told that we are full.
    const size_t refusalPeers = max_incoming_ > 0 ? REFUSAL_PEERS : 0;
    host_ = enet_host_create(
        &address, std::min<size_t>(size_t(maxConnections) + 1 + refusalPeers, ENET_PROTOCOL_MAXIMUM_PEER_ID),
        ENET_CHANNELS, 0, 0);
    if (!host_)
    {
        log(LogLevel::ERROR, "could not open a UDP socket on port " + std::to_string(port));
        return false;
    }
    max_connections_ = maxConnections;
    enet_peers_ = host_->peerCount;
    host_->peerCount = 1;
    host_->intercept = &Impl::intercept;
    host_->mtu = mtu_;
    host_->maximumPacketSize = max_message_bytes_;
    host_->maximumWaitingData = max_waiting_bytes_;
    // A peer that others connect to gets a deep socket buffer (as deep as
    // the system allows), so that a burst of datagrams between two pumps
    // waits there instead of being dropped, real systems' among them; so
    // does one that hears only the systems it asks, whose answer may be a
    // burst (a server list is a datagram per server).
    if (max_incoming_ > 0 || only_from_advertised_)
        enet_socket_set_option(host_->socket, ENET_SOCKOPT_RCVBUF, int(INCOMING_RECEIVE_BUFFER_BYTES));
    applyAddressLimit();
    enet_socket_set_option(host_->socket, ENET_SOCKOPT_BROADCAST, 1);
    applyBandwidth();
    return true;
}

void Peer::Impl::stop(uint32_t blockMs)
{
    if (!host_)
        return;
    for (auto& c : connections_)
    {
        if (c->state == Connection::State::CLOSING)
            continue;
        if (c->state == Connection::State::CONNECTING)
        {
            c->enet->data = nullptr;
            enet_peer_reset(c->enet);
            c->enet = nullptr;
        }
        else
        {
            enet_peer_disconnect_later(c->enet, REASON_CLOSED);
        }
        c->state = Connection::State::CLOSING;
    }
    removeIf([](const Connection& c) { return c.enet == nullptr; });
    // ENet runs on real time, so this wait does too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(blockMs);
    while (!connections_.empty())
    {
        ENetEvent event;
        tlPumping = this;
        const int r = enet_host_service(host_, &event, 5);
        tlPumping = nullptr;
        if (r > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT)
            forget(event.peer);
        else if (r > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        else if (r > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            enet_peer_reset(event.peer);
        if (r < 0 || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    enet_host_flush(host_);
    forEachPlugin([this](Plugin* p) {
        p->onShutdown(owner_);
        return true;
    });
    clearConnections();
    // ENet resets (and frees what is queued on) the peers it walks.
    host_->peerCount = enet_peers_;
    enet_host_destroy(host_);
    host_ = nullptr;
    unanswered_filtered_ = false;
    pumped_this_round_ = false;
    // Nothing of a closed session may turn up after a later startup.
    for (Packet* p : queue_)
        delete p;
    queue_.clear();
    for (auto& d : delayed_)
        delete d.packet;
    delayed_.clear();
}

bool Peer::Impl::connect(const std::string& hostName, uint16_t port)
{
    if (!host_)
    {
        log(LogLevel::ERROR, "connect called on a peer that is not active");
        return false;
    }
    SystemAddress target;
    if (!target.resolve(hostName, port))
    {
        log(LogLevel::ERROR, "connect: cannot resolve host " + hostName);
        return false;
    }
    if (Connection* existing = find(target))
    {
        if (existing->state != Connection::State::CLOSING)
        {
            deliver(makeNotice(ID_NOTICE_ALREADY_CONNECTED, target));
            return true;
        }
    }
    if (activeCount() >= max_connections_)
    {
        log(LogLevel::WARNING, "connect to " + target.toString() + ": no free connection slot");
        return false;
    }
    ENetAddress a = toEnetAddress(target);
    noteContacted(target);
    widenPeerWindow();
    ENetPeer* peer = enet_host_connect(host_, &a, ENET_CHANNELS, CONNECT_MAGIC);
    if (!peer)
    {
        log(LogLevel::WARNING, "connect to " + target.toString() + ": ENet has no free peer");
        return false;
    }
    enet_peer_timeout(peer, 0, connect_timeout_ms_, connect_timeout_ms_);
    auto c = std::make_unique<Connection>();
    c->enet = peer;
    c->address = target;
    c->outgoing = true;
    c->state = Connection::State::CONNECTING;
    c->stateSince = now();
    peer->data = c.get();
    addConnection(std::move(c));
    flush();
    return true;
}

void Peer::Impl::closeConnection(const SystemAddress& address, bool notify, DisconnectReason reason)
{
    Connection* c = find(address);
    if (!c || c->state == Connection::State::CLOSING)
        return;
    forEachPlugin([&](Plugin* p) {
        p->onCloseConnection(owner_, address);
        return true;
    });
    c = find(address); // a plug-in may have closed it already
    if (!c || c->state == Connection::State::CLOSING)
        return;
    if (notify && c->state != Connection::State::CONNECTING)
    {
        enet_peer_disconnect_later(c->enet, reason);
        c->state = Connection::State::CLOSING;
        flush();
    }
    else
    {
        c->enet->data = nullptr;
        enet_peer_reset(c->enet);
        c->enet = nullptr;
        removeIf([](const Connection& x) { return x.enet == nullptr; });
    }
}

bool Peer::Impl::isConnected(const SystemAddress& address, bool inProgress, bool disconnecting) const
{
    const Connection* c = findConst(address);
    if (!c)
        return false;
    switch (c->state)
    {
    case Connection::State::ESTABLISHED:
        return true;
    case Connection::State::CLOSING:
        return disconnecting;
    default:
        return inProgress;
    }
}

std::vector<SystemAddress> Peer::Impl::connectionList() const
{
    std::vector<const Connection*> up;
    for (auto& c : connections_)
        if (c->state == Connection::State::ESTABLISHED)
            up.push_back(c.get());
    std::sort(up.begin(), up.end(),
              [](const Connection* a, const Connection* b) { return a->order < b->order; });
    std::vector<SystemAddress> out;
    for (const Connection* c : up)
        out.push_back(c->address);
    return out;
}

void Peer::Impl::onConnectionEvent(ENetEvent& event)
{
    if (event.type == ENET_EVENT_TYPE_CONNECT)
        onConnect(event.peer, event.data);
    else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
        onDisconnect(event.peer, event.data);
}

void Peer::Impl::onConnect(ENetPeer* peer, enet_uint32 data)
{
    Connection* c = static_cast<Connection*>(peer->data);
    if (c && c->outgoing)
    {
        if (c->state != Connection::State::CONNECTING)
            return;
        configureEnetPeer(peer);
        sendHello(*c);
        return;
    }
    const SystemAddress from = toSystemAddress(peer->address);
    if (data != CONNECT_MAGIC)
    {
        complain(from,
                 [&] { return "refused a connection from " + from.toString() + ": not this protocol"; });
        enet_peer_disconnect_now(peer, REASON_PROTOCOL);
        return;
    }
    auto conn = std::make_unique<Connection>();
    conn->enet = peer;
    conn->address = from;
    conn->outgoing = false;
    conn->stateSince = now();
    peer->data = conn.get();
    configureEnetPeer(peer);
    const bool full = incomingCount() >= max_incoming_ || activeCount() >= max_connections_;
    if (full || (max_per_address_ && incomingFrom(from.binaryAddress) >= max_per_address_))
    {
        complain(
            from,
            [&] {
                return "refused " + from.toString() +
                       (full ? ": no free incoming connections" : ": too many connections from its address");
            },
            LogLevel::DEBUG);
        conn->state = Connection::State::CLOSING;
        // A refused system gets a short wait for its acknowledgement, so
        // that one which never sends it cannot hold the ENet peer long.
        enet_peer_timeout(peer, 0, REFUSAL_TIMEOUT_MS, REFUSAL_TIMEOUT_MS);
        enet_peer_disconnect(peer, REASON_FULL);
        unsent_ = true;
    }
    else
    {
        conn->state = Connection::State::AWAITING_HELLO;
    }
    addConnection(std::move(conn));
}

void Peer::Impl::configureEnetPeer(ENetPeer* peer)
{
    enet_peer_timeout(peer, 0, drop_timeout_ms_, drop_timeout_ms_);
    // ENet's throttle slows a connection down (dropping unreliable packets
    // before they are sent) whenever a round trip takes longer than the last
    // one plus twice the variance, which a loaded machine's scheduling alone
    // causes: game state would be lost without a trace on a loss-free link.
    // Without deceleration it stays at full rate; the host's bandwidth limit
    // (the simulator's cap) still lowers it.
    peer->packetThrottleDeceleration = 0;
}

unsigned Peer::Impl::incomingFrom(uint32_t binaryAddress) const
{
    unsigned n = 0;
    for (auto& c : connections_)
        n += !c->outgoing && c->state != Connection::State::CLOSING &&
             c->address.binaryAddress == binaryAddress;
    return n;
}

void Peer::Impl::onDisconnect(ENetPeer* peer, enet_uint32 reason)
{
    Connection* c = static_cast<Connection*>(peer->data);
    if (!c)
        return;
    const SystemAddress address = c->address;
    const Connection::State state = c->state;
    const bool outgoing = c->outgoing;
    std::deque<Packet*> early;
    early.swap(c->early);
    forget(peer);
    for (Packet* p : early)
        delete p;
    if (state == Connection::State::CLOSING || state == Connection::State::AWAITING_HELLO)
        return;
    uint8_t id;
    if (state == Connection::State::ESTABLISHED)
    {
        if (reason == REASON_NONE)
            id = ID_NOTICE_CONNECTION_LOST;
        else if (reason == REASON_FULL && outgoing)
            id = ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS;
        else
            id = ID_NOTICE_DISCONNECTION;
    }
    else if (!outgoing)
    {
        return;
    }
    else if (reason == REASON_FULL)
    {
        id = ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS;
    }
    else if (reason == REASON_KEY_MISMATCH)
    {
        log(LogLevel::WARNING, address.toString() + " holds no secured key; refusing it");
        id = ID_NOTICE_KEY_MISMATCH;
    }
    else
    {
        if (reason == REASON_SECURITY_REQUIRED)
            log(LogLevel::WARNING, address.toString() + " accepts secured connections only");
        id = ID_NOTICE_CONNECTION_ATTEMPT_FAILED;
    }
    deliver(makeNotice(id, address));
}

bool Peer::Impl::onReceiveChecked(Connection* c, uint8_t channel, ENetPacket* packet)
{
    if (!c || c->state == Connection::State::CLOSING)
        return false;
    if (c->crypto)
    {
        std::vector<uint8_t> plain;
        if (!c->crypto->open(channel, packet->data, packet->dataLength, plain))
        {
            onTampered(*c);
            return false;
        }
        if (channel == INTERNAL_CHANNEL)
            onInternal(*c, plain.data(), plain.size());
        else
            onUserData(*c, plain.data(), plain.size(), packet->dataLength, nullptr, &plain);
        return false;
    }
    if (channel == INTERNAL_CHANNEL)
    {
        onInternal(*c, packet->data, packet->dataLength);
        return false;
    }
    return onUserData(*c, packet->data, packet->dataLength, packet->dataLength, packet, nullptr);
}

void Peer::Impl::onTampered(Connection& c)
{
    if (c.state == Connection::State::AWAITING_WELCOME)
    {
        // The welcome is the first message sealed with the keys derived
        // from the server's public key we hold: only the holder of the
        // matching secret can produce it.
        complain(c.address,
                 [&] { return "server " + c.address.toString() + " failed to prove the expected key"; });
        refuse(c, REASON_KEY_MISMATCH);
        deliver(makeNotice(ID_NOTICE_KEY_MISMATCH, c.address));
        return;
    }
    ++c.stats.modifiedPacketsDropped;
    complain(c.address, [&] { return "tampered packet from " + c.address.toString() + " dropped"; });
    if (c.state == Connection::State::ESTABLISHED)
        deliver(makeNotice(ID_NOTICE_MODIFIED_PACKET, c.address));
}

void Peer::Impl::onInternal(Connection& c, const uint8_t* d, size_t n)
{
    if (n < 1)
        return;
    switch (d[0])
    {
    case MSG_HELLO:
        onHello(c, d, n);
        break;
    case MSG_WELCOME:
        onWelcome(c, d, n);
        break;
    case MSG_CONFIRM:
        if (!c.outgoing && c.state == Connection::State::AWAITING_CONFIRM)
        {
            establish(c, now());
            deliver(makeNotice(ID_NOTICE_NEW_INCOMING_CONNECTION, c.address));
            releaseEarly(c);
        }
        else
        {
            complain(c.address, [&] { return "unexpected confirmation from " + c.address.toString(); });
        }
        break;
    case MSG_TIME_REQUEST:
        if (n >= 5 && c.state == Connection::State::ESTABLISHED)
        {
            uint8_t reply[9];
            reply[0] = MSG_TIME_REPLY;
            std::memcpy(reply + 1, d + 1, 4);
            putU32(reply + 5, now());
            sendRaw(c, INTERNAL_CHANNEL, ENET_PACKET_FLAG_UNSEQUENCED, reply, sizeof reply, false);
        }
        break;
    case MSG_TIME_REPLY:
        if (n >= 9 && c.state == Connection::State::ESTABLISHED)
            takeTimeSample(c, getU32(d + 1), getU32(d + 5));
        break;
    default:
        complain(c.address, [&] {
            return "unknown control message " + std::to_string(d[0]) + " from " + c.address.toString();
        });
    }
}

void Peer::Impl::sendHello(Connection& c)
{
    uint8_t hello[1 + 1 + 4 + crypto_kx_PUBLICKEYBYTES];
    size_t n = 6;
    hello[0] = MSG_HELLO;
    hello[1] = 0;
    putU32(hello + 2, now());
    if (have_server_key_)
    {
        uint8_t pk[crypto_kx_PUBLICKEYBYTES], sk[crypto_kx_SECRETKEYBYTES];
        uint8_t rx[crypto_kx_SESSIONKEYBYTES], tx[crypto_kx_SESSIONKEYBYTES];
        crypto_kx_keypair(pk, sk);
        const bool ok = crypto_kx_client_session_keys(rx, tx, pk, sk, server_public_) == 0;
        sodium_memzero(sk, sizeof sk);
        if (!ok)
        {
            log(LogLevel::ERROR, "the server key for " + c.address.toString() + " is unusable");
            refuse(c, REASON_KEY_MISMATCH);
            deliver(makeNotice(ID_NOTICE_KEY_MISMATCH, c.address));
            return;
        }
        hello[1] = HELLO_FLAG_SECURED;
        std::memcpy(hello + 6, pk, sizeof pk);
        n += sizeof pk;
        // The hello itself goes out in clear; everything after is sealed.
        sendRaw(c, INTERNAL_CHANNEL, ENET_PACKET_FLAG_RELIABLE, hello, n, false);
        c.crypto = std::make_unique<SessionCrypto>(rx, tx);
        sodium_memzero(rx, sizeof rx);
        sodium_memzero(tx, sizeof tx);
    }
    else
    {
        sendRaw(c, INTERNAL_CHANNEL, ENET_PACKET_FLAG_RELIABLE, hello, n, false);
    }
    c.state = Connection::State::AWAITING_WELCOME;
    c.stateSince = now();
}

void Peer::Impl::onHello(Connection& c, const uint8_t* d, size_t n)
{
    if (c.outgoing || c.state != Connection::State::AWAITING_HELLO)
    {
        complain(c.address, [&] { return "unexpected hello from " + c.address.toString(); });
        return;
    }
    if (n < 6)
    {
        complain(c.address, [&] { return "short hello from " + c.address.toString() + "; closing"; });
        refuse(c, REASON_PROTOCOL);
        return;
    }
    const bool secured = d[1] & HELLO_FLAG_SECURED;
    const uint32_t clientTime = getU32(d + 2);
    if (have_secret_ && !secured)
    {
        complain(c.address, [&] { return "refused unsecured connection from " + c.address.toString(); });
        refuse(c, REASON_SECURITY_REQUIRED);
        return;
    }
    if (secured)
    {
        if (!have_secret_)
        {
            complain(c.address, [&] {
                return "refused secured connection from " + c.address.toString() + ": this peer holds no key";
            });
            refuse(c, REASON_KEY_MISMATCH);
            return;
        }
        if (n < 6 + crypto_kx_PUBLICKEYBYTES)
        {
            complain(c.address,
                     [&] { return "short secured hello from " + c.address.toString() + "; closing"; });
            refuse(c, REASON_PROTOCOL);
            return;
        }
        uint8_t rx[crypto_kx_SESSIONKEYBYTES], tx[crypto_kx_SESSIONKEYBYTES];
        if (crypto_kx_server_session_keys(rx, tx, own_public_, secret_, d + 6) != 0)
        {
            complain(c.address, [&] { return "unusable key from " + c.address.toString() + "; closing"; });
            refuse(c, REASON_PROTOCOL);
            return;
        }
        c.crypto = std::make_unique<SessionCrypto>(rx, tx);
        sodium_memzero(rx, sizeof rx);
        sodium_memzero(tx, sizeof tx);
    }
    const uint32_t t = now();
    // Until our own measurement returns, the hello's time (off by the
    // one-way delay) is the best guess of the client's clock.
    c.clockOffset = clientTime - t;
    c.haveOffset = true;
    uint8_t welcome[15];
    welcome[0] = MSG_WELCOME;
    putU32(welcome + 1, clientTime);
    putU32(welcome + 5, t);
    std::memcpy(welcome + 9, &c.address.binaryAddress, 4);
    putU16(welcome + 13, c.address.port);
    sendRaw(c, INTERNAL_CHANNEL, ENET_PACKET_FLAG_RELIABLE, welcome, sizeof welcome, false);
    if (c.crypto)
    {
        // Only the client can tell whether we hold the key it expects:
        // announce it when it confirms.
        c.state = Connection::State::AWAITING_CONFIRM;
        c.stateSince = t;
        return;
    }
    establish(c, t);
    deliver(makeNotice(ID_NOTICE_NEW_INCOMING_CONNECTION, c.address));
}

void Peer::Impl::releaseEarly(Connection& c)
{
    std::deque<Packet*> early;
    early.swap(c.early);
    c.earlyBytes = 0;
    for (Packet* p : early)
        deliver(p);
}

void Peer::Impl::onWelcome(Connection& c, const uint8_t* d, size_t n)
{
    if (!c.outgoing || c.state != Connection::State::AWAITING_WELCOME)
    {
        complain(c.address, [&] { return "unexpected welcome from " + c.address.toString(); });
        return;
    }
    if (n < 15)
    {
        complain(c.address, [&] { return "short welcome from " + c.address.toString() + "; closing"; });
        refuse(c, REASON_PROTOCOL);
        deliver(makeNotice(ID_NOTICE_CONNECTION_ATTEMPT_FAILED, c.address));
        return;
    }
    const uint32_t t = now();
    takeTimeSample(c, getU32(d + 1), getU32(d + 5));
    std::memcpy(&c.external.binaryAddress, d + 9, 4);
    c.external.port = getU16(d + 13);
    if (c.crypto)
    {
        const uint8_t confirm = MSG_CONFIRM;
        sendRaw(c, INTERNAL_CHANNEL, ENET_PACKET_FLAG_RELIABLE, &confirm, 1, false);
    }
    establish(c, t);
    deliver(makeNotice(ID_NOTICE_CONNECTION_ACCEPTED, c.address));
    releaseEarly(c);
}

void Peer::Impl::establish(Connection& c, uint32_t t)
{
    c.state = Connection::State::ESTABLISHED;
    c.stateSince = t;
    c.establishedAt = t;
    c.order = ++establish_counter_;
    requestTime(c, t);
}

void Peer::Impl::refuse(Connection& c, DisconnectReason reason)
{
    c.state = Connection::State::CLOSING;
    enet_peer_disconnect_later(c.enet, reason);
    unsent_ = true;
}

void Peer::Impl::requestTime(Connection& c, uint32_t t)
{
    uint8_t request[5];
    request[0] = MSG_TIME_REQUEST;
    putU32(request + 1, t);
    c.lastTimeRequest = t;
    sendRaw(c, INTERNAL_CHANNEL, ENET_PACKET_FLAG_UNSEQUENCED, request, sizeof request, false);
}

void Peer::Impl::takeTimeSample(Connection& c, uint32_t sentAt, uint32_t remoteTime)
{
    const uint32_t t = now();
    const uint32_t roundTrip = t - sentAt;
    if (roundTrip > 60000)
        return; // not an answer to anything we sent recently
    if (c.bestRoundTrip != UINT32_MAX && roundTrip > c.bestRoundTrip &&
        uint32_t(t - c.lastOffsetSample) < TIME_SYNC_REFRESH_MS)
        return;
    c.bestRoundTrip = roundTrip;
    c.lastOffsetSample = t;
    // The remote clock read remoteTime about half a round trip ago.
    c.clockOffset = remoteTime + roundTrip / 2 - t;
    c.haveOffset = true;
}

void Peer::Impl::syncClocks(uint32_t t)
{
    if (!occasional_ping_)
        return;
    for (auto& c : connections_)
        if (c->state == Connection::State::ESTABLISHED &&
            uint32_t(t - c->lastTimeRequest) >= TIME_SYNC_INTERVAL_MS)
            requestTime(*c, t);
}

void Peer::Impl::checkHandshakes(uint32_t t)
{
    for (auto& c : connections_)
    {
        const bool incoming =
            c->state == Connection::State::AWAITING_HELLO || c->state == Connection::State::AWAITING_CONFIRM;
        const bool waiting = incoming || c->state == Connection::State::AWAITING_WELCOME;
        if (!waiting ||
            uint32_t(t - c->stateSince) < (incoming ? handshake_timeout_ms_ : connect_timeout_ms_))
            continue;
        const SystemAddress address = c->address;
        complain(address, [&] { return "connection set-up with " + address.toString() + " timed out"; });
        const bool notify = c->state == Connection::State::AWAITING_WELCOME;
        refuse(*c, REASON_PROTOCOL);
        if (notify)
            deliver(makeNotice(ID_NOTICE_CONNECTION_ATTEMPT_FAILED, c->address));
    }
}

bool Peer::Impl::isSettingUp(const ENetPeer& peer, uint32_t t) const
{
    switch (peer.state)
    {
    case ENET_PEER_STATE_CONNECTING:
    case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
    case ENET_PEER_STATE_CONNECTION_PENDING:
    case ENET_PEER_STATE_CONNECTION_SUCCEEDED:
        return true;
    case ENET_PEER_STATE_CONNECTED:
        break;
    default:
        return false;
    }
    const Connection* c = static_cast<const Connection*>(peer.data);
    if (!c || c->state == Connection::State::CLOSING)
        return false;
    if (c->state != Connection::State::ESTABLISHED)
        return true;
    // An application's own handshake follows the set-up, in two steps that
    // may take a time-out each: its messages keep the set-up's pace.
    return uint32_t(t - c->establishedAt) < 2 * (c->outgoing ? connect_timeout_ms_ : handshake_timeout_ms_);
}

void Peer::Impl::paceSetUpResends(uint32_t t)
{
    for (size_t i = 0; i < host_->peerCount; ++i)
    {
        ENetPeer& peer = host_->peers[i];
        if (enet_list_empty(&peer.sentReliableCommands) || !isSettingUp(peer, t))
            continue;
        for (ENetListIterator it = enet_list_begin(&peer.sentReliableCommands);
             it != enet_list_end(&peer.sentReliableCommands); it = enet_list_next(it))
        {
            ENetOutgoingCommand& command = *reinterpret_cast<ENetOutgoingCommand*>(it);
            command.roundTripTimeout = std::min<enet_uint32>(command.roundTripTimeout, SETUP_RESEND_MS);
            // ENet looks at a peer's sent messages only from its next
            // time-out on, which it set from the wait before this one: from
            // the first round trip's estimate (three times that round trip,
            // about 2 s over a long link) when the first message went out,
            // from twice this pace after a resend.
            const enet_uint32 due = command.sentTime + command.roundTripTimeout;
            if (ENET_TIME_LESS(due, peer.nextTimeout))
                peer.nextTimeout = due;
        }
    }
}

namespace
{
// What a peer's time-outs are while held off: no age reaches it.
constexpr enet_uint32 HELD_OFF_TIMEOUT = 0xFFFFFFFFu;
} // namespace

// ENet checks its time-outs before it reads the socket. After this process
// stood still for long (a level load: both ends of a hosted game live in the
// same loop), the answers that would keep a connection are waiting unread,
// and ENet would drop a connection that lost nothing. The services of the
// pump after such a stall read first: their time-outs are held off. A stall
// counts from half the shorter time-out, so a process that pumps at any
// usable rate still notices a system that went silent, at its next pump.
bool Peer::Impl::holdOffTimeoutsAfterStall()
{
    const enet_uint32 t = enet_time_get();
    const enet_uint32 stall = std::min(connect_timeout_ms_, drop_timeout_ms_) / 2;
    if (last_pump_time_ == 0 || enet_uint32(t - last_pump_time_) < stall)
        return false;
    held_timeouts_.assign(host_->peerCount, {0, 0});
    for (size_t i = 0; i < host_->peerCount; ++i)
    {
        ENetPeer& peer = host_->peers[i];
        held_timeouts_[i] = {peer.timeoutMinimum, peer.timeoutMaximum};
        peer.timeoutMinimum = peer.timeoutMaximum = HELD_OFF_TIMEOUT;
    }
    return true;
}

void Peer::Impl::restoreTimeouts()
{
    // A peer set up meanwhile has its own time-outs already.
    for (size_t i = 0; i < std::min<size_t>(host_->peerCount, held_timeouts_.size()); ++i)
    {
        ENetPeer& peer = host_->peers[i];
        if (peer.timeoutMinimum == HELD_OFF_TIMEOUT)
            peer.timeoutMinimum = held_timeouts_[i].first;
        if (peer.timeoutMaximum == HELD_OFF_TIMEOUT)
            peer.timeoutMaximum = held_timeouts_[i].second;
        // The held-off services noted the oldest unanswered message from
        // before the stall, and its answer may never count: an
        // acknowledgement gives the time of what it answers in 16 bits, and
        // ENet ignores one that reads as sent over half that range ago. The
        // silence counts from the stall's end, when what is unanswered has
        // just been sent again.
        peer.earliestTimeout = 0;
    }
    held_timeouts_.clear();
}

void Peer::Impl::idle(uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (!host_)
        {
            std::this_thread::sleep_for(left);
            return;
        }
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
        if (enet_socket_wait(host_->socket, &condition, static_cast<enet_uint32>(left.count())) < 0)
        {
            log(LogLevel::ERROR, "socket error while waiting for datagrams");
            std::this_thread::sleep_for(left);
            return;
        }
        // The caller's next frame is due at the deadline: a flood that
        // outruns the reads must not push it back by a whole budget.
        if (condition & ENET_SOCKET_WAIT_RECEIVE)
            pump(std::min<uint32_t>(receive_budget_ms_, static_cast<uint32_t>(left.count())));
    }
}

void Peer::Impl::pump(uint32_t budgetMs)
{
    if (!host_)
        return;
    // ENet runs on real time, and so does the budget: a flood must not take
    // the application's frame. It ends a pump only after a minimum of reads.
    const auto budgetEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    uint32_t reads = 0;
    const auto overBudget = [&] {
        return reads >= MIN_DATAGRAMS_PER_PUMP && std::chrono::steady_clock::now() >= budgetEnd;
    };
    if (unanswered_filtered_ && !pongs_.flooded(now()))
        filterUnanswered(false);
    paceSetUpResends(now());
    const bool held_off = holdOffTimeoutsAfterStall();
    ENetEvent event;
    // The last service ended in an error: ENet hands out what it queued
    // before it without reading the socket again.
    bool failed = false;
    for (;;)
    {
        unsent_ = false;
        const uint32_t datagramsBefore = host_->totalReceivedPackets;
        tlPumping = this;
        const int r = enet_host_service(host_, &event, 0);
        tlPumping = nullptr;
        reads += uint32_t(host_->totalReceivedPackets - datagramsBefore) + (r < 0 ? 1 : 0);
        if (r < 0)
        {
            // Most often a datagram longer than ENet reads, which anyone can
            // send: it is gone, and the datagrams behind it are read on.
            noteUnreadable(now());
            failed = true;
            if (overBudget())
            {
                // What the service read before the failure waits in ENet's
                // queue: handed out now, or the next pump would take it for
                // a sign of a dry socket and not read on.
                while (enet_host_check_events(host_, &event) > 0)
                    handleEvent(event);
                break;
            }
            continue;
        }
        const bool afterFailure = failed;
        failed = false;
        // A service reads up to ENet's 256 datagrams and stops early only
        // when the socket is dry. Datagrams that make no event (the ones
        // the intercept takes, a flood of them among them) end a service
        // without one: when it read its full share, the socket holds more,
        // and leaving it unread would let the kernel drop real systems'
        // datagrams with the flood's.
        const bool dry = uint32_t(host_->totalReceivedPackets - datagramsBefore) < ENET_DATAGRAMS_PER_SERVICE;
        const bool spent = overBudget();
        if (r == 0)
        {
            if (dry || spent)
                break;
            continue;
        }
        // Every event queued on the host comes without another read of
        // the socket. A message event is handed out only once the service
        // has read what the socket held, so after one from a service that
        // read less than its share the socket is dry; a connect or
        // disconnect event can end the service before it read, and so can
        // any event after a failed service, so the loop goes on.
        const bool readAll = event.type == ENET_EVENT_TYPE_RECEIVE && dry && !afterFailure;
        handleEvent(event);
        while (enet_host_check_events(host_, &event) > 0)
            handleEvent(event);
        if (readAll || spent)
            break;
    }
    if (held_off)
        restoreTimeouts();
    last_pump_time_ = enet_time_get();
    const uint32_t t = now();
    checkHandshakes(t);
    syncClocks(t);
    complaints_.flush(t);
    unreadable_.flush(t);
    releaseDelayed(t);
    // What the service sent is gone; what the events and the clocks queued
    // since leaves now.
    if (unsent_)
        enet_host_flush(host_);
    collectResends();
    collectHostTotals();
    narrowPeerWindow();
}

} // namespace udpeer
