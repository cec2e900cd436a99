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
// nothing, and what the systems a server hears send beyond HEARD_IN_TOTAL)
// the interval is flooded: the peer stops reading everything but pings (see
// Peer::Impl::filterUnanswered) until flooded() turns false, and answers
// only FLOODED_PONGS more pings, each the first of its source in the
// interval from a source that did not flood the interval before. A server
// browser pings once a second from one source, so it is still answered
// while a flood of any kind lasts, unless the flood's pings come from as
// many fresh sources. Past FLOODED_READS more refusals the flood is of
// pings: the peer stops reading those too, to the interval's end.
// It also bounds what a peer that hears only the systems it advertised to
// (a game server, its master server) hands out of theirs: their source
// address is no proof either. Advertisements and punch-through requests
// have a bound each, so that a flood of one forged kind leaves the other
// served. Answers the peer asked for come on top, within what it asked for
// (see expectAnswers): a server browser's list from its master is one
// advertisement per server, a thousand or more in one burst.
// Owned by its peer; used on the peer's thread only.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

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
    // Pongs of a flooded interval: a few browsers' pings, a small share of
    // the bytes of the FLOOD_REFUSALS datagrams at least that came first.
    static constexpr unsigned FLOODED_PONGS = 8;
    // Refusals of a flooded interval (pings, as the socket drops the rest)
    // before its pings are no longer read: a few hundredths of one core's
    // second, and all of a flood of some ten thousand pings a second.
    static constexpr unsigned FLOODED_READS = 16384;
    // Advertisements, and apart from them punch-through requests, handed
    // out per interval from the systems a server hears beyond the answers it
    // asked for: its master server sends a token per heartbeat and a
    // punch-through request per client it brings, a few a second at the most.
    static constexpr unsigned HEARD_IN_TOTAL = 64;
    // How long asked-for answers are taken, in ms, and from how many
    // systems at once (the latest asked keep theirs).
    static constexpr uint32_t ANSWER_WAIT_MS = 10000;
    static constexpr size_t ANSWER_WINDOWS = 16;
    // Sources whose pings an interval counts; pings from others are refused.
    static constexpr size_t TRACKED_SOURCES = 4096;

    // True when a ping from sourceIp may be answered now (and counts it);
    // now is in ms of any clock that wraps.
    bool admit(uint32_t sourceIp, uint32_t now);
    // Counts an unconnected datagram left unanswered for what it is (a
    // malformed ping, an unknown kind, one that answers nothing).
    void refuse(uint32_t now);
    // True from the interval's FLOOD_REFUSALS-th unanswered ping to its end.
    bool flooded(uint32_t now) const;
    // True from the interval's FLOODED_READS-th refusal after the flood
    // mark to its end: pings are no longer worth reading.
    bool pingsFlooded(uint32_t now) const;
    enum class Heard
    {
        ADVERTISEMENT,
        PUNCH_REQUEST
    };
    // The next count advertisements from source (an address key) within
    // ANSWER_WAIT_MS answer what the peer asked it: they are handed out
    // beyond HEARD_IN_TOTAL. Asking again keeps the larger of the two counts
    // and waits afresh; the answers are not added up.
    void expectAnswers(uint64_t source, unsigned count, uint32_t now);
    // True when a datagram of kind from source, a system the peer hears,
    // may be handed out now (and counts it, an awaited answer first);
    // refused ones count as refusals.
    bool admitHeard(Heard kind, uint64_t source, uint32_t now);
    // True while no datagram of kind may be handed out to the interval's end
    // from anyone: its bound reached, and no answer awaited.
    bool heardExhausted(Heard kind, uint32_t now) const;

private:
    void startIntervalWhenDue(uint32_t now);

    // Counts the pongs; its interval is the one the rest starts afresh with.
    IntervalCounter answered_{INTERVAL_MS};
    unsigned refused_ = 0;
    unsigned flooded_answered_ = 0;
    unsigned heard_[2] = {0, 0};
    struct Answers
    {
        uint64_t source;
        unsigned left;
        uint32_t askedAt;
    };
    // At most ANSWER_WINDOWS, the latest asked last.
    std::vector<Answers> answers_;
    struct Source
    {
        unsigned pings = 0;
        unsigned answered = 0;
    };
    // Source IP -> its pings in this interval, and in the one before when
    // that ended as this one started; at most TRACKED_SOURCES entries each.
    std::unordered_map<uint32_t, Source> per_source_;
    std::unordered_map<uint32_t, Source> previous_;
};

} // namespace udpeer
