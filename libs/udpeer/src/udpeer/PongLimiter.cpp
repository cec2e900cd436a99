#include "udpeer/PongLimiter.h"

namespace udpeer
{

void PongLimiter::startIntervalWhenDue(uint32_t now)
{
    if (!answered_.startIntervalWhenDue(now))
        return;
    refused_ = 0;
    flooded_answered_ = 0;
    heard_ = 0;
    per_source_.clear();
}

bool PongLimiter::admit(uint32_t sourceIp, uint32_t now)
{
    startIntervalWhenDue(now);
    if (refused_ >= FLOOD_REFUSALS)
    {
        // A source answered in this interval is one of the flood's, or a
        // browser that has its answer.
        if (flooded_answered_ >= FLOODED_PONGS || !per_source_.emplace(sourceIp, 1).second)
        {
            ++refused_;
            return false;
        }
        ++flooded_answered_;
        answered_.add(now);
        return true;
    }
    // Under a flood the total runs out first: the rest of the interval's
    // pings cost no look-up.
    if (answered_.count(now) >= IN_TOTAL)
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

bool PongLimiter::pingsFlooded(uint32_t now) const
{
    return refused_ >= FLOOD_REFUSALS + FLOODED_READS && answered_.isRunning(now);
}

bool PongLimiter::admitHeard(uint32_t now)
{
    startIntervalWhenDue(now);
    if (heard_ >= HEARD_IN_TOTAL)
    {
        ++refused_;
        return false;
    }
    ++heard_;
    return true;
}

bool PongLimiter::heardExhausted(uint32_t now) const
{
    return heard_ >= HEARD_IN_TOTAL && answered_.isRunning(now);
}

} // namespace udpeer
