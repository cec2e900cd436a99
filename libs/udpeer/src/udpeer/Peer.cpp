/*
 * Forwards the public calls of a UDP peer to its Impl, adding the argument checks, clamping and
 * small message bodies that need no knowledge of the connection machinery. Both sides work on the
 * same fields of impl_: the setters here store values that startup, the handshake and the pump
 * read later, so whether a change reaches a running peer depends on when its field is next read.
 * The ENet host pointer doubles as the active flag, set by startup and cleared by stop. Key
 * material goes in before startup and decides whether later handshakes are secured.
 */
#include "udpeer/PeerImpl.h"

#include <algorithm>

namespace udpeer
{

// ---------------------------------------------------------------------------

Peer::Peer() : impl_(std::make_unique<Impl>(this)) {}

// The order matters: stop() calls onShutdown on the plug-ins, so they must still be attached. With
// 0 ms it services the socket at most once before closing it.
Peer::~Peer()
{
    impl_->stop(0);
    impl_->detachAll();
    sodium_memzero(impl_->secret_, sizeof impl_->secret_);
}

bool Peer::startup(uint16_t maxConnections, uint16_t port, const std::string& bindAddress)
{
    return impl_->startup(maxConnections, port, bindAddress);
}
bool Peer::isActive() const { return impl_->host_ != nullptr; }
bool Peer::isQuiet() const
{
    // connections_ also holds the ones being set up or closed, so a peer still saying goodbye is
    // not quiet.
    return impl_->connections_.empty() && impl_->queue_.empty() && impl_->delayed_.empty() && !impl_->unsent_;
}
int Peer::getSocketDescriptor() const { return impl_->host_ ? int(impl_->host_->socket) : -1; }
void Peer::shutdown(uint32_t blockMs) { impl_->stop(blockMs); }

void Peer::setMaximumIncomingConnections(uint16_t count) { impl_->max_incoming_ = count; }
uint16_t Peer::getMaximumIncomingConnections() const { return impl_->max_incoming_; }

void Peer::setTimeouts(uint32_t connectMs, uint32_t dropMs)
{
    // At least 1, because enet_peer_timeout takes 0 as a request for ENet's own default.
    impl_->connect_timeout_ms_ = std::max<uint32_t>(connectMs, 1);
    // Overwrites an earlier setHandshakeTimeout, so a separate handshake limit must be set after
    // this call.
    impl_->handshake_timeout_ms_ = impl_->connect_timeout_ms_;
    impl_->drop_timeout_ms_ = std::max<uint32_t>(dropMs, 1);
}

void Peer::setHandshakeTimeout(uint32_t ms) { impl_->handshake_timeout_ms_ = std::max<uint32_t>(ms, 1); }
void Peer::setMaximumConnectionsPerAddress(uint16_t count)
{
    impl_->max_per_address_ = count;
    impl_->applyAddressLimit();
}

void Peer::setMtuSize(uint16_t mtu)
{
    // With ENet's usual bounds of 576 and 4096, 100 becomes 576 and 9000 becomes 4096. Only
    // startup copies the value to the host.
    impl_->mtu_ = std::clamp<uint32_t>(mtu, ENET_PROTOCOL_MINIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU);
}

void Peer::setMaximumMessageSize(size_t bytes)
{
    // The upper bound keeps the doubling below from wrapping: SIZE_MAX / 2 doubles to SIZE_MAX -
    // 1. A size of 0 becomes 1, with 2 bytes allowed to wait.
    impl_->max_message_bytes_ = std::clamp<size_t>(bytes, 1, SIZE_MAX / 2);
    impl_->max_waiting_bytes_ = 2 * impl_->max_message_bytes_;
}

void Peer::setOccasionalPing(bool on) { impl_->occasional_ping_ = on; }
void Peer::setUnreliableTimeout(uint32_t ms) { impl_->unreliable_timeout_ms_ = ms; }

bool Peer::connect(const std::string& host, uint16_t port) { return impl_->connect(host, port); }

// The channel argument is ignored: the notice travels as ENet's disconnect reason, not as a
// message on an ordering channel.
void Peer::closeConnection(const SystemAddress& address, bool sendNotification, uint8_t)
{
    impl_->closeConnection(address, sendNotification, REASON_CLOSED);
}

void Peer::closeConnectionAsFull(const SystemAddress& address)
{
    // The remote onDisconnect reports "full" only if it made the connection; otherwise it reports
    // an ordinary disconnection. A connection still in the CONNECTING state is reset without any
    // notice.
    impl_->closeConnection(address, true, REASON_FULL);
}

bool Peer::isConnected(const SystemAddress& address, bool includeInProgress, bool includeDisconnecting) const
{
    return impl_->isConnected(address, includeInProgress, includeDisconnecting);
}

std::vector<SystemAddress> Peer::getConnectionList() const { return impl_->connectionList(); }
unsigned Peer::numberOfConnections() const { return static_cast<unsigned>(impl_->connectionList().size()); }

SystemAddress Peer::getExternalAddress(const SystemAddress& remote) const
{
    const Connection* c = impl_->findConst(remote);
    // onWelcome fills external from the address that the accepting side wrote into its welcome.
    return c && c->state == Connection::State::ESTABLISHED ? c->external : UNASSIGNED;
}

SystemAddress Peer::getInternalAddress() const
{
    if (!impl_->host_)
        return UNASSIGNED;
    ENetAddress a;
    // Asking the socket gives the port the system picked after a startup on port 0.
    if (enet_socket_get_address(impl_->host_->socket, &a) != 0)
        return UNASSIGNED;
    return toSystemAddress(a);
}

int Peer::getAveragePing(const SystemAddress& address) const
{
    const Connection* c = impl_->findConst(address);
    // Before a connection is up, roundTripTime may still be ENet's initial guess rather than a
    // measurement.
    if (!c || c->state != Connection::State::ESTABLISHED)
        return -1;
    return static_cast<int>(c->enet->roundTripTime);
}

bool Peer::send(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                uint8_t orderingChannel, const SystemAddress& address, bool broadcast)
{
    return impl_->send(data, length, priority, reliability, orderingChannel, address, broadcast);
}

bool Peer::send(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                uint8_t orderingChannel, const std::vector<SystemAddress>& targets)
{
    return impl_->sendMany(data, length, priority, reliability, orderingChannel, targets.data(),
                           targets.size());
}

bool Peer::admitComplaint(const SystemAddress& sender) const
{
    return impl_->complaints_.admit(sender, impl_->now());
}

void Peer::setReceiveBudget(uint32_t ms) { impl_->receive_budget_ms_ = ms; }
void Peer::idle(uint32_t ms) { impl_->idle(ms); }
void Peer::service() { impl_->pump(); }
Packet* Peer::receive() { return impl_->receive(); }
void Peer::deallocatePacket(Packet* packet) { impl_->pool_.give(packet); }
Packet* Peer::allocatePacket(size_t length) { return new Packet(static_cast<uint32_t>(length)); }
void Peer::pushBackPacket(Packet* packet, bool head) { impl_->pushBack(packet, head); }

void Peer::attachPlugin(Plugin* plugin) { impl_->attach(plugin); }
void Peer::detachPlugin(Plugin* plugin) { impl_->detach(plugin); }

bool Peer::ping(const std::string& host, uint16_t port, bool onlyIfAcceptingConnections)
{
    uint8_t body[5];
    // Bytes 0 to 3 carry the send time, which the pong echoes; byte 4 carries the flag.
    putU32(body, impl_->now());
    body[4] = onlyIfAcceptingConnections ? 1 : 0;
    return impl_->sendUnconnected(host, port, DGRAM_PING, body, sizeof body);
}

void Peer::setOfflinePingResponse(const uint8_t* data, size_t length)
{
    if (length > MAX_UNCONNECTED_PAYLOAD)
    {
        log(LogLevel::ERROR, "offline ping response of " + std::to_string(length) + " bytes cut to " +
                                 std::to_string(MAX_UNCONNECTED_PAYLOAD));
        length = MAX_UNCONNECTED_PAYLOAD;
    }
    // Null data counts as length 0 and so clears the response.
    impl_->ping_response_.assign(data, data + (data ? length : 0));
}

bool Peer::advertiseSystem(const std::string& host, uint16_t port, const uint8_t* data, size_t length)
{
    // Refused rather than cut, unlike the ping response. Null data is fine with length 0.
    if (length > MAX_UNCONNECTED_PAYLOAD || (length && !data))
    {
        log(LogLevel::ERROR, "advertisement of " + std::to_string(length) + " bytes is too long");
        return false;
    }
    return impl_->sendUnconnected(host, port, DGRAM_ADVERTISE, data, length);
}

void Peer::setUnconnectedOnlyFromAdvertised(bool on) { impl_->only_from_advertised_ = on; }
void Peer::expectAdvertisements(const SystemAddress& from, unsigned count)
{
    impl_->expectAdvertisements(from, count);
}

bool Peer::punch(const SystemAddress& target)
{
    if (!isActive())
    {
        log(LogLevel::ERROR, "punch on a peer that is not active");
        return false;
    }
    impl_->sendDatagram(target, DGRAM_PUNCH, nullptr, 0);
    // True means only that the datagram was handed over; its loss on the way goes unreported.
    return true;
}

bool Peer::requestPunchthrough(const SystemAddress& server, const SystemAddress& client)
{
    if (!isActive())
    {
        log(LogLevel::ERROR, "punch-through request on a peer that is not active");
        return false;
    }
    // Read back in Peer::Impl::onDatagram.
    uint8_t body[PUNCH_REQUEST_BODY];
    // Bytes 0 to 3 hold the client's address, 4 and 5 its port. The reader depends on these
    // offsets, so both ends must change together.
    putU32(body, client.binaryAddress);
    putU16(body + 4, client.port);
    impl_->sendDatagram(server, DGRAM_PUNCH_REQUEST, body, sizeof body);
    return true;
}

// Best set before connecting, as stored times are compared with the new clock in unsigned
// arithmetic. A set-up begun at 10000 and checked at 200 seems 4294957496 ms old and times out at
// once.
void Peer::setClock(Clock clock) { impl_->clock_ = std::move(clock); }
uint32_t Peer::getTime() const { return impl_->now(); }

bool Peer::getStatistics(const SystemAddress& address, Statistics& out) const
{
    return impl_->statistics(address, out);
}

void Peer::applyNetworkSimulator(const SimulatorSettings& settings)
{
    SimulatorSettings s = settings;
    // Written as a negation so that NaN, which fails every comparison, becomes 0 along with
    // negative values.
    if (!(s.lossFraction >= 0.0))
        s.lossFraction = 0.0;
    s.lossFraction = std::min(s.lossFraction, 1.0);
    // NaN, negative and huge rates all turn into 0, meaning no cap.
    if (!(s.maxBitsPerSecond >= 0.0) || s.maxBitsPerSecond > 1e12)
        s.maxBitsPerSecond = 0.0;
    impl_->simulator_ = s;
    // Under dropUnsolicited, addresses contacted before this call count as unsolicited until
    // contacted again.
    impl_->contacted_.clear();
    // Reapplying the same settings restarts the same sequence of draws.
    impl_->random_.seed(s.seed);
    impl_->applyBandwidth();
}

bool Peer::isNetworkSimulatorActive() const
{
    const SimulatorSettings& s = impl_->simulator_;
    return s.maxBitsPerSecond > 0 || s.minExtraPingMs || s.extraPingVarianceMs || s.lossFraction > 0 ||
           s.dropUnsolicited;
}

bool Peer::initializeSecurity(const uint8_t* tag, const uint8_t* publicKey, const uint8_t* secretFirstHalf,
                              const uint8_t* secretSecondHalf)
{
    if (isActive())
    {
        log(LogLevel::ERROR, "security must be set up before startup");
        return false;
    }
    // Each pair must be given whole or left out whole. A pair left out keeps what an earlier call
    // stored; disableSecurity is what turns it off.
    if ((tag == nullptr) != (publicKey == nullptr) ||
        (secretFirstHalf == nullptr) != (secretSecondHalf == nullptr))
    {
        log(LogLevel::ERROR, "incomplete key given to initializeSecurity");
        return false;
    }
    if (tag)
    {
        // Checked before anything is copied, so a refused call leaves the earlier keys in place.
        if (std::memcmp(tag, KEY_FORMAT_TAG, KEY_TAG_BYTES) != 0)
        {
            log(LogLevel::ERROR, "public key has an unknown format tag");
            return false;
        }
        std::memcpy(impl_->server_public_, publicKey, PUBLIC_KEY_BYTES);
        impl_->have_server_key_ = true;
    }
    if (secretFirstHalf)
    {
        std::memcpy(impl_->secret_, secretFirstHalf, SECRET_HALF_BYTES);
        std::memcpy(impl_->secret_ + SECRET_HALF_BYTES, secretSecondHalf, SECRET_HALF_BYTES);
        // The key file holds only the secret, but crypto_kx_server_session_keys in onHello needs
        // the matching public key too.
        crypto_scalarmult_base(impl_->own_public_, impl_->secret_);
        impl_->have_secret_ = true;
    }
    return true;
}

// Connections that already have session keys keep using them; the cleared flags affect later
// hellos. The stored public keys are no secret and stay.
void Peer::disableSecurity()
{
    impl_->have_server_key_ = false;
    impl_->have_secret_ = false;
    sodium_memzero(impl_->secret_, sizeof impl_->secret_);
}

void Peer::generateKeyPair(uint8_t publicFile[KEY_TAG_BYTES + PUBLIC_KEY_BYTES],
                           uint8_t privateFile[2 * SECRET_HALF_BYTES])
{
    // Static, so it may run before any Peer exists and cannot rely on one having prepared the
    // libraries.
    initializeLibraries();
    static_assert(PUBLIC_KEY_BYTES == crypto_kx_PUBLICKEYBYTES, "key size");
    static_assert(2 * SECRET_HALF_BYTES == crypto_kx_SECRETKEYBYTES, "key size");
    std::memcpy(publicFile, KEY_FORMAT_TAG, KEY_TAG_BYTES);
    // The secret is written as 32 bytes in a row; bytes 0 to 15 and 16 to 31 are the halves
    // initializeSecurity takes.
    crypto_kx_keypair(publicFile + KEY_TAG_BYTES, privateFile);
}

} // namespace udpeer
