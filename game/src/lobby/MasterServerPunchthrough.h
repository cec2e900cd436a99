#pragma once

// Connects the client's game peer to an internet game server: first directly,
// and when that fails through the master server, which brings both sides
// together (NAT punch-through). A plug-in of the client's peer that owns
// itself: create() attaches it, and it deletes itself once the game
// connection stands (the master let go), or when the peer shuts down.
//
// Only the master server (the resolved "master_server.host") may act as the
// facilitator; any other system connecting to the client meanwhile is closed.

#include <cstdint>
#include <string>

#include "RegisteredFpGroup.h"
#include "udpeer/Plugin.h"
#include "udpeer/SystemAddress.h"

namespace network
{
namespace master
{

class MasterServerRequest;

class MasterServerPunchthrough : public udpeer::Plugin
{
public:
    // The returned plug-in owns itself (see above).
    static MasterServerPunchthrough* create(udpeer::Peer* peer);

    ~MasterServerPunchthrough() override;

    void onAttach(udpeer::Peer* peer) override;
    void onDetach(udpeer::Peer* peer) override;
    udpeer::PluginResult onReceive(udpeer::Peer* peer, udpeer::Packet* packet) override;
    void onShutdown(udpeer::Peer* peer) override;

    // Tries server's ip at direct_port first; should that fail, the master
    // server is asked to help towards server's own port. Throws Exception
    // "Connection attempt failed " when the peer refuses the attempt.
    void connect(const udpeer::SystemAddress& server, std::uint16_t direct_port);

    const udpeer::SystemAddress& getTarget() const { return target_; }
    const udpeer::SystemAddress& getFacilitator() const { return facilitator_; }

private:
    MasterServerPunchthrough() = default;

    void requestToken();
    void onToken(void* answer);
    void onFailure();
    // Drops the running request, if any, without letting it report.
    void cancelRequest();
    void finish();
    // Logs message and throws it as Exception, which reaches the
    // application from its Peer::receive.
    [[noreturn]] void fail(const std::string& message);

    udpeer::PluginResult onFacilitatorConnected(const udpeer::SystemAddress& sender);

    udpeer::SystemAddress target_ = udpeer::UNASSIGNED;
    udpeer::SystemAddress facilitator_ = udpeer::UNASSIGNED;
    udpeer::Peer* interface_ = nullptr;
    MasterServerRequest* pending_request_ = nullptr;
    // The game server's own port, tried once the direct port failed; 0 once
    // used.
    std::uint16_t fallback_port_ = 0;
    // True while the master was asked to facilitate and has not yet
    // connected; only then is its connection the awaited one.
    bool awaiting_facilitator_ = false;
    RegisteredFpGroup tasks_;
};

} // namespace master
} // namespace network
