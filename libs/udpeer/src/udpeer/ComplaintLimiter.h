#pragma once
// Bounds what remote systems can make a program log. The first complaint
// about a sender (keyed by its IP address, since a sender can change ports at
// will) in an interval is logged; further ones are counted and summed up in
// one line per sender when the interval ends. Since unconnected datagrams may
// carry forged source addresses, the number of senders logged per interval
// is bounded too; complaints about the senders beyond it share one line.
// Owned by its peer; used on the peer's thread only.

#include "udpeer/IntervalCounter.h"
#include "udpeer/LogHook.h"
#include "udpeer/SystemAddress.h"

#include <cstdint>
#include <unordered_map>

namespace udpeer
{

class ComplaintLimiter
{
public:
    // intervalMs: length of one counting interval; senders: how many senders
    // get lines of their own per interval.
    explicit ComplaintLimiter(uint32_t intervalMs = 10000, unsigned senders = 32)
        : interval_(intervalMs), senders_per_interval_(senders)
    {}

    // True when the caller should log its complaint about sender now; false
    // when it was counted instead. now is in ms of any clock that wraps.
    bool admit(const SystemAddress& sender, uint32_t now);
    // Logs the counts of an interval that has ended (at level) and starts a
    // new one. Cheap when the interval is still running.
    void flush(uint32_t now, LogLevel level = LogLevel::WARNING);

private:
    IntervalCounter interval_;
    unsigned senders_per_interval_;
    // Sender IP -> complaints not logged in this interval.
    std::unordered_map<uint32_t, uint64_t> suppressed_;
    // Complaints about senders beyond the per-interval bound.
    uint64_t overflow_ = 0;
};

} // namespace udpeer
