// Raw datagrams into a peer's receive path, as its socket would read them:
// ENet's protocol, the peer's own unconnected datagrams (pings, pongs,
// advertisements, punches) and its connection set-up (hello, welcome,
// confirmation, clock samples), on the accepting end and on the connecting
// one.
//
// ENet reads and writes its socket, and reads its clock, inside its own
// code, so this target supplies those calls itself: the shared library calls
// them through the symbol table, where the program's own definitions come
// first. Datagrams then travel between the peers of this process only, the
// clock moves only as the input says, and sodium's random bytes are the same
// for every input, so an input replays the same way every time.
//
// Input: the first byte picks the end and its settings (see Settings); then
// entries, each a control byte (bits 0-1 the sender, 2-4 the time step before
// it, bit 5: read on without a pump) and one datagram. An empty datagram is a
// pump after the time step alone.

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <enet/enet.h>
#include <sodium.h>

#include "FuzzSupport.h"
#include "udpeer/LogHook.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace
{

using fuzz::Bytes;

// Longer than ENet reads (ENET_PROTOCOL_MAXIMUM_MTU), so that the failed
// read of an over-long datagram is reached.
constexpr std::size_t MAX_DATAGRAM = 4200;
constexpr int MAX_ENTRIES = 64;
constexpr enet_uint32 START_TIME = 100000;
constexpr enet_uint32 TIME_STEPS[8] = {0, 1, 30, 250, 1000, 2600, 10000, 40000};
constexpr std::uint8_t HOLD = 0x20;

constexpr std::uint16_t MAX_INCOMING = 3;
constexpr std::uint32_t CONNECT_TIMEOUT_MS = 2000;
constexpr std::uint32_t DROP_TIMEOUT_MS = 8000;

ENetAddress loopback(std::uint8_t last, enet_uint16 port)
{
    ENetAddress a;
    a.host = ENET_HOST_TO_NET_32(0x7F000000u | last);
    a.port = port;
    return a;
}

// The peer under test, and the senders of the input's datagrams: the first
// is the server the connecting end connects to and pings, the second the
// master the accepting end advertises to, the third shares the first's
// address.
const ENetAddress TESTED = loopback(1, 4000);
const ENetAddress SENDERS[4] = {loopback(2, 5000), loopback(3, 5001), loopback(2, 5002), loopback(4, 5003)};

std::string hostOf(const ENetAddress& a)
{
    char text[32];
    enet_address_get_host_ip(&a, text, sizeof text);
    return text;
}

bool same(const ENetAddress& a, const ENetAddress& b) { return a.host == b.host && a.port == b.port; }

// Settings of the tested peer, from the input's first byte.
struct Settings
{
    explicit Settings(std::uint8_t b)
        : accepting((b & 1) == 0), secured(b & 2), onlyFromAdvertised(b & 4), onePerAddress(b & 8)
    {}
    std::uint8_t byte() const
    {
        return std::uint8_t((accepting ? 0 : 1) | (secured ? 2 : 0) | (onlyFromAdvertised ? 4 : 0) |
                            (onePerAddress ? 8 : 0));
    }
    bool accepting;
    bool secured; // accepting: holds the secret; connecting: expects its key
    bool onlyFromAdvertised;
    bool onePerAddress;
};

// A fixed key pair, so that secured inputs replay; another seed, another
// pair.
struct Keys
{
    explicit Keys(std::uint8_t seed = 1)
    {
        for (std::size_t i = 0; i < sizeof secret; ++i)
            secret[i] = std::uint8_t(7 * i + seed);
        std::memcpy(publicFile, udpeer::KEY_FORMAT_TAG, udpeer::KEY_TAG_BYTES);
        crypto_scalarmult_base(publicFile + udpeer::KEY_TAG_BYTES, secret);
    }
    std::uint8_t secret[2 * udpeer::SECRET_HALF_BYTES];
    std::uint8_t publicFile[udpeer::KEY_TAG_BYTES + udpeer::PUBLIC_KEY_BYTES];
};

// --- sodium's random bytes, the same for every input -----------------------

std::uint64_t g_random = 0;

std::uint64_t nextRandom()
{
    // splitmix64
    std::uint64_t z = (g_random += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

randombytes_implementation g_randomImplementation = {
    [] { return "fuzz"; },
    [] { return std::uint32_t(nextRandom()); },
    nullptr,
    nullptr,
    [](void* const out, const std::size_t size) {
        auto* bytes = static_cast<std::uint8_t*>(out);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = std::uint8_t(nextRandom());
    },
    [] { return 0; },
};

// Before the library initialises sodium, which fixes its source.
const bool g_randomSet = randombytes_set_implementation(&g_randomImplementation) == 0;

// --- the wire ----------------------------------------------------------------

struct Datagram
{
    ENetAddress from;
    Bytes bytes;
};

struct Socket
{
    ENetAddress address; // as the other peers of the process see it
    std::deque<Datagram> inbox;
};

// The sockets of the process's peers and their clock. One per input.
struct Wire
{
    enet_uint32 time = START_TIME;
    std::map<ENetSocket, Socket> sockets;
    ENetSocket tested = -1;
    // What the tested peer's connect carried, which the server's
    // verification must echo (ENet draws it at random).
    std::optional<enet_uint32> connectId;
    // While a seed is recorded: what other peers sent the tested one,
    // handed to it entry by entry as an input would be.
    std::vector<Datagram>* recording = nullptr;
    unsigned reads = 0;
};

Wire* g_wire = nullptr;

// The offset of the first command of an ENet datagram, or 0 when none fits.
std::size_t firstCommand(const Bytes& bytes, std::size_t commandSize)
{
    if (bytes.size() < sizeof(ENetProtocolHeader))
        return 0;
    enet_uint16 peerId;
    std::memcpy(&peerId, bytes.data(), sizeof peerId);
    const std::size_t at = (ENET_NET_TO_HOST_16(peerId) & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME)
                               ? sizeof(ENetProtocolHeader)
                               : offsetof(ENetProtocolHeader, sentTime);
    return bytes.size() >= at + commandSize ? at : 0;
}

std::uint8_t commandOf(const Bytes& bytes, std::size_t at)
{
    return bytes[at + offsetof(ENetProtocolCommandHeader, command)] & ENET_PROTOCOL_COMMAND_MASK;
}

void send(Wire& wire, ENetSocket from, const ENetAddress& to, Bytes bytes)
{
    if (from == wire.tested)
    {
        const std::size_t at = firstCommand(bytes, sizeof(ENetProtocolConnect));
        if (at && commandOf(bytes, at) == ENET_PROTOCOL_COMMAND_CONNECT)
        {
            enet_uint32 id;
            std::memcpy(&id, bytes.data() + at + offsetof(ENetProtocolConnect, connectID), sizeof id);
            wire.connectId = id;
        }
    }
    const auto sender = wire.sockets.find(from);
    if (sender == wire.sockets.end())
        return;
    for (auto& [socket, receiver] : wire.sockets)
    {
        if (!same(receiver.address, to))
            continue;
        if (socket == wire.tested && wire.recording)
            wire.recording->push_back({sender->second.address, std::move(bytes)});
        else
            receiver.inbox.push_back({sender->second.address, std::move(bytes)});
        return;
    }
}

// The library's complaints, bounded as they are, would still fill the
// fuzzer's output.
void quiet()
{
    static const bool set = (udpeer::setLogHook([](udpeer::LogLevel, const std::string&) {}), true);
    (void)set;
}

void drain(udpeer::Peer& peer)
{
    while (udpeer::Packet* packet = peer.receive())
        peer.deallocatePacket(packet);
}

// The tested peer as the input sets it up, on a wire of its own.
class Tested
{
public:
    Tested(Wire& wire, const Settings& settings)
        : wire_(wire), settings_(settings), owned_(std::make_unique<udpeer::Peer>()), peer_(*owned_)
    {
        g_wire = &wire_;
        g_random = 0;
        static const Keys keys;
        peer_.setClock([this] { return wire_.time; });
        peer_.setTimeouts(CONNECT_TIMEOUT_MS, DROP_TIMEOUT_MS);
        // Real time must not cut a pump short: the input decides what is read.
        peer_.setReceiveBudget(60000);
        if (settings.accepting)
        {
            if (settings.secured)
                peer_.initializeSecurity(nullptr, nullptr, keys.secret,
                                         keys.secret + udpeer::SECRET_HALF_BYTES);
            if (settings.onePerAddress)
                peer_.setMaximumConnectionsPerAddress(1);
            peer_.setUnconnectedOnlyFromAdvertised(settings.onlyFromAdvertised);
            peer_.setMaximumIncomingConnections(MAX_INCOMING);
            const std::uint8_t response[] = {'f', 'u', 'z', 'z'};
            peer_.setOfflinePingResponse(response, sizeof response);
            start(4);
        }
        else
        {
            if (settings.secured)
                peer_.initializeSecurity(keys.publicFile, keys.publicFile + udpeer::KEY_TAG_BYTES, nullptr,
                                         nullptr);
            start(2);
        }
    }
    // The peer goes while its wire and clock are still there.
    ~Tested()
    {
        owned_.reset();
        g_wire = nullptr;
    }

    // What the peer sends before anything arrives: the accepting end
    // advertises itself to its master, the connecting one connects to its
    // server and pings it.
    void begin()
    {
        if (settings_.accepting)
        {
            const std::uint8_t ad[] = {1, 2, 3};
            peer_.advertiseSystem(hostOf(SENDERS[1]), SENDERS[1].port, ad, sizeof ad);
        }
        else
        {
            peer_.connect(hostOf(SENDERS[0]), SENDERS[0].port);
            peer_.ping(hostOf(SENDERS[0]), SENDERS[0].port, false);
        }
    }

    // One entry: the time step, then the datagram (if any) from sender.
    void take(std::uint8_t control, Bytes bytes)
    {
        const ENetAddress& from = SENDERS[control & 3];
        wire_.time += TIME_STEPS[(control >> 2) & 7];
        if (!bytes.empty())
        {
            // ENet drops a verification that does not echo the connect's
            // draw; the input cannot know it.
            const std::size_t at = firstCommand(bytes, sizeof(ENetProtocolVerifyConnect));
            if (!settings_.accepting && same(from, SENDERS[0]) && wire_.connectId && at &&
                commandOf(bytes, at) == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT)
                std::memcpy(bytes.data() + at + offsetof(ENetProtocolVerifyConnect, connectID),
                            &*wire_.connectId, sizeof(enet_uint32));
            wire_.sockets[wire_.tested].inbox.push_back({from, std::move(bytes)});
        }
        if (!(control & HOLD))
            pump();
    }

    // Hands out what arrived. On the accepting end a system's connection is
    // announced once, reported ended only after it was announced (a count
    // alone misses the end of one never announced while another is up), and
    // never more systems are held than the limit, however their set-ups and
    // ends interleave.
    void pump()
    {
        while (udpeer::Packet* packet = peer_.receive())
        {
            if (settings_.accepting && packet->local && packet->length > 0)
            {
                const std::uint8_t id = packet->data[0];
                if (id == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
                    fuzz::check(announced_.insert(packet->systemAddress).second);
                else if (id == udpeer::ID_NOTICE_DISCONNECTION || id == udpeer::ID_NOTICE_CONNECTION_LOST)
                    fuzz::check(announced_.erase(packet->systemAddress) == 1);
            }
            peer_.deallocatePacket(packet);
        }
        fuzz::check(announced_.size() <= MAX_INCOMING);
    }

private:
    void start(std::uint16_t connections)
    {
        fuzz::check(peer_.startup(connections, 0, "127.0.0.1"));
        wire_.tested = peer_.getSocketDescriptor();
        wire_.sockets[wire_.tested].address = TESTED;
    }

    Wire& wire_;
    Settings settings_;
    std::unique_ptr<udpeer::Peer> owned_;
    udpeer::Peer& peer_;
    // The systems whose connections were announced and have not ended.
    std::set<udpeer::SystemAddress> announced_;
};

} // namespace

// --- ENet's socket and clock ---------------------------------------------------

extern "C" enet_uint32 enet_time_get(void) { return g_wire ? g_wire->time : START_TIME; }

extern "C" int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers,
                                   size_t bufferCount)
{
    if (!g_wire)
        return 0;
    const auto it = g_wire->sockets.find(socket);
    if (it == g_wire->sockets.end() || it->second.inbox.empty())
        return 0;
    const Datagram d = std::move(it->second.inbox.front());
    it->second.inbox.pop_front();
    ++g_wire->reads;
    // Longer than the buffer: the system's read fails as truncated.
    if (bufferCount != 1 || d.bytes.size() > buffers[0].dataLength)
        return -1;
    std::memcpy(buffers[0].data, d.bytes.data(), d.bytes.size());
    if (address)
        *address = d.from;
    return int(d.bytes.size());
}

extern "C" int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers,
                                size_t bufferCount)
{
    Bytes bytes;
    for (std::size_t i = 0; i < bufferCount; ++i)
    {
        const auto* data = static_cast<const std::uint8_t*>(buffers[i].data);
        bytes.insert(bytes.end(), data, data + buffers[i].dataLength);
    }
    const int length = int(bytes.size());
    if (g_wire && address)
        send(*g_wire, socket, *address, std::move(bytes));
    return length;
}

extern "C" int enet_socket_wait(ENetSocket socket, enet_uint32* condition, enet_uint32)
{
    bool waiting = false;
    if (g_wire)
    {
        const auto it = g_wire->sockets.find(socket);
        waiting = it != g_wire->sockets.end() && !it->second.inbox.empty();
    }
    *condition =
        (*condition & ENET_SOCKET_WAIT_RECEIVE) && waiting ? ENET_SOCKET_WAIT_RECEIVE : ENET_SOCKET_WAIT_NONE;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepare();
    quiet();
    fuzz::check(g_randomSet);
    fuzz::InputReader input(data, size);
    Wire wire;
    Tested tested(wire, Settings(input.byte()));
    tested.begin();
    bool fed = false;
    for (int n = 0; n < MAX_ENTRIES && !input.empty(); ++n)
    {
        const std::uint8_t control = input.byte();
        Bytes bytes = input.piece(MAX_DATAGRAM);
        fed = fed || !bytes.empty();
        tested.take(control, std::move(bytes));
    }
    tested.pump();
    // The datagrams were read through this target's socket calls, not the
    // system's: else the target fuzzes nothing.
    fuzz::check(!fed || wire.reads > 0);
    return 0;
}

// --- seeds: exchanges of real peers, recorded ------------------------------------

namespace
{

// Runs the tested peer against one or more real peers on the wire and writes
// what they send it as an input.
class Recorder
{
public:
    explicit Recorder(const Settings& settings) : tested_(wire_, settings)
    {
        wire_.recording = &pending_;
        out_.push_back(settings.byte());
    }

    // A peer of the process at SENDERS[sender], started.
    udpeer::Peer& other(int sender, bool accepting, const std::uint8_t* secret = nullptr,
                        const std::uint8_t* publicFile = nullptr)
    {
        auto peer = std::make_unique<udpeer::Peer>();
        peer->setClock([this] { return wire_.time; });
        peer->setTimeouts(CONNECT_TIMEOUT_MS, DROP_TIMEOUT_MS);
        if (secret || publicFile)
            peer->initializeSecurity(publicFile, publicFile ? publicFile + udpeer::KEY_TAG_BYTES : nullptr,
                                     secret, secret ? secret + udpeer::SECRET_HALF_BYTES : nullptr);
        if (accepting)
            peer->setMaximumIncomingConnections(2);
        fuzz::check(peer->startup(2, 0, "127.0.0.1"));
        wire_.sockets[peer->getSocketDescriptor()].address = SENDERS[sender];
        others_.push_back(std::move(peer));
        return *others_.back();
    }

    // The tested peer's first sends, once the others are there to hear them.
    void begin()
    {
        tested_.begin();
        settle();
    }

    // Lets the peers exchange until none has anything to say.
    void settle()
    {
        for (int round = 0; round < 50; ++round)
        {
            for (auto& peer : others_)
                drain(*peer);
            if (pending_.empty())
                return;
            flush();
        }
    }

    // Time passes, and everyone pumps.
    void tick(std::uint8_t step)
    {
        entry(std::uint8_t(step << 2), {});
        settle();
    }

    // A datagram the project's writers never send, from sender.
    void raw(std::uint8_t sender, const Bytes& bytes) { entry(sender, bytes); }

    Bytes take()
    {
        flush();
        return std::move(out_);
    }

private:
    void flush()
    {
        std::vector<Datagram> sent;
        sent.swap(pending_);
        for (Datagram& d : sent)
        {
            const auto sender = std::find_if(std::begin(SENDERS), std::end(SENDERS),
                                             [&](const ENetAddress& a) { return same(a, d.from); });
            entry(std::uint8_t(sender - std::begin(SENDERS)), d.bytes);
        }
    }

    void entry(std::uint8_t control, const Bytes& bytes)
    {
        out_.push_back(control);
        fuzz::appendPiece(out_, bytes, MAX_DATAGRAM);
        tested_.take(control, bytes);
    }

    Wire wire_;
    std::vector<Datagram> pending_;
    Bytes out_;
    // Declared after the wire and before the others: it registers first
    // and its peer is destroyed last.
    Tested tested_;
    std::vector<std::unique_ptr<udpeer::Peer>> others_;
};

constexpr std::uint8_t UNCONNECTED_TAG[] = {0xFF, 0xFF, 'U', 'D', 'P', 'R'};

Bytes unconnected(std::uint8_t kind, const Bytes& body)
{
    Bytes out(std::begin(UNCONNECTED_TAG), std::end(UNCONNECTED_TAG));
    out.push_back(kind);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

const std::uint8_t PAYLOAD[] = {200, 1, 2, 3};

void message(udpeer::Peer& from, const ENetAddress& to, udpeer::Reliability reliability)
{
    udpeer::SystemAddress target;
    target.resolve(hostOf(to), to.port);
    from.send(PAYLOAD, sizeof PAYLOAD, udpeer::Priority::HIGH, reliability, 0, target, false);
}

// Accepting end: a client's whole life, then the unconnected kinds.
Bytes acceptingLife(std::uint8_t mode, bool securedClient)
{
    static const Keys keys;
    const Settings settings(mode);
    Recorder r(settings);
    udpeer::Peer& client = r.other(0, false, nullptr, securedClient ? keys.publicFile : nullptr);
    r.begin();
    client.connect(hostOf(TESTED), TESTED.port);
    r.settle();
    message(client, TESTED, udpeer::Reliability::RELIABLE_ORDERED);
    message(client, TESTED, udpeer::Reliability::UNRELIABLE_SEQUENCED);
    r.settle();
    r.tick(4); // clock samples
    client.ping(hostOf(TESTED), TESTED.port, true);
    client.punch(udpeer::SystemAddress(TESTED.host, TESTED.port));
    const std::uint8_t ad[] = {9, 8};
    client.advertiseSystem(hostOf(TESTED), TESTED.port, ad, sizeof ad);
    client.requestPunchthrough(udpeer::SystemAddress(TESTED.host, TESTED.port),
                               udpeer::SystemAddress(SENDERS[3].host, SENDERS[3].port));
    r.settle();
    r.raw(1, unconnected(3, {5}));                  // advertisement from the master
    r.raw(1, unconnected(5, {127, 0, 0, 9, 1, 2})); // punch request from the master
    r.raw(3, unconnected(1, {1, 2}));               // short ping
    r.raw(3, unconnected(2, {0, 0, 0, 0}));         // pong to nothing
    r.raw(3, unconnected(99, {}));                  // unknown kind
    client.closeConnection(udpeer::SystemAddress(TESTED.host, TESTED.port), true);
    r.settle();
    r.tick(6);
    return r.take();
}

// Accepting end with one connection per address: two clients of one address.
Bytes acceptingTwoOfOneAddress()
{
    Settings settings(0);
    settings.onePerAddress = true;
    Recorder r(settings);
    udpeer::Peer& first = r.other(0, false);
    udpeer::Peer& second = r.other(2, false);
    r.begin();
    first.connect(hostOf(TESTED), TESTED.port);
    r.settle();
    second.connect(hostOf(TESTED), TESTED.port);
    r.settle();
    r.tick(5);
    return r.take();
}

// Accepting end, secured, with a client connected: a second client, which
// holds another key than the server's, is welcomed but never confirms and
// ends its attempt. Its connection was never announced, so its end is not
// reported either.
Bytes acceptingOtherKeyBesideAClient()
{
    static const Keys keys;
    static const Keys otherKeys(3);
    Recorder r(Settings(2));
    udpeer::Peer& client = r.other(0, false, nullptr, keys.publicFile);
    udpeer::Peer& stranger = r.other(3, false, nullptr, otherKeys.publicFile);
    r.begin();
    client.connect(hostOf(TESTED), TESTED.port);
    r.settle();
    stranger.connect(hostOf(TESTED), TESTED.port);
    r.settle();
    r.tick(4);
    r.tick(6);
    return r.take();
}

// Connecting end: a server's side of the connection's life.
Bytes connectingLife(bool securedClient, bool securedServer, bool full)
{
    static const Keys keys;
    Settings settings(1);
    settings.secured = securedClient;
    Recorder r(settings);
    udpeer::Peer& server = r.other(0, !full, securedServer ? keys.secret : nullptr);
    if (full)
        server.setMaximumIncomingConnections(0);
    r.begin();
    const std::vector<udpeer::SystemAddress> clients = server.getConnectionList();
    for (const udpeer::SystemAddress& client : clients)
    {
        const std::uint8_t bytes[] = {200, 7};
        server.send(bytes, sizeof bytes, udpeer::Priority::HIGH, udpeer::Reliability::RELIABLE_ORDERED, 1,
                    client, false);
    }
    r.settle();
    r.tick(4);
    const std::uint8_t ad[] = {4};
    server.advertiseSystem(hostOf(TESTED), TESTED.port, ad, sizeof ad);
    r.settle();
    r.raw(1, unconnected(2, {0, 0, 0, 0})); // pong from a stranger
    for (const udpeer::SystemAddress& client : clients)
        server.closeConnection(client, true);
    r.settle();
    r.tick(6);
    return r.take();
}

// Accepting end: a datagram longer than ENet reads, then a ping behind it
// in the same read.
Bytes acceptingOverlong()
{
    Recorder r(Settings(0));
    r.begin();
    Bytes ping = unconnected(1, {0, 0, 0, 1, 0});
    Bytes overlong = ping;
    overlong.resize(ENET_PROTOCOL_MAXIMUM_MTU + 1);
    r.raw(3 | HOLD, overlong);
    r.raw(3, ping);
    return r.take();
}

} // namespace

namespace fuzz
{

std::vector<Bytes> seeds()
{
    quiet();
    std::vector<Bytes> out;
    out.push_back(acceptingLife(0, false));
    out.push_back(acceptingLife(2, true));  // secured
    out.push_back(acceptingLife(2, false)); // unsecured client of a secured server
    out.push_back(acceptingLife(0, true));  // secured client of an unsecured server
    out.push_back(acceptingLife(4, false)); // hears only the master
    out.push_back(acceptingTwoOfOneAddress());
    out.push_back(acceptingOtherKeyBesideAClient());
    out.push_back(acceptingOverlong());
    out.push_back(connectingLife(false, false, false));
    out.push_back(connectingLife(true, true, false));
    out.push_back(connectingLife(true, false, false)); // server without the key
    out.push_back(connectingLife(false, false, true)); // server full
    return out;
}

} // namespace fuzz
