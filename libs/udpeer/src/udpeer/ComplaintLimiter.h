#pragma once
// Bounds what remote systems can make a program log. The first complaint
// about a sender (keyed by its IP address, since a sender can change ports at
// will) in an interval is logged; further ones are counted and summed up in
// one line per sender when the interval ends. Since unconnected datagrams may
// carry forged source addresses, the senders logged at once are bounded too;
// complaints about the senders beyond it share one line. Each sender's
// interval starts at its first complaint. Owned by its peer; used on the
// peer's thread only.

#include "udpeer/LogLineLimiter.h"
#include "udpeer/SystemAddress.h"

#include <cstdint>
#include <unordered_map>

namespace udpeer
{

class ComplaintLimiter
{
public:
    // intervalMs: length of one counting interval; senders: how many senders
    // get lines of their own in intervals that run at the same time.
    explicit ComplaintLimiter(uint32_t intervalMs = 10000, unsigned senders = 32);

    // True when the caller should log its complaint about sender now; false
    // when it was counted instead. now is in ms of any clock that wraps.
    bool admit(const SystemAddress& sender, uint32_t now);
    // Logs the counts of the intervals that have ended and forgets their
    // senders. Cheap while they still run.
    void flush(uint32_t now);

private:
    uint32_t interval_ms_;
    unsigned senders_;
    // Sender IP -> the bound on complaints about it; a sender stays until
    // its interval has ended.
    std::unordered_map<uint32_t, LogLineLimiter> by_sender_;
    // Complaints about senders beyond the bound, none of them logged.
    LogLineLimiter further_senders_;
};

} // namespace udpeer
