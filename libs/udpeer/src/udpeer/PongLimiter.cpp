#include "udpeer/PongLimiter.h"

namespace udpeer
{

void PongLimiter::startIntervalWhenDue(uint32_t now)
{
    if (started_ && uint32_t(now - window_start_) < INTERVAL_MS)
        return;
    started_ = true;
    window_start_ = now;
    answered_ = 0;
    refused_ = 0;
    per_source_.clear();
}

bool PongLimiter::admit(uint32_t sourceIp, uint32_t now)
{
    startIntervalWhenDue(now);
    // Under a flood the total runs out first: the rest of the interval's
    // pings cost no look-up.
    if (answered_ >= IN_TOTAL || refused_ >= FLOOD_REFUSALS)
    {
        ++refused_;
        return false;
    }
    unsigned& count = per_source_[sourceIp];
    if (count >= PER_SOURCE)
    {
        ++refused_;
        return false;
    }
    ++count;
    ++answered_;
    return true;
}

void PongLimiter::refuse(uint32_t now)
{
    startIntervalWhenDue(now);
    ++refused_;
}

bool PongLimiter::flooded(uint32_t now) const
{
    return started_ && refused_ >= FLOOD_REFUSALS && uint32_t(now - window_start_) < INTERVAL_MS;
}

} // namespace udpeer
