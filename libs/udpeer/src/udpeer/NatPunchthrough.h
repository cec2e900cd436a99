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
// their choosing. A source address can be forged, the facilitator's too, so
// at most PUNCHES_PER_INTERVAL requests an interval are answered; the
// facilitator asks once per attempt of a client, each repeated every half
// second. This plug-in never acts as a facilitator for others. The attacher
// owns it; it keeps no state about the peer.

#include "udpeer/IntervalCounter.h"
#include "udpeer/Plugin.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{

class NatPunchthrough : public Plugin
{
public:
    static constexpr uint32_t INTERVAL_MS = 1000;
    static constexpr uint32_t PUNCHES_PER_INTERVAL = 16;

    // Requests from any other address are absorbed unanswered;
    // UNASSIGNED (the default) answers none.
    void setFacilitator(const SystemAddress& facilitator) { facilitator_ = facilitator; }
    const SystemAddress& getFacilitator() const { return facilitator_; }

    PluginResult onReceive(Peer* peer, Packet* packet) override;

private:
    SystemAddress facilitator_ = UNASSIGNED;
    // The punches of the running interval, by the peer's clock.
    IntervalCounter punches_{INTERVAL_MS};
};

} // namespace udpeer
