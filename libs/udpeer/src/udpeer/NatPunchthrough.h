#pragma once
// The game server's half of a punch-through. A client behind a router
// cannot connect to a server behind another one: each router drops what
// comes from outside unasked. The facilitator (the master server, which both
// sides already talk to) tells the server who is about to connect
// (ID_NOTICE_PUNCHTHROUGH_REQUEST); this plug-in then sends that system one
// empty datagram (Peer::punch), which opens the server's router towards it,
// and the client's connect gets through.
//
// Requests are answered only when they come from the facilitator's address:
// anyone else could otherwise make the server send datagrams to addresses of
// their choosing. This plug-in never acts as a facilitator for others. The
// attacher owns it; it keeps no state about the peer.

#include "udpeer/Plugin.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{

class NatPunchthrough : public Plugin
{
public:
    // Requests from any other address are absorbed unanswered;
    // UNASSIGNED (the default) answers none.
    void setFacilitator(const SystemAddress& facilitator) { facilitator_ = facilitator; }
    const SystemAddress& getFacilitator() const { return facilitator_; }

    PluginResult onReceive(Peer* peer, Packet* packet) override;

private:
    SystemAddress facilitator_ = UNASSIGNED;
};

} // namespace udpeer
