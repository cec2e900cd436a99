#pragma once
// Bounds the pongs a peer sends. A ping is 12 bytes with a source address
// nobody checks, its pong up to 400 bytes longer: answered without bound,
// a flood of forged pings makes the peer a reflector towards the forged
// address and spends its time on sends while real clients' connects wait
// in the socket. A source (keyed by its IP address, since a sender can
// change ports at will) gets a few pongs a second, far more than a server
// browser asks for; all sources together get a bounded number, so forged
// sources without end cannot add up to a flood either. Pings beyond the
// bounds go unanswered.
// Unanswered pings still cost a read each, which is what a flood of them
// costs the peer: past FLOOD_REFUSALS of them in an interval (malformed
// pings and every other unconnected datagram dropped for what it is count
// too: unknown kinds, punch-throughs, pongs and advertisements that answer
// nothing) no more of the
// interval's pings are answered, and the peer stops reading them (see
// Peer::Impl::filterUnanswered) until flooded() turns false.
// Owned by its peer; used on the peer's thread only.

#include <cstdint>
#include <unordered_map>

#include "udpeer/IntervalCounter.h"

namespace udpeer
{

class PongLimiter
{
public:
    static constexpr uint32_t INTERVAL_MS = 1000;
    static constexpr unsigned PER_SOURCE = 4;
    static constexpr unsigned IN_TOTAL = 256;
    // Many times what all the server browsers of a busy server send.
    static constexpr unsigned FLOOD_REFUSALS = 1024;

    // True when a ping from sourceIp may be answered now (and counts it);
    // now is in ms of any clock that wraps.
    bool admit(uint32_t sourceIp, uint32_t now);
    // Counts an unconnected datagram left unanswered for what it is (a
    // malformed ping, an unknown kind, one that answers nothing).
    void refuse(uint32_t now);
    // True from the interval's FLOOD_REFUSALS-th unanswered ping to its end.
    bool flooded(uint32_t now) const;

private:
    void startIntervalWhenDue(uint32_t now);

    // Counts the pongs; its interval is the one the rest starts afresh with.
    IntervalCounter answered_{INTERVAL_MS};
    unsigned refused_ = 0;
    // Source IP -> pongs in this interval; at most IN_TOTAL entries.
    std::unordered_map<uint32_t, unsigned> per_source_;
};

} // namespace udpeer
