#pragma once
// Private to the peer: the state behind Peer, shared by the source files
// that each implement one stage of it (connections and their set-up,
// messages and plug-ins, the socket's unconnected datagrams and counters).

#include "udpeer/ComplaintLimiter.h"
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
// would leave a real client's connect ignored. ENet visits every one of its
// peers on each service and flush, so a peer that accepts nothing has none.
inline constexpr size_t REFUSAL_PEERS = 256;
// How long a refused system's ENet peer waits for its disconnect to be
// acknowledged, in ms.
inline constexpr uint32_t REFUSAL_TIMEOUT_MS = 1000;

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
        if (enet_initialize() != 0)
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
    bool send(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
              uint8_t ordering, const SystemAddress& address, bool broadcast);
    bool sendMany(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
                  uint8_t ordering, const SystemAddress* targets, size_t count);
    // The ENet channel and flags of a reliability; false (logged) when either
    // argument is out of range.
    bool channelFor(Reliability reliability, uint8_t ordering, uint8_t& channel, enet_uint32& flags) const;

    // --- receiving ------------------------------------------------------------
    Packet* receive();
    void pushBack(Packet* packet, bool head);

    // --- plug-ins -------------------------------------------------------------
    void attach(Plugin* p);
    void detach(Plugin* p);
    void detachAll();
    bool isAttached(Plugin* p) const
    {
        return std::find(plugins_.begin(), plugins_.end(), p) != plugins_.end();
    }

    // --- unconnected ----------------------------------------------------------
    bool sendUnconnected(const std::string& hostName, uint16_t port, UnconnectedKind kind,
                         const uint8_t* body, size_t length);
    void sendDatagram(const SystemAddress& target, UnconnectedKind kind, const uint8_t* body, size_t length);

    // --- statistics -----------------------------------------------------------
    bool statistics(const SystemAddress& address, Statistics& out);
    void applyBandwidth();
    uint32_t now() const { return clock_ ? clock_() : udpeer::getTime(); }

    // --- the pump -------------------------------------------------------------
    void pump();
    void handleEvent(ENetEvent& event);
    void onConnect(ENetPeer* peer, enet_uint32 data);
    void onDisconnect(ENetPeer* peer, enet_uint32 reason);
    // True when the packet was handed on and is no longer the caller's.
    bool onReceive(ENetPeer* peer, uint8_t channel, ENetPacket* packet);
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

    // --- delivery and the simulator's delay -------------------------------------
    Packet* makeNotice(uint8_t id, const SystemAddress& from);
    void deliver(Packet* p);
    void releaseDelayed(uint32_t t);

    // --- raw ENet -----------------------------------------------------------------
    bool sendRaw(Connection& c, uint8_t channel, enet_uint32 flags, const uint8_t* data, size_t length,
                 bool countAsMessage);
    // Queues packet (of a message of length payload bytes) on c; ENet's
    // reference count lets several connections share it.
    bool sendPacket(Connection& c, uint8_t channel, ENetPacket* packet, size_t length, bool countAsMessage);
    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*);
    int onDatagram();

    // --- bookkeeping --------------------------------------------------------------
    Connection* find(const SystemAddress& a);
    const Connection* findConst(const SystemAddress& a) const;
    template<typename Pred>
    void removeIf(Pred pred)
    {
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [&](const std::unique_ptr<Connection>& c) { return pred(*c); }),
                           connections_.end());
    }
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
    uint16_t max_connections_ = 0;
    uint16_t max_incoming_ = 0;
    uint32_t connect_timeout_ms_ = 5000;
    // As long as ENet's own longest: the programs pump the network from their
    // main loop, and a level's first frames (loading, shader compiles) on a
    // slow machine took longer than 10 s, which dropped the player.
    uint32_t drop_timeout_ms_ = 30000;
    uint32_t handshake_timeout_ms_ = 5000;
    uint16_t max_per_address_ = 0;
    // Mutable: the application asks through a const peer (see admitComplaint).
    mutable ComplaintLimiter complaints_;
    uint32_t mtu_ = ENET_HOST_DEFAULT_MTU;
    bool occasional_ping_ = true;
    uint32_t unreliable_timeout_ms_ = 0;
    Clock clock_;
    std::vector<uint8_t> ping_response_;
    SimulatorSettings simulator_;
    std::mt19937 random_{1};
    // The simulated router's table (SimulatorSettings::dropUnsolicited):
    // every address this peer has sent to, as (ip << 16 | port). Kept only
    // while the setting is on.
    std::unordered_set<uint64_t> contacted_;
    void noteContacted(const SystemAddress& a)
    {
        if (simulator_.dropUnsolicited)
            contacted_.insert(uint64_t(a.binaryAddress) << 16 | a.port);
    }
    bool isUnsolicited(const SystemAddress& a) const
    {
        return simulator_.dropUnsolicited && contacted_.count(uint64_t(a.binaryAddress) << 16 | a.port) == 0;
    }
    // Server side: our secret and its public key. Client side: the key the
    // server must prove.
    bool have_secret_ = false;
    uint8_t secret_[crypto_kx_SECRETKEYBYTES] = {};
    uint8_t own_public_[crypto_kx_PUBLICKEYBYTES] = {};
    bool have_server_key_ = false;
    uint8_t server_public_[crypto_kx_PUBLICKEYBYTES] = {};

    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Plugin*> plugins_;
    PacketPool pool_;
    // Something was queued on a connection since ENet last sent.
    bool unsent_ = false;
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
