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
// second, so a system (by its IP address) gets at most PUNCHES_PER_TARGET
// punches an interval: requests that name one system over and over, as a
// forger aiming at it would, neither reach it more often nor spend the
// punches of the facilitator's other clients. This plug-in never acts as a
// facilitator for others. The attacher owns it; it keeps no state about the
// peer.

#include <unordered_map>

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
    static constexpr uint32_t PUNCHES_PER_TARGET = 2;

    // Requests from any other address are absorbed unanswered;
    // UNASSIGNED (the default) answers none.
    void setFacilitator(const SystemAddress& facilitator) { facilitator_ = facilitator; }
    const SystemAddress& getFacilitator() const { return facilitator_; }

    PluginResult onReceive(Peer* peer, Packet* packet) override;

private:
    SystemAddress facilitator_ = UNASSIGNED;
    // The punches of the running interval, by the peer's clock.
    IntervalCounter punches_{INTERVAL_MS};
    // IP address -> its punches in the running interval; at most
    // PUNCHES_PER_INTERVAL entries.
    std::unordered_map<uint32_t, uint32_t> per_target_;
};

} // namespace udpeer
