#include "udpeer/ComplaintLimiter.h"

#include <string>

namespace udpeer
{

bool ComplaintLimiter::admit(const SystemAddress& sender, uint32_t now)
{
    flush(now);
    auto it = suppressed_.find(sender.binaryAddress);
    if (it != suppressed_.end())
    {
        ++it->second;
        return false;
    }
    if (suppressed_.size() >= senders_per_interval_)
    {
        ++overflow_;
        return false;
    }
    suppressed_.emplace(sender.binaryAddress, 0);
    return true;
}

void ComplaintLimiter::flush(uint32_t now, LogLevel level)
{
    // Counts are only kept inside an interval, so the first call has none
    // to log.
    if (interval_.isRunning(now))
        return;
    const std::string period = " in the last " + std::to_string((now - interval_.start()) / 1000) + " s";
    for (const auto& [host, count] : suppressed_)
        if (count > 0)
            log(level, std::to_string(count) + " more complaints about " +
                           SystemAddress(host, 0).toString(false) + period + " not logged");
    if (overflow_ > 0)
        log(level, std::to_string(overflow_) + " complaints about further senders" + period + " not logged");
    suppressed_.clear();
    overflow_ = 0;
    interval_.startIntervalWhenDue(now);
}

} // namespace udpeer
