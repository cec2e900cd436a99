#pragma once
// Test helpers: peers on 127.0.0.1 pumped by hand, a manual clock, and a UDP
// relay that can hold back, reorder or corrupt the datagrams between a client
// and a server.

#include "udpeer/LogHook.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace udpeer::test
{

// A packet copied out of the peer, so tests can keep it.
struct Received
{
    SystemAddress from;
    std::vector<uint8_t> bytes;
    bool local = false;
    uint8_t id() const { return bytes.empty() ? 0 : bytes[0]; }
};

// Drains every waiting packet of the peers into their inboxes.
struct Pump
{
    struct Entry
    {
        Peer* peer;
        std::vector<Received>* inbox;
    };
    std::vector<Entry> entries;
    std::vector<std::function<void()>> extras; // relays, clock ticks

    void add(Peer& p, std::vector<Received>& inbox) { entries.push_back({&p, &inbox}); }

    void once()
    {
        for (auto& x : extras)
            x();
        for (auto& e : entries)
            while (Packet* p = e.peer->receive())
            {
                e.inbox->push_back(
                    {p->systemAddress, std::vector<uint8_t>(p->data, p->data + p->length), p->local});
                e.peer->deallocatePacket(p);
            }
    }

    // Pumps until done() holds or limitMs of real time passed (ENet itself
    // runs on real time). Returns done().
    bool until(const std::function<bool()>& done, int limitMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            once();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }
};

// An ENet host of the test's own, below this layer (a stranger that speaks
// ENet but not the library's protocol). It owns the host: a pump's extra that
// services it through service() does nothing once close() or its destruction
// freed the host, so no later pump can reach freed memory.
class RawHost
{
public:
    RawHost(const char* ip, size_t peerCount)
    {
        ENetAddress address{ENET_HOST_ANY, 0};
        enet_address_set_host_ip(&address, ip);
        host_.reset(enet_host_create(&address, peerCount, 66, 0, 0));
    }

    explicit operator bool() const { return host_ != nullptr; }
    ENetHost* get() const { return host_.get(); }

    // Connects to port on 127.0.0.1; null when the host has no free peer.
    ENetPeer* connect(uint16_t port, uint32_t data)
    {
        if (!host_)
            return nullptr;
        ENetAddress target;
        enet_address_set_host_ip(&target, "127.0.0.1");
        target.port = port;
        return enet_host_connect(host_.get(), &target, 66, data);
    }

    // Hands every waiting event to onEvent without blocking; a received
    // packet is destroyed after it.
    template<class OnEvent>
    void service(OnEvent&& onEvent)
    {
        ENetEvent e;
        while (host_ && enet_host_service(host_.get(), &e, 0) > 0)
        {
            onEvent(e);
            if (e.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(e.packet);
        }
    }
    void service()
    {
        service([](const ENetEvent&) {});
    }

    void close() { host_.reset(); }

private:
    struct Destroy
    {
        void operator()(ENetHost* host) const { enet_host_destroy(host); }
    };
    std::unique_ptr<ENetHost, Destroy> host_;
};

inline bool hasId(const std::vector<Received>& inbox, uint8_t id)
{
    for (auto& r : inbox)
        if (r.id() == id)
            return true;
    return false;
}
inline size_t countId(const std::vector<Received>& inbox, uint8_t id)
{
    size_t n = 0;
    for (auto& r : inbox)
        n += r.id() == id;
    return n;
}

// n client peers on 127.0.0.1, each with its inbox, pumped by pump; the
// timeouts are the library's defaults unless given.
struct Clients
{
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::vector<Received>> inboxes;

    Clients(size_t n, Pump& pump, uint32_t connectTimeoutMs = 5000, uint32_t dropTimeoutMs = 30000)
        : inboxes(n)
    {
        for (size_t i = 0; i < n; ++i)
        {
            peers.push_back(std::make_unique<Peer>());
            peers.back()->setTimeouts(connectTimeoutMs, dropTimeoutMs);
            if (!peers.back()->startup(1, 0, "127.0.0.1"))
                return;
            pump.add(*peers.back(), inboxes[i]);
        }
    }
    bool allStarted() const
    {
        for (auto& p : peers)
            if (!p->isActive())
                return false;
        return true;
    }
};

// How many inboxes of connecting peers hold each answer to the connect.
struct ConnectAnswers
{
    size_t accepted = 0;
    size_t full = 0;
    size_t unanswered = 0;
};
inline ConnectAnswers connectAnswers(const std::vector<std::vector<Received>>& inboxes)
{
    ConnectAnswers a;
    for (const auto& in : inboxes)
    {
        const bool accepted = hasId(in, ID_NOTICE_CONNECTION_ACCEPTED);
        const bool full = hasId(in, ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS);
        a.accepted += accepted;
        a.full += full;
        a.unanswered += !accepted && !full;
    }
    return a;
}

// Collects what the library logs, for assertions on its messages.
struct LogCapture
{
    std::vector<std::string> lines;
    LogCapture()
    {
        setLogHook([this](LogLevel, const std::string& text) { lines.push_back(text); });
    }
    ~LogCapture() { setLogHook(nullptr); }
    bool contains(const std::string& part) const
    {
        for (auto& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// A non-blocking UDP socket on 127.0.0.1 with a port of its own, put in port.
inline int openLoopbackSocket(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

inline sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Forwards datagrams between one client and a server through a port of its
// own. The client connects to the relay's port instead of the server's.
class UdpRelay
{
public:
    explicit UdpRelay(uint16_t serverPort)
        : fd_(openLoopbackSocket(port_)), server_(loopbackAddress(serverPort))
    {}
    ~UdpRelay() { close(fd_); }

    uint16_t port() const { return port_; }

    // While holding, datagrams from the client are kept instead of forwarded.
    void holdClientToServer(bool on) { hold_ = on; }
    size_t held() const { return heldDatagrams_.size(); }
    // Forwards the held datagrams, last first.
    void releaseReversed()
    {
        for (auto it = heldDatagrams_.rbegin(); it != heldDatagrams_.rend(); ++it)
            sendto(fd_, it->data(), it->size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
        heldDatagrams_.clear();
    }
    // Flips the last byte of the next server-to-client datagram of at least
    // minSize bytes.
    void corruptNextToClient(size_t minSize) { corruptMin_ = minSize; }
    bool corrupted() const { return corrupted_; }
    // Returns every datagram seen so far in either direction.
    const std::vector<std::vector<uint8_t>>& seen() const { return seen_; }

    void pump()
    {
        uint8_t buf[65536];
        for (;;)
        {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                return;
            std::vector<uint8_t> d(buf, buf + n);
            seen_.push_back(d);
            const bool fromServer =
                from.sin_port == server_.sin_port && from.sin_addr.s_addr == server_.sin_addr.s_addr;
            if (fromServer)
            {
                if (!haveClient_)
                    continue;
                if (corruptMin_ && d.size() >= corruptMin_)
                {
                    d.back() ^= 0x5A;
                    corruptMin_ = 0;
                    corrupted_ = true;
                }
                sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&client_), sizeof client_);
            }
            else
            {
                client_ = from;
                haveClient_ = true;
                if (hold_)
                    heldDatagrams_.push_back(d);
                else
                    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
            }
        }
    }

private:
    uint16_t port_ = 0; // before fd_, whose opening sets it
    int fd_ = -1;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool haveClient_ = false;
    bool hold_ = false;
    std::vector<std::vector<uint8_t>> heldDatagrams_;
    size_t corruptMin_ = 0;
    bool corrupted_ = false;
    std::vector<std::vector<uint8_t>> seen_;
};

// Binds an ephemeral loopback port and returns it, for peers that listen.
inline uint16_t startServer(Peer& server, uint16_t maxIncoming, uint16_t maxConnections = 8)
{
    server.setMaximumIncomingConnections(maxIncoming);
    if (!server.startup(maxConnections, 0, "127.0.0.1"))
        return 0;
    return server.getInternalAddress().port;
}

// Connects the client to a server on the port of 127.0.0.1, the pump running
// both; true once each side has had its notice.
inline bool connectOnLoopback(Peer& client, uint16_t port, Pump& pump,
                              const std::vector<Received>& clientInbox,
                              const std::vector<Received>& serverInbox)
{
    return client.connect("127.0.0.1", port) && pump.until([&] {
        return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED) &&
               hasId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION);
    });
}

} // namespace udpeer::test
