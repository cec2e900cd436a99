#pragma once

// The listening side of the game's connections: owns the peer and its
// version handshake, pumps received packets into handlePacket once per
// frame, keeps the version of every connected peer, and offers the console
// functions "printConnections" and "closeConnection". The network server
// derives from it and supplies the handler and the acceptance rule.

#include "RegisteredFpGroup.h"
#include "network/VersionHandshakePlugin.h"
#include "network/VersionInfo.h"
#include "udpeer/SystemAddress.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace udpeer
{
class Peer;
struct Packet;
} // namespace udpeer

namespace network
{

class ServerInterface
{
public:
    struct ConnectionInfo
    {
        VersionInfo version;
        // System milliseconds when its handshake ended.
        std::uint64_t connected_since_ms = 0;
    };

    explicit ServerInterface(ServerVersionCallback acceptVersion);
    virtual ~ServerInterface();
    ServerInterface(const ServerInterface&) = delete;
    ServerInterface& operator=(const ServerInterface&) = delete;

    // True means the packet was handled.
    virtual bool handlePacket(udpeer::Packet* packet) = 0;
    // Address, version and time connected, or the address alone (with a
    // warning) for an unknown connection.
    virtual std::string describeConnection(const udpeer::SystemAddress& address);

    // Opens the port and starts the receive task. privateKeyFile empty: not
    // secured. sleepMs is kept for callers; this peer has no thread of its
    // own to pace. Throws Exception when the key file or the port fails.
    // maxConnections is what the log line names; spareConnections more are
    // opened beyond it (to tell a client over the limit why it is refused).
    void start(const std::string& name, unsigned port, unsigned maxConnections, unsigned sleepMs,
               unsigned mtu, const std::string& privateKeyFile = "", unsigned spareConnections = 0);
    // Closes a connection that has not finished the library's set-up and the
    // version handshake within timeoutMs (each counted from its own start),
    // and refuses connections beyond connectionsPerAddress from one IP
    // address (0: no limit), those being set up included.
    void setHandshakeLimits(unsigned timeoutMs, unsigned connectionsPerAddress);

    // The receive loop; run every frame by the task start() adds.
    void handleNetwork(float frameTime);

    udpeer::Peer* getInterface() const { return interface_.get(); }
    const std::map<udpeer::SystemAddress, ConnectionInfo>& getConnections() const { return connections_; }

    // The console functions.
    std::string printConnections(const std::vector<std::string>& args);
    std::string closeConnection(const std::vector<std::string>& args);

private:
    void forgetClosedConnections();

    std::unique_ptr<VersionHandshakePlugin> version_plugin_;
    std::unique_ptr<udpeer::Peer> interface_;
    RegisteredFpGroup tasks_;
    std::map<udpeer::SystemAddress, ConnectionInfo> connections_;
};

} // namespace network
