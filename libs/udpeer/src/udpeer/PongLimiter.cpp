#include "udpeer/PongLimiter.h"

namespace udpeer
{

bool PongLimiter::admit(uint32_t sourceIp, uint32_t now)
{
    if (!started_ || uint32_t(now - window_start_) >= INTERVAL_MS)
    {
        started_ = true;
        window_start_ = now;
        answered_ = 0;
        per_source_.clear();
    }
    // Under a flood the total runs out first: the rest of the interval's
    // pings cost no look-up.
    if (answered_ >= IN_TOTAL)
        return false;
    unsigned& count = per_source_[sourceIp];
    if (count >= PER_SOURCE)
        return false;
    ++count;
    ++answered_;
    return true;
}

} // namespace udpeer
