#pragma once
// Private to the peer: the state behind Peer, shared by the source files
// that each implement one stage of it (connections and their set-up,
// messages and plug-ins, the socket's unconnected datagrams and counters).

#include "udpeer/ComplaintLimiter.h"
#include "udpeer/LogLineLimiter.h"
#include "udpeer/PongLimiter.h"
#include "udpeer/EnetAllocator.h"
#include "udpeer/LogHook.h"
#include "udpeer/PacketIds.h"
#include "udpeer/PacketPool.h"
#include "udpeer/Peer.h"
#include "udpeer/SessionCrypto.h"

#include <enet/enet.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace udpeer
{

namespace peerdetail
{

// ENet channel plan. Channel 0 carries this layer's own messages, so no
// payload of the application can ever be mistaken for them. Each ordering
// channel gets two ENet channels: ENet orders reliable packets per channel
// and drops unreliable ones older than the newest seen on their channel, so
// reliable and sequenced-unreliable streams must not share one.
inline constexpr uint8_t INTERNAL_CHANNEL = 0;
inline constexpr uint8_t UNORDERED_CHANNEL = 1;
inline constexpr size_t ENET_CHANNELS = 2 + 2 * ORDERING_CHANNELS;
inline uint8_t reliableChannel(unsigned orderingChannel)
{
    return static_cast<uint8_t>(2 + 2 * orderingChannel);
}
inline uint8_t sequencedChannel(unsigned orderingChannel)
{
    return static_cast<uint8_t>(3 + 2 * orderingChannel);
}

// Sent as ENet's connect data; an ENet host of another program is refused.
inline constexpr enet_uint32 CONNECT_MAGIC = 0x55445031u;

// Disconnect reasons, carried in ENet's disconnect data.
enum DisconnectReason : enet_uint32
{
    REASON_NONE = 0, // ENet's own: the peer timed out
    REASON_CLOSED = 1,
    REASON_FULL = 2,
    REASON_KEY_MISMATCH = 3,
    REASON_SECURITY_REQUIRED = 4,
    REASON_PROTOCOL = 5,
};

// Messages on the internal channel: the id byte, then the fields.
enum InternalMessage : uint8_t
{
    MSG_HELLO = 1,        // client: [u8 flags][u32 client time][32 ephemeral key if secured]
    MSG_WELCOME = 2,      // server: [u32 echoed client time][u32 server time][u32 ip][u16 port]
    MSG_TIME_REQUEST = 3, // [u32 sender time]
    MSG_TIME_REPLY = 4,   // [u32 echoed time][u32 replier time]
    MSG_CONFIRM = 5,      // client, secured only: the welcome opened with the expected key
};
inline constexpr uint8_t HELLO_FLAG_SECURED = 1;

// Unconnected datagrams start with a tag that an ENet protocol header cannot
// carry in practice (peer id 0xFFF with the compression flag, which this
// layer never enables), followed by a name, the kind and the body.
inline constexpr uint8_t UNCONNECTED_TAG[6] = {0xFF, 0xFF, 'U', 'D', 'P', 'R'};
enum UnconnectedKind : uint8_t
{
    DGRAM_PING = 1,          // [u32 pinger time][u8 only if accepting]
    DGRAM_PONG = 2,          // [u32 echoed pinger time][response]
    DGRAM_ADVERTISE = 3,     // [bytes]
    DGRAM_PUNCH = 4,         // nothing: it only opens the sender's NAT mapping
    DGRAM_PUNCH_REQUEST = 5, // facilitator: [u32 ip][u16 port] of the system to punch towards
};
// Body of DGRAM_PUNCH_REQUEST.
inline constexpr size_t PUNCH_REQUEST_BODY = 6;
inline constexpr size_t MAX_UNCONNECTED_PAYLOAD = 400;

inline constexpr uint32_t TIME_SYNC_INTERVAL_MS = 1000;
// A sample with a longer round trip than the best one is still taken after
// this long, so that the offset follows clocks that drift.
inline constexpr uint32_t TIME_SYNC_REFRESH_MS = 30000;
// Messages held while a connection is still being set up.
inline constexpr size_t MAX_EARLY_PACKETS = 1024;
// ENet peers beyond the connection limit, for a peer that accepts incoming
// connections. ENet ignores a connect that finds no free peer, so without
// them a system that comes while every slot is taken would never learn why;
// with them it is refused with a notice, and the peer is free again one
// round trip later. They also keep systems that reconnect in a loop (each
// holding a refused peer and a new one) from taking every ENet peer, which
// would leave a real client's connect ignored. ENet visits every peer below
// its peer count on each service and flush; the peer keeps that count short
// (see Peer::Impl::widenPeerWindow), so idle refusal peers cost no time.
inline constexpr size_t REFUSAL_PEERS = 256;
// ENet peers one IP address may hold beyond its share of connections (see
// Peer::setMaximumConnectionsPerAddress), for the systems of that address
// being refused or set up. ENet ignores a connect from an address that holds
// as many: a system reconnecting in a loop leaves a peer behind now and then
// that ENet holds for its full timeout (a refusal whose acknowledgement was
// lost, or a connect whose verification the system dropped when it moved on
// to its next attempt), and without the bound one address would in time
// hold every peer and lock everyone else out.
inline constexpr size_t REFUSAL_PEERS_PER_ADDRESS = 32;
// How long a refused system's ENet peer waits for its disconnect to be
// acknowledged, in ms.
inline constexpr uint32_t REFUSAL_TIMEOUT_MS = 1000;
// The longest wait before a reliable message of a connection's set-up is
// sent again, in ms. ENet doubles its wait after every loss, which over a
// lossy link with a long round trip left room for only three or four tries
// within the set-up's time-outs; a set-up's few small messages can afford
// a steady pace instead. A silent system still times out as before: ENet
// drops it once its oldest unanswered message is older than the timeout.
inline constexpr uint32_t SETUP_RESEND_MS = 250;
// The receive buffer a peer accepting connections asks of its socket, in
// bytes; the system caps it (net.core.rmem_max).
inline constexpr size_t INCOMING_RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;
// The most datagrams one ENet service call reads from the socket.
inline constexpr uint32_t ENET_DATAGRAMS_PER_SERVICE = 256;
// The default of Peer::setReceiveBudget, in ms.
inline constexpr uint32_t DEFAULT_RECEIVE_BUDGET_MS = 4;
// The datagrams a pump reads (unreadable ones among them) before its budget
// may end it, unless the socket runs dry first. The budget runs on real
// time, which a thread held off the processor (a loaded machine, a log write
// that blocks) spends without reading: such a pump read one service's 256
// and left the rest of a burst queued ahead of the players' messages behind
// it, a frame or more late, and a flood took that much longer to be counted
// as one and filtered. Four services read as many as make an unconnected
// flood (PongLimiter::FLOOD_REFUSALS), so the frame a flood arrives in
// counts it whatever the load; they cost a thread about 2.5 ms in the
// sanitizer build, less without it.
inline constexpr uint32_t MIN_DATAGRAMS_PER_PUMP = 4 * ENET_DATAGRAMS_PER_SERVICE;
// How long a pong to one of our pings is taken, in ms: a server browser
// pings every second, and a pong later than this answers nothing it still
// waits for.
inline constexpr uint32_t PONG_WAIT_MS = 10000;
// The pings whose pongs are awaited; older ones are forgotten first.
inline constexpr size_t MAX_AWAITED_PINGS = 64;
// The systems advertised to that a peer hearing only them keeps (see
// Peer::setUnconnectedOnlyFromAdvertised); the longest unused goes first.
inline constexpr size_t MAX_ADVERTISED_TARGETS = 16;
// How often a datagram the socket could not hand over is logged, in ms: the
// rest of the interval's are counted in one line.
inline constexpr uint32_t UNREADABLE_LOG_INTERVAL_MS = 10000;

inline void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t getU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline void initializeLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Before ENet allocates anything: a block must go back to the
        // functions that made it.
        ENetCallbacks callbacks{};
        callbacks.malloc = &EnetAllocator::allocate;
        callbacks.free = &EnetAllocator::release;
        if (enet_initialize_with_callbacks(ENET_VERSION, &callbacks) != 0)
            log(LogLevel::ERROR, "ENet failed to initialise");
        if (sodium_init() < 0)
            log(LogLevel::ERROR, "libsodium failed to initialise");
    });
}

inline SystemAddress toSystemAddress(const ENetAddress& a) { return SystemAddress(a.host, a.port); }
inline ENetAddress toEnetAddress(const SystemAddress& a)
{
    ENetAddress e;
    e.host = a.binaryAddress;
    e.port = a.port;
    return e;
}

} // namespace peerdetail
using namespace peerdetail;

struct Connection
{
    enum class State
    {
        CONNECTING,       // ours, ENet still connecting
        AWAITING_WELCOME, // ours, hello sent
        AWAITING_HELLO,   // theirs, ENet connected
        AWAITING_CONFIRM, // theirs, secured, welcome sent
        ESTABLISHED,
        CLOSING, // closed by us or refused; no more notices
    };
    ENetPeer* enet = nullptr;
    SystemAddress address;
    bool outgoing = false;
    State state = State::CONNECTING;
    uint32_t stateSince = 0; // peer clock, ms
    uint64_t order = 0;      // establishment order
    SystemAddress external = UNASSIGNED;
    // Remote clock minus local clock, in ms (wrapping arithmetic).
    uint32_t clockOffset = 0;
    bool haveOffset = false;
    uint32_t bestRoundTrip = UINT32_MAX;
    uint32_t lastOffsetSample = 0;
    uint32_t lastTimeRequest = 0;
    // Session keys of a secured connection: the client's from the moment
    // its hello leaves, the server's from the moment the hello arrives.
    std::unique_ptr<SessionCrypto> crypto;
    std::deque<Packet*> early;
    size_t earlyBytes = 0;
    Statistics stats;
    uint32_t establishedAt = 0;
    // ENet's count of timed-out reliable sends as last read (see
    // Peer::Impl::collectResends).
    uint32_t enetLostSeen = 0;

    ~Connection()
    {
        for (Packet* p : early)
            delete p;
    }
};

// The peer whose socket is being pumped on this thread; ENet's intercept
// callback carries no user data.
extern thread_local Peer::Impl* tlPumping;

class Peer::Impl
{
public:
    explicit Impl(Peer* owner) : owner_(owner) { initializeLibraries(); }
    ~Impl()
    {
        stop(0);
        for (Packet* p : queue_)
            delete p;
        for (auto& d : delayed_)
            delete d.packet;
    }

    // --- life cycle ---------------------------------------------------------
    bool startup(uint16_t maxConnections, uint16_t port, const std::string& bindAddress);
    void stop(uint32_t blockMs);

    // --- connections --------------------------------------------------------
    bool connect(const std::string& hostName, uint16_t port);
    void closeConnection(const SystemAddress& address, bool notify, DisconnectReason reason);
    bool isConnected(const SystemAddress& address, bool inProgress, bool disconnecting) const;
    std::vector<SystemAddress> connectionList() const;

    // --- sending --------------------------------------------------------------
    // The hot paths of sending and receiving (a message to one connection,
    // an application message in clear) are inline, so that a message costs
    // few calls beyond ENet's own.
    bool send(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
              uint8_t ordering, const SystemAddress& address, bool broadcast)
    {
        if (broadcast)
            return sendBroadcast(data, length, priority, reliability, ordering, address);
        uint8_t channel;
        enet_uint32 flags;
        if (!canSend(data, length, reliability, ordering, channel, flags))
            return false;
        Connection* c = find(address);
        if (!c || c->state != Connection::State::ESTABLISHED)
            return false;
        const bool sent = sendRaw(*c, channel, flags, data, length, true);
        if (priority == Priority::IMMEDIATE)
            flush();
        return sent;
    }
    // To every established connection but except.
    bool sendBroadcast(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                       uint8_t ordering, const SystemAddress& except);
    bool sendMany(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                  uint8_t ordering, const SystemAddress* targets, size_t count);
    // Queues the message on each established connection of targets.
    bool queueMany(const uint8_t* data, size_t length, uint8_t channel, enet_uint32 flags,
                   const SystemAddress* targets, size_t count);
    // False when nothing can be sent: not active, an empty message, or a
    // channel or reliability out of range (logged); else the ENet channel
    // and flags to send with.
    bool canSend(const uint8_t* data, size_t length, Reliability reliability, uint8_t ordering,
                 uint8_t& channel, enet_uint32& flags) const
    {
        return host_ && data && length > 0 && channelFor(reliability, ordering, channel, flags);
    }
    // The ENet channel and flags of a reliability; false (logged) when either
    // argument is out of range. Inline, as every send asks.
    bool channelFor(Reliability reliability, uint8_t ordering, uint8_t& channel, enet_uint32& flags) const
    {
        if (ordering >= ORDERING_CHANNELS)
            return refuseOrdering(ordering);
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
        return refuseReliability();
    }
    // Log why a send was refused; false.
    static bool refuseOrdering(uint8_t ordering);
    static bool refuseReliability();

    // --- receiving ------------------------------------------------------------
    Packet* receive()
    {
        if (!queue_.empty() && plugins_.empty() && !isPunchRequest(*queue_.front()))
        {
            Packet* p = queue_.front();
            queue_.pop_front();
            return p;
        }
        return receiveThroughPlugins();
    }
    // Pumps when nothing is waiting, at most once per round (see
    // Peer::receive), and passes packets through the plug-ins.
    Packet* receiveThroughPlugins();
    static bool isPunchRequest(const Packet& p)
    {
        return p.length > 0 && p.data[0] == ID_NOTICE_PUNCHTHROUGH_REQUEST;
    }
    void pushBack(Packet* packet, bool head);

    // --- plug-ins -------------------------------------------------------------
    void attach(Plugin* p);
    void detach(Plugin* p);
    void detachAll();
    bool isAttached(Plugin* p) const
    {
        return std::find(plugins_.begin(), plugins_.end(), p) != plugins_.end();
    }
    // Calls f(plugin) for each plug-in attached now and still attached when
    // its turn comes (one may detach another, or itself). f returns false
    // to stop early; the result is whether it was stopped.
    template<typename F>
    bool forEachPlugin(F f)
    {
        if (plugins_.empty())
            return false;
        // A copy, as f may change the list; on the stack for the usual few.
        constexpr size_t INLINE = 8;
        Plugin* few[INLINE];
        std::vector<Plugin*> many;
        Plugin** list = few;
        const size_t n = plugins_.size();
        if (n <= INLINE)
            std::copy(plugins_.begin(), plugins_.end(), few);
        else
        {
            many = plugins_;
            list = many.data();
        }
        for (size_t i = 0; i < n; ++i)
            if (isAttached(list[i]) && !f(list[i]))
                return true;
        return false;
    }

    // --- unconnected ----------------------------------------------------------
    bool sendUnconnected(const std::string& hostName, uint16_t port, UnconnectedKind kind,
                         const uint8_t* body, size_t length);
    void sendDatagram(const SystemAddress& target, UnconnectedKind kind, const uint8_t* body, size_t length);
    // A ping sent at time t to port, whose pongs are taken for PONG_WAIT_MS.
    void awaitPong(uint32_t t, uint16_t port);
    // True when a pong from `from` echoing time t answers a ping we sent.
    bool isAwaitedPong(const SystemAddress& from, uint32_t t);
    void noteAdvertised(const SystemAddress& target);
    // True when an advertisement or a punch-through request from `from` is
    // to be handed out.
    bool hearsUnconnectedFrom(const SystemAddress& from) const;
    // A datagram the socket could not hand over: logged once per
    // UNREADABLE_LOG_INTERVAL_MS, the rest counted (see unreadable_).
    void noteUnreadable(uint32_t t);
    static void summarizeUnreadable(uint64_t unlogged, uint32_t elapsedMs);

    // --- statistics -----------------------------------------------------------
    bool statistics(const SystemAddress& address, Statistics& out);
    void applyBandwidth();
    uint32_t now() const { return clock_ ? clock_() : udpeer::getTime(); }

    // --- the pump -------------------------------------------------------------
    // Reads the socket for up to budgetMs of real time (see setReceiveBudget),
    // and at least MIN_DATAGRAMS_PER_PUMP datagrams unless it runs dry.
    void pump(uint32_t budgetMs);
    void pump() { pump(receive_budget_ms_); }
    void idle(uint32_t ms);
    void handleEvent(ENetEvent& event)
    {
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
        {
            if (!onReceive(event.peer, event.channelID, event.packet))
                enet_packet_destroy(event.packet);
        }
        else
        {
            onConnectionEvent(event);
        }
    }
    // Connect and disconnect events.
    void onConnectionEvent(ENetEvent& event);
    void onConnect(ENetPeer* peer, enet_uint32 data);
    void onDisconnect(ENetPeer* peer, enet_uint32 reason);
    // True when the packet was handed on and is no longer the caller's.
    bool onReceive(ENetPeer* peer, uint8_t channel, ENetPacket* packet)
    {
        // An application message in clear on an established connection is
        // handed out in the bytes it arrived in.
        Connection* c = static_cast<Connection*>(peer->data);
        if (c && c->state == Connection::State::ESTABLISHED && !c->crypto && channel != INTERNAL_CHANNEL &&
            packet->dataLength > 0 && !isLibraryId(packet->data[0]))
        {
            Packet* p = pool_.adopt(packet->data, static_cast<uint32_t>(packet->dataLength),
                                    &releaseEnetPacket, packet);
            p->systemAddress = c->address;
            countReceived(*c, packet->dataLength, packet->dataLength);
            deliver(p);
            return true;
        }
        return onReceiveChecked(c, channel, packet);
    }
    // Everything else: set-up, internal messages, secured connections and
    // messages that must be checked.
    bool onReceiveChecked(Connection* c, uint8_t channel, ENetPacket* packet);
    static void releaseEnetPacket(void* packet) { enet_packet_destroy(static_cast<ENetPacket*>(packet)); }
    static void countReceived(Connection& c, size_t n, size_t wireLength)
    {
        ++c.stats.messagesReceived;
        c.stats.payloadBitsReceived += uint64_t(n) * 8;
        c.stats.totalBitsReceived += uint64_t(wireLength) * 8;
    }
    void onTampered(Connection& c);
    void onInternal(Connection& c, const uint8_t* d, size_t n);
    void sendHello(Connection& c);
    void onHello(Connection& c, const uint8_t* d, size_t n);
    void releaseEarly(Connection& c);
    void onWelcome(Connection& c, const uint8_t* d, size_t n);
    void establish(Connection& c, uint32_t t);
    void refuse(Connection& c, DisconnectReason reason);
    // adopt: the ENet packet holding d, or plain: the vector holding d, to be
    // taken over by the delivered packet instead of a copy (either may be
    // null). True when adopt was taken over.
    bool onUserData(Connection& c, uint8_t* d, size_t n, size_t wireLength, ENetPacket* adopt,
                    std::vector<uint8_t>* plain);
    void configureEnetPeer(ENetPeer* peer);
    // ENet's own bound on the peers of one address, from max_per_address_.
    void applyAddressLimit()
    {
        if (host_)
            host_->duplicatePeers = max_per_address_ ? max_per_address_ + REFUSAL_PEERS_PER_ADDRESS
                                                     : size_t(ENET_PROTOCOL_MAXIMUM_PEER_ID);
    }
    unsigned incomingFrom(uint32_t binaryAddress) const;
    // Logs a warning about what a remote system did, within the bound of
    // complaints_; text is built only when it is logged.
    template<typename Text>
    void complain(const SystemAddress& about, Text text, LogLevel level = LogLevel::WARNING)
    {
        if (complaints_.admit(about, now()))
            log(level, text());
    }

    // --- clocks -----------------------------------------------------------------
    void requestTime(Connection& c, uint32_t t);
    void takeTimeSample(Connection& c, uint32_t sentAt, uint32_t remoteTime);
    void syncClocks(uint32_t t);
    void checkHandshakes(uint32_t t);
    // Keeps the reliable messages of connections in set-up on the steady
    // pace of SETUP_RESEND_MS (see there); before each service.
    void paceSetUpResends(uint32_t t);
    // Returns whether the time-outs were held off (see pump).
    bool holdOffTimeoutsAfterStall();
    void restoreTimeouts();
    // True while the connection of an ENet peer is being set up: from the
    // connect until this layer's set-up ended plus the time the
    // application's own handshake gets after it (two steps of the handshake
    // time-out for incoming connections, of the connect time-out for
    // outgoing ones).
    bool isSettingUp(const ENetPeer& peer, uint32_t t) const;

    // --- delivery and the simulator's delay -------------------------------------
    Packet* makeNotice(uint8_t id, const SystemAddress& from);
    // Queues p for receive(), after the simulator's delay if one is set.
    void deliver(Packet* p)
    {
        if (simulator_.minExtraPingMs == 0 && simulator_.extraPingVarianceMs == 0 && delayed_.empty())
            queue_.push_back(p);
        else
            deliverLater(p);
    }
    void deliverLater(Packet* p);
    void releaseDelayed(uint32_t t);

    // --- raw ENet -----------------------------------------------------------------
    // Queues length bytes of data (sealed on a secured connection) on c.
    bool sendRaw(Connection& c, uint8_t channel, enet_uint32 flags, const uint8_t* data, size_t length,
                 bool countAsMessage)
    {
        ENetPacket* packet = c.crypto ? sealedPacket(c, channel, flags, data, length)
                                      : enet_packet_create(data, length, flags);
        if (!packet)
            return false;
        const bool sent = sendPacket(c, channel, packet, length, countAsMessage);
        if (packet->referenceCount == 0)
            enet_packet_destroy(packet);
        return sent;
    }
    ENetPacket* sealedPacket(Connection& c, uint8_t channel, enet_uint32 flags, const uint8_t* data,
                             size_t length);
    // Queues packet (of a message of length payload bytes) on c; ENet's
    // reference count lets several connections share it.
    bool sendPacket(Connection& c, uint8_t channel, ENetPacket* packet, size_t length, bool countAsMessage)
    {
        if (enet_peer_send(c.enet, channel, packet) != 0)
            return refusedByEnet(c);
        unsent_ = true;
        if (countAsMessage)
        {
            ++c.stats.messagesSent;
            c.stats.payloadBitsSent += uint64_t(length) * 8;
        }
        c.stats.totalBitsSent += uint64_t(packet->dataLength) * 8;
        return true;
    }
    // Logs that ENet would not queue a message to c; false.
    static bool refusedByEnet(const Connection& c);
    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*);
    int onDatagram();
    void answerPing(const SystemAddress& from, const uint8_t* body);
    // While pongs_ is flooded the socket drops, before they are queued,
    // malformed offline pings, punch-throughs, unconnected datagrams of
    // unknown kinds, pongs while none of our pings awaits one and, on a peer
    // that hears only the systems it advertised to, advertisements and
    // punch-through requests from anyone else: read, each of them cost as
    // much as a connect, and at a few hundred thousand a second they left
    // real systems' datagrams to be dropped with theirs and the
    // application's frames late. Pings pass until they flood too (see
    // PongLimiter::pingsFlooded), and so do the advertised systems' datagrams
    // of each kind until they exceed its bound (PongLimiter::heardExhausted): their
    // source address is no proof. Everything else passes, pongs to our own
    // pings among it. Linux only; elsewhere the flood is read and refused.
    void filterUnanswered(bool on);
    // Attaches the filter of the datagrams a flooded peer does not read, as
    // the pings awaited, the systems advertised to and pongs_ are now; again
    // whenever one of them changes while it is on.
    void attachUnansweredFilter();
    // Counts an unconnected datagram dropped for what it is (see
    // PongLimiter::refuse); the socket's filter goes on once they flood.
    void refuseUnconnected(uint32_t t);
    // True when an advertisement or punch-through request that from may
    // send is handed out; on a peer that hears only the systems it
    // advertised to, false past the answers it asked of from and
    // PongLimiter::HEARD_IN_TOTAL an interval of the kind, counted as a
    // refusal.
    bool admitHeard(const SystemAddress& from, PongLimiter::Heard kind);
    // See Peer::expectAdvertisements.
    void expectAdvertisements(const SystemAddress& from, unsigned count);
    // Turns the socket's filter on once pongs_ is flooded, and attaches it
    // anew when what it drops has changed since.
    void updateFilter(uint32_t t);
    // True when what the attached filter drops is no longer what pongs_ says.
    bool filterOutdated(uint32_t t) const;

    // --- the ENet peers walked ----------------------------------------------------
    // ENet walks host_->peers[0, peerCount) on every service and flush, and
    // takes the lowest free peer (state DISCONNECTED) of that range for a
    // connect, ours or a remote system's. The peer allocates enet_peers_ but
    // keeps peerCount at the busy peers plus one free one at the end: every
    // peer beyond it is free, so the walks skip nothing that ENet would act
    // on, and a connect gets the peer it would get from the whole array.
    // Before anything that can take a free peer (a received datagram, our
    // connect): if the last peer walked is taken, one more is walked.
    void widenPeerWindow()
    {
        if (host_->peerCount < enet_peers_ &&
            host_->peers[host_->peerCount - 1].state != ENET_PEER_STATE_DISCONNECTED)
            ++host_->peerCount;
    }
    // After a pump: free peers at the end are no longer walked, but one.
    void narrowPeerWindow()
    {
        while (host_->peerCount > 1 &&
               host_->peers[host_->peerCount - 1].state == ENET_PEER_STATE_DISCONNECTED &&
               host_->peers[host_->peerCount - 2].state == ENET_PEER_STATE_DISCONNECTED)
            --host_->peerCount;
    }

    // --- bookkeeping --------------------------------------------------------------
    // The first connection of an address, in the order of connections_.
    Connection* find(const SystemAddress& a)
    {
        const auto it = by_address_.find(addressKey(a));
        return it == by_address_.end() ? nullptr : it->second;
    }
    const Connection* findConst(const SystemAddress& a) const
    {
        const auto it = by_address_.find(addressKey(a));
        return it == by_address_.end() ? nullptr : it->second;
    }
    // connections_ changes only through these three, which keep by_address_.
    void addConnection(std::unique_ptr<Connection> c)
    {
        by_address_.try_emplace(addressKey(c->address), c.get());
        connections_.push_back(std::move(c));
    }
    template<typename Pred>
    void removeIf(Pred pred)
    {
        bool unindexed = false;
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [&](const std::unique_ptr<Connection>& c) {
                                              if (!pred(*c))
                                                  return false;
                                              const auto it = by_address_.find(addressKey(c->address));
                                              if (it != by_address_.end() && it->second == c.get())
                                              {
                                                  by_address_.erase(it);
                                                  unindexed = true;
                                              }
                                              return true;
                                          }),
                           connections_.end());
        // Another connection of a removed one's address takes its place.
        if (unindexed)
            for (auto& c : connections_)
                by_address_.try_emplace(addressKey(c->address), c.get());
    }
    void clearConnections()
    {
        by_address_.clear();
        connections_.clear();
    }
    static uint64_t addressKey(const SystemAddress& a) { return uint64_t(a.binaryAddress) << 16 | a.port; }
    void forget(ENetPeer* peer);
    unsigned activeCount() const;
    unsigned incomingCount() const;
    void collectHostTotals();
    // Adds the reliable sends ENet repeated since the last call to each
    // connection's reliableResends. ENet sets its own count back to zero
    // every ENET_PEER_PACKET_LOSS_INTERVAL, inside a service or flush call,
    // so this runs after every pump and flush: only the resends of the one
    // pump in which ENet resets (once per interval) can go uncounted.
    void collectResends();
    // enet_host_flush, then collectResends.
    void flush();

    struct Delayed
    {
        Packet* packet;
        uint32_t due;
    };

    Peer* owner_;
    ENetHost* host_ = nullptr;
    // ENet peers allocated; host_->peerCount is how many of them ENet walks.
    size_t enet_peers_ = 0;
    uint16_t max_connections_ = 0;
    uint16_t max_incoming_ = 0;
    uint32_t connect_timeout_ms_ = 5000;
    // As long as ENet's own longest: the programs pump the network from their
    // main loop, and a level's first frames (loading, shader compiles) on a
    // slow machine took longer than 10 s, which dropped the player.
    uint32_t drop_timeout_ms_ = 30000;
    uint32_t handshake_timeout_ms_ = 5000;
    uint32_t receive_budget_ms_ = DEFAULT_RECEIVE_BUDGET_MS;
    // The socket was pumped since receive() last returned null: the round's
    // next empty queue ends it.
    bool pumped_this_round_ = false;
    // ENet's bounds on one message and on what one connection may hold of
    // messages not complete or not handed out yet, in bytes (see
    // Peer::setMaximumMessageSize).
    size_t max_message_bytes_ = ENET_HOST_DEFAULT_MAXIMUM_PACKET_SIZE;
    size_t max_waiting_bytes_ = ENET_HOST_DEFAULT_MAXIMUM_WAITING_DATA;
    uint16_t max_per_address_ = 0;
    // Mutable: the application asks through a const peer (see admitComplaint).
    mutable ComplaintLimiter complaints_;
    uint32_t mtu_ = ENET_HOST_DEFAULT_MTU;
    bool occasional_ping_ = true;
    uint32_t unreliable_timeout_ms_ = 0;
    Clock clock_;
    std::vector<uint8_t> ping_response_;
    PongLimiter pongs_;
    struct AwaitedPing
    {
        uint32_t sentAt; // peer clock, ms; the time the pong echoes
        uint16_t port;
    };
    // Oldest first; at most MAX_AWAITED_PINGS.
    std::deque<AwaitedPing> awaited_pings_;
    bool only_from_advertised_ = false;
    // Address keys (see addressKey), the latest advertised to last.
    std::vector<uint64_t> advertised_to_;
    // The log lines of unreadable datagrams.
    LogLineLimiter unreadable_{1, UNREADABLE_LOG_INTERVAL_MS, &Impl::summarizeUnreadable};
    // The socket drops what filterUnanswered says; or cannot, which is logged
    // once.
    bool unanswered_filtered_ = false;
    bool unanswered_filter_unavailable_ = false;
    // What the filter attached last drops beyond the rest: pings, and
    // the advertised systems' datagrams.
    bool filter_drops_pings_ = false;
    bool filter_drops_advertisements_ = false;
    bool filter_drops_punch_requests_ = false;
    SimulatorSettings simulator_;
    std::mt19937 random_{1};
    // The simulated router's table (SimulatorSettings::dropUnsolicited):
    // every address this peer has sent to, as (ip << 16 | port). Kept only
    // while the setting is on.
    std::unordered_set<uint64_t> contacted_;
    void noteContacted(const SystemAddress& a)
    {
        if (simulator_.dropUnsolicited)
            contacted_.insert(addressKey(a));
    }
    bool isUnsolicited(const SystemAddress& a) const
    {
        return simulator_.dropUnsolicited && contacted_.count(addressKey(a)) == 0;
    }
    // Server side: our secret and its public key. Client side: the key the
    // server must prove.
    bool have_secret_ = false;
    uint8_t secret_[crypto_kx_SECRETKEYBYTES] = {};
    uint8_t own_public_[crypto_kx_PUBLICKEYBYTES] = {};
    bool have_server_key_ = false;
    uint8_t server_public_[crypto_kx_PUBLICKEYBYTES] = {};

    std::vector<std::unique_ptr<Connection>> connections_;
    // What find looks up: a state pass looks up every receiver of every
    // message, and a search of the list cost as many steps as there were
    // connections each time.
    std::unordered_map<uint64_t, Connection*> by_address_;
    std::vector<Plugin*> plugins_;
    PacketPool pool_;
    // Something was queued on a connection since ENet last sent.
    bool unsent_ = false;
    // ENet's time at the end of the latest pump; 0 before the first.
    enet_uint32 last_pump_time_ = 0;
    // Each ENet peer's time-outs (minimum, maximum) while they are held off.
    std::vector<std::pair<enet_uint32, enet_uint32>> held_timeouts_;
    std::deque<Packet*> queue_;
    std::deque<Delayed> delayed_;
    uint64_t establish_counter_ = 0;
    uint64_t wire_bits_sent_ = 0;
    uint64_t wire_bits_received_ = 0;
    uint64_t datagrams_sent_ = 0;
    uint64_t datagrams_received_ = 0;
    uint64_t simulated_losses_ = 0;
};

} // namespace udpeer
