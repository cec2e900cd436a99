#pragma once
// Base of the peer's plug-ins. A plug-in sees every packet before the
// application (in attach order) and may absorb it; it is called from inside
// Peer::receive on the caller's thread. The attacher owns the plug-in; a
// plug-in may detach (and even delete) itself from inside any of its calls.

#include "udpeer/SystemAddress.h"

namespace udpeer
{

class Peer;
struct Packet;

enum class PluginResult
{
    CONTINUE, // pass the packet on to later plug-ins and the application
    STOP,     // absorb it: the peer deallocates it
};

class Plugin
{
public:
    virtual ~Plugin() = default;

    virtual void onAttach(Peer* peer) {}
    virtual void onDetach(Peer* peer) {}
    // Once per Peer::receive call, before packets are handed out.
    virtual void update(Peer* peer) {}
    virtual PluginResult onReceive(Peer* peer, Packet* packet) { return PluginResult::CONTINUE; }
    // The peer is shutting down; it detaches every plug-in right after.
    virtual void onShutdown(Peer* peer) {}
    // The local program closed the connection to address.
    virtual void onCloseConnection(Peer* peer, const SystemAddress& address) {}
};

} // namespace udpeer
