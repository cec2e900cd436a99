#include "udpeer/PongLimiter.h"

namespace udpeer
{

void PongLimiter::startIntervalWhenDue(uint32_t now)
{
    if (!answered_.startIntervalWhenDue(now))
        return;
    refused_ = 0;
    per_source_.clear();
}

bool PongLimiter::admit(uint32_t sourceIp, uint32_t now)
{
    startIntervalWhenDue(now);
    // Under a flood the total runs out first: the rest of the interval's
    // pings cost no look-up.
    if (answered_.count(now) >= IN_TOTAL || refused_ >= FLOOD_REFUSALS)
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
    answered_.add(now);
    return true;
}

void PongLimiter::refuse(uint32_t now)
{
    startIntervalWhenDue(now);
    ++refused_;
}

bool PongLimiter::flooded(uint32_t now) const
{
    return refused_ >= FLOOD_REFUSALS && answered_.isRunning(now);
}

} // namespace udpeer
