#pragma once

// The connecting side of a connection to one of several hosts (the ranking
// clients derive from it): owns its peer, attaches a version handshake and a
// multiple-connect plug-in per connect, and pumps received packets into
// handlePacket from a periodic task. Derived classes must not destroy
// themselves from inside handlePacket; they schedule that instead.

#include "Observable.h"
#include "RegisteredFpGroup.h"
#include "network/VersionHandshakePlugin.h"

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

class ClientInterface : public Observable
{
public:
    ClientInterface();
    ~ClientInterface() override;
    ClientInterface(const ClientInterface&) = delete;
    ClientInterface& operator=(const ClientInterface&) = delete;

    // True means the packet was handled.
    virtual bool handlePacket(udpeer::Packet* packet) = 0;

    // Starts the peer and connects to the first reachable host (see
    // MultipleConnectPlugin). publicKeyFile empty: not secured. sleepMs is
    // kept for callers; this peer has no thread of its own to pace. Throws
    // Exception on a key file or start-up failure, and on lists of
    // different length.
    void connect(const std::vector<std::string>& hosts, const std::vector<unsigned>& ports, unsigned retries,
                 ClientVersionCallback acceptVersion, unsigned sleepMs, float taskPeriod,
                 const std::string& publicKeyFile = "");

    // The receive loop; run by the task connect() adds.
    void handleNetwork(float period);

    udpeer::Peer* getInterface() const { return interface_.get(); }

private:
    std::unique_ptr<udpeer::Peer> interface_;
    RegisteredFpGroup tasks_;
};

} // namespace network
