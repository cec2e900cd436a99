#pragma once
// A UDP peer over ENet: connections with reliability and ordering channels,
// connection notices, plug-ins, unconnected datagrams (offline ping and
// advertisements), statistics, a network simulator and secured connections.
//
// The peer has no thread of its own: receive() pumps the socket when nothing
// is waiting, runs the plug-ins and hands out one packet per call; send()
// queues and the next pump (or an IMMEDIATE send) puts the data on the wire.
// Call receive() until it returns null once per frame. The owner owns the
// peer; attached plug-ins stay owned by whoever attached them.
//
// Notices (see PacketIds.h), all marked Packet::local:
// - connecting side: ACCEPTED once the remote peer has welcomed us;
//   ATTEMPT_FAILED (no answer within the connect timeout, or refused);
//   NO_FREE_INCOMING_CONNECTIONS (remote full, during set-up or when its
//   application closed us as full); KEY_MISMATCH (secured and the
//   remote cannot prove the key we hold); ALREADY_CONNECTED;
// - accepting side: NEW_INCOMING_CONNECTION once set-up (and for secured
//   connections the client's confirmation) completed; systems refused or
//   timed out during set-up are never announced;
// - both: DISCONNECTION (closed by the remote side), CONNECTION_LOST (drop
//   timeout), MODIFIED_PACKET (a secured message failed authentication).
// The side that closes a connection gets no notice for it.
// Priorities: IMMEDIATE leaves during send; HIGH, MEDIUM and LOW leave at the
// next pump, in send order, so an ordering channel keeps its order whatever
// the priorities of its messages.

#include "udpeer/Clock.h"
#include "udpeer/Packet.h"
#include "udpeer/Plugin.h"
#include "udpeer/Statistics.h"
#include "udpeer/SystemAddress.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace udpeer
{

// Numbers match the wire conventions' reliability values.
enum class Reliability : uint8_t
{
    UNRELIABLE = 0,           // may be lost, duplicated or reordered
    UNRELIABLE_SEQUENCED = 1, // may be lost; older ones than the newest seen on the channel are dropped
    RELIABLE = 2,             // arrives
    RELIABLE_ORDERED = 3,     // arrives, in send order per ordering channel
    RELIABLE_SEQUENCED = 4,   // arrives, in order; never older than one already delivered
};

enum class Priority : uint8_t
{
    IMMEDIATE = 0, // put on the wire during the send call
    HIGH = 1,
    MEDIUM = 2,
    LOW = 3,
};

// Ordering channels 0 .. ORDERING_CHANNELS - 1; each keeps its own order.
inline constexpr unsigned ORDERING_CHANNELS = 32;

// Settings of the network simulator. All zero means off.
struct SimulatorSettings
{
    double maxBitsPerSecond = 0.0;    // outgoing bandwidth cap; 0 = none
    uint16_t minExtraPingMs = 0;      // added to every incoming message's delivery
    uint16_t extraPingVarianceMs = 0; // plus a random 0..variance ms
    double lossFraction = 0.0;        // share of incoming datagrams dropped, 0..1
    uint32_t seed = 1;                // of the loss and variance draws
    // A router in front of this peer: every datagram from an address (ip
    // and port) this peer has not sent to since the setting was applied is
    // dropped, as a router drops what nobody inside asked for. Sending
    // means connect(), ping(), advertiseSystem() and punch().
    bool dropUnsolicited = false;
};

// Key material of secured connections, in the key files' layout.
inline constexpr size_t KEY_TAG_BYTES = 4;      // format tag of the public key file
inline constexpr size_t PUBLIC_KEY_BYTES = 32;  // X25519 public key
inline constexpr size_t SECRET_HALF_BYTES = 16; // the secret is stored as two halves
// The tag a public key file starts with.
inline constexpr uint8_t KEY_FORMAT_TAG[KEY_TAG_BYTES] = {'U', 'D', 'K', '1'};

class Peer
{
public:
    Peer();
    // Shuts down without waiting, then detaches the plug-ins still attached.
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // --- life cycle ---------------------------------------------------------
    // Opens the socket on port (0: any) of bindAddress (empty: all local
    // addresses) for up to maxConnections connections, incoming and outgoing
    // together. False, logged, when the socket cannot be opened or the peer
    // is already active.
    bool startup(uint16_t maxConnections, uint16_t port, const std::string& bindAddress = "");
    bool isActive() const;
    // Closes every connection with a notice (after the messages queued for
    // it), waits up to blockMs of real time for them to leave, calls every
    // plug-in's onShutdown, closes the socket and discards packets not yet
    // received. Plug-ins stay attached unless they detach themselves.
    void shutdown(uint32_t blockMs);

    // How many remote systems may connect to us (default 0: none). Kept
    // across startups. Set it before startup: a peer started with none keeps
    // no room for refusing systems beyond its limit, so if it is raised
    // later, such systems are ignored (their connect times out) rather than
    // told that there is no room.
    void setMaximumIncomingConnections(uint16_t count);
    uint16_t getMaximumIncomingConnections() const;

    // Connect attempt and drop timeouts, in ms. Apply to connections made
    // afterwards. Defaults: 5000 and 30000. Also sets the handshake timeout
    // to connectMs.
    void setTimeouts(uint32_t connectMs, uint32_t dropMs);
    // How long an incoming connection may take to complete this layer's
    // set-up (hello, and the confirmation of secured ones) before it is
    // closed, in ms. Default: the connect timeout.
    void setHandshakeTimeout(uint32_t ms);
    // How many incoming connections one IP address may hold, those still
    // being set up included (0, the default: no limit). Systems beyond it
    // are refused with ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS. With a limit,
    // the address also holds at most 32 more ENet peers for the systems
    // being refused or set up; a connect beyond those is ignored (the system
    // repeats it, or its attempt times out), so that one address never
    // takes the room of every other.
    void setMaximumConnectionsPerAddress(uint16_t count);
    // Largest datagram; clamped to ENet's accepted range. Applies at startup.
    void setMtuSize(uint16_t mtu);
    // The longest message this peer sends or takes, in bytes (at least 1;
    // default 32 MB, ENet's own). A longer one from a remote system is
    // dropped as its first piece arrives, before anything is held for it.
    // A connection holds about twice this at most of messages not yet
    // complete or handed out, and as much again of messages that came before
    // its set-up ended; a system that sends more waits, as its messages are
    // not acknowledged. A longer send is refused. Applies at startup.
    void setMaximumMessageSize(size_t bytes);
    // Keeps measuring the round-trip time and clock offset of every
    // connection (on by default).
    void setOccasionalPing(bool on);
    // Accepted and kept, without effect: unreliable messages never wait in
    // this layer (they leave at the next pump). ENet's packet throttle is
    // configured never to slow down on varying round-trip times, so it drops
    // unreliable messages only under the simulator's bandwidth cap.
    void setUnreliableTimeout(uint32_t ms);

    // --- connections --------------------------------------------------------
    // Starts connecting to host (name or dotted address) : port. Its outcome
    // arrives as a notice. False when the peer is not active, the name does
    // not resolve, or no connection slot is free. A connection that exists
    // already gives ID_NOTICE_ALREADY_CONNECTED and true.
    bool connect(const std::string& host, uint16_t port);
    // Ends a connection. With sendNotification the remote side receives
    // ID_NOTICE_DISCONNECTION after every message queued before; without, it
    // is dropped at once and the remote side sees the connection lost later.
    // The local application receives no notice for a connection it closed.
    void closeConnection(const SystemAddress& address, bool sendNotification, uint8_t orderingChannel = 0);
    // Ends a connection that the application will not serve because it has
    // no room, after every message queued before: the remote side receives
    // ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS, as if this peer had been full
    // during set-up, rather than ID_NOTICE_DISCONNECTION. The local
    // application receives no notice for it.
    void closeConnectionAsFull(const SystemAddress& address);
    // includeInProgress: also connections still being set up;
    // includeDisconnecting: also those being closed.
    bool isConnected(const SystemAddress& address, bool includeInProgress = false,
                     bool includeDisconnecting = false) const;
    // Established connections, in the order they were established.
    std::vector<SystemAddress> getConnectionList() const;
    unsigned numberOfConnections() const;
    // Our own address as the remote system sees it (UNASSIGNED when not
    // connected to it).
    SystemAddress getExternalAddress(const SystemAddress& remote) const;
    // The bound socket's address (0.0.0.0 when bound to all).
    SystemAddress getInternalAddress() const;
    // ENet's mean round-trip time in ms, -1 when not connected.
    int getAveragePing(const SystemAddress& address) const;

    // --- messages -----------------------------------------------------------
    // Sends length bytes (data[0] is the id) to address, or with broadcast to
    // every connection but address (every connection when address is
    // UNASSIGNED). False when nothing could be queued: not active, no such
    // connection, empty message, or orderingChannel >= ORDERING_CHANNELS.
    bool send(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
              uint8_t orderingChannel, const SystemAddress& address, bool broadcast);
    // Sends the same message to every address of targets. Connections that
    // are not secured share one ENet packet, so the bytes are copied once.
    // False when it reached none of them.
    bool send(const uint8_t* data, size_t length, Priority priority, Reliability reliability,
              uint8_t orderingChannel, const std::vector<SystemAddress>& targets);
    // How long one pump may read the socket, in ms of real time (default 4).
    // A pump reads until the socket is dry; under a flood that outruns it,
    // it stops after the budget, so that the application's frame keeps its
    // pace and the flood costs time rather than real systems' datagrams.
    // It reads 1024 datagrams at least, however long the system holds the
    // thread off the processor meanwhile.
    void setReceiveBudget(uint32_t ms);
    // Spends up to ms of real time reading datagrams as they arrive, where
    // an application would sleep between frames; what they bring waits for
    // receive(). A socket left unread while the application sleeps fills up
    // under a flood, and the kernel then drops real systems' datagrams with
    // the flood's. Sleeps when the peer is not active.
    void idle(uint32_t ms);
    // Reads and answers what the socket holds now, as a pump of receive()
    // does; what it brings waits for receive(). For a caller held up by long
    // work between two frames (a client loading a level): the other side
    // drops a connection whose messages go unacknowledged for the drop
    // time-out, whatever this side was doing meanwhile.
    void service();
    // Returns the next packet, or null when none is waiting; pumps the
    // socket when nothing is queued, at most once per round: a round ends
    // with the null, so a caller that takes packets until null reads the
    // socket once, however fast datagrams come. Give each packet back with
    // deallocatePacket (the peer keeps it for a later message).
    Packet* receive();
    // No connection in any state and nothing queued, delayed or unsent: only
    // a datagram arriving on the socket can give the peer work.
    bool isQuiet() const;
    // The socket, for a caller that waits for datagrams among other things
    // (poll); -1 when the peer is not started.
    int getSocketDescriptor() const;
    void deallocatePacket(Packet* packet);
    // A packet of length bytes for pushBackPacket.
    Packet* allocatePacket(size_t length);
    // Queues a packet for receive(): at the head (handed out next) or at the
    // tail. It passes all plug-ins again. The peer takes ownership; the
    // packet is marked local.
    void pushBackPacket(Packet* packet, bool head);

    // --- plug-ins -----------------------------------------------------------
    void attachPlugin(Plugin* plugin);
    void detachPlugin(Plugin* plugin);

    // --- unconnected datagrams ------------------------------------------------
    // Sends an offline ping; a peer that is active answers with
    // ID_NOTICE_PONG carrying our send time and its offline ping response,
    // unless onlyIfAcceptingConnections and it has no free incoming slot, or
    // the pings exceed its bounds (see PongLimiter).
    // host may be a broadcast address. False when not active or unresolved.
    bool ping(const std::string& host, uint16_t port, bool onlyIfAcceptingConnections);
    // The bytes appended to our pongs (at most 400).
    void setOfflinePingResponse(const uint8_t* data, size_t length);
    // Delivers data as [ID_NOTICE_ADVERTISE][data] to the peer at host:port,
    // outside any connection (at most 400 bytes).
    bool advertiseSystem(const std::string& host, uint16_t port, const uint8_t* data, size_t length);
    // With on, advertisements and punch-through requests are handed out
    // only from the systems (address and port) this peer itself advertised
    // to lately (the last 16), as a game server hears only its master
    // server, which it registers with; every other is dropped as it is read.
    // Their source address can be forged too: at most 64 advertisements and
    // 64 punch-through requests a second of theirs are handed out beyond the
    // answers asked for (expectAdvertisements), and the rest count with the
    // floods of unconnected datagrams (see PongLimiter).
    // Off by default: a master server hears anyone. Pongs are always taken
    // only as answers to this peer's own pings (by the send time they echo
    // and the port pinged) within 10 s.
    void setUnconnectedOnlyFromAdvertised(bool on);
    // With the above on: the next count advertisements from, a system just
    // advertised to, sends within 10 s answer what this peer asked it (a
    // list of servers, a token), and are handed out beyond the bound of 64 a
    // second. Asking again keeps the larger count; counts are not added up.
    void expectAdvertisements(const SystemAddress& from, unsigned count);
    // Sends target an empty datagram that it ignores. Behind a NAT this opens
    // our mapping towards target, so that target's connect (or datagrams)
    // can come in: both sides punch, then one connects. False when not active.
    bool punch(const SystemAddress& target);
    // The facilitator's half of a punch-through: asks the peer at server to
    // open its way towards client (ID_NOTICE_PUNCHTHROUGH_REQUEST there),
    // outside any connection. False when not active.
    bool requestPunchthrough(const SystemAddress& server, const SystemAddress& client);

    // --- bounded logging --------------------------------------------------------
    // True when a complaint about what sender sent may be logged now; false
    // when it was only counted (see ComplaintLimiter). The library's own
    // complaints about remote systems go through the same bound, so nothing
    // a remote system sends can flood the log.
    bool admitComplaint(const SystemAddress& sender) const;

    // --- time ---------------------------------------------------------------
    // The clock of timestamps and timeouts; default getTime().
    void setClock(Clock clock);
    uint32_t getTime() const;

    // --- statistics and simulator ---------------------------------------------
    // Of one connection, or summed over all with UNASSIGNED. False when the
    // address is not connected.
    bool getStatistics(const SystemAddress& address, Statistics& out) const;
    void applyNetworkSimulator(const SimulatorSettings& settings);
    bool isNetworkSimulatorActive() const;

    // --- secured connections --------------------------------------------------
    // Client side: the server's public key file parts (tag, key). Server
    // side: the secret's two halves. Either side may be null. A client with a
    // key connects only to a server holding the matching secret (else
    // ID_NOTICE_KEY_MISMATCH); a server with a secret accepts only secured
    // clients. Every message of a secured connection is encrypted and
    // authenticated. False, logged, on a bad tag or while active.
    bool initializeSecurity(const uint8_t* tag, const uint8_t* publicKey, const uint8_t* secretFirstHalf,
                            const uint8_t* secretSecondHalf);
    void disableSecurity();

    // Makes a key pair in the key files' layout: publicFile gets the tag and
    // the public key (36 bytes), privateFile the secret (32 bytes).
    static void generateKeyPair(uint8_t publicFile[KEY_TAG_BYTES + PUBLIC_KEY_BYTES],
                                uint8_t privateFile[2 * SECRET_HALF_BYTES]);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace udpeer
