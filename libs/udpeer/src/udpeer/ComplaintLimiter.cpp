/*
 * Limits complaint lines with one LogLineLimiter per sender IP, created at the sender's first
 * complaint and erased once its interval has run out. Every call to admit flushes first, then asks
 * the sender's own limiter, or the shared one when the table is full. The limiters write their
 * summaries through log.
 */
#include "udpeer/ComplaintLimiter.h"

#include "udpeer/LogHook.h"

#include <string>

namespace udpeer
{

namespace
{

// Whole seconds, rounded down: 10999 ms reads as 10 s.
std::string period(uint32_t elapsedMs) { return " in the last " + std::to_string(elapsedMs / 1000) + " s"; }

} // namespace

ComplaintLimiter::ComplaintLimiter(uint32_t intervalMs, unsigned senders)
    : interval_ms_(intervalMs), senders_(senders),
      further_senders_(0, intervalMs, [](uint64_t unlogged, uint32_t elapsedMs) {
          // With a limit of 0 lines this limiter refuses every complaint, so its summary is their
          // only trace.
          log(LogLevel::WARNING, std::to_string(unlogged) + " complaints about further senders" +
                                     period(elapsedMs) + " not logged");
      })
{}

bool ComplaintLimiter::admit(const SystemAddress& sender, uint32_t now)
{
    // Ended senders must go before the size test below, or they would still hold places that a new
    // sender could take.
    flush(now);
    auto it = by_sender_.find(sender.binaryAddress);
    if (it == by_sender_.end())
    {
        if (by_sender_.size() >= senders_)
            return further_senders_.admit(now);
        const uint32_t host = sender.binaryAddress;
        it =
            by_sender_
                .try_emplace(host, 1, interval_ms_,
                             [host](uint64_t unlogged, uint32_t elapsedMs) {
                                 // Runs long after this call has returned, so it holds its own
                                 // copy of the address.
                                 log(LogLevel::WARNING, std::to_string(unlogged) + " more complaints about " +
                                                            SystemAddress(host, 0).toString(false) +
                                                            period(elapsedMs) + " not logged");
                             })
                .first;
    }
    return it->second.admit(now);
}

void ComplaintLimiter::flush(uint32_t now)
{
    for (auto it = by_sender_.begin(); it != by_sender_.end();)
    {
        // Sums up before the erase, which would discard the count.
        it->second.flush(now);
        // Its first complaint started the interval, so one that runs has one.
        if (it->second.isRunning(now))
            ++it;
        else
            it = by_sender_.erase(it);
    }
    further_senders_.flush(now);
}

} // namespace udpeer
