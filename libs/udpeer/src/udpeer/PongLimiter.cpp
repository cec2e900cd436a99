/*
 * Decides, one interval at a time, which pings are answered and which advertisements and
 * punch-through requests are handed out. Calls that admit or refuse first start a new interval
 * when due, then count; the const queries read the same counters and check that their interval
 * still runs, as stale counts stay until the next such call.
 */
#include "udpeer/PongLimiter.h"

#include <algorithm>

namespace udpeer
{

void PongLimiter::startIntervalWhenDue(uint32_t now)
{
    // Must be asked before the next line moves the interval. If the old one began at 0, a call at
    // 1500 looks at 500, inside it, and its sources become previous_; a call at 2300 looks at
    // 1300, and previous_ stays empty.
    const bool adjacent = answered_.isRunning(now - INTERVAL_MS);
    if (!answered_.startIntervalWhenDue(now))
        return;
    refused_ = 0;
    flooded_answered_ = 0;
    heard_[0] = heard_[1] = 0;
    previous_.clear();
    if (adjacent)
        previous_.swap(per_source_);
    per_source_.clear();
}

bool PongLimiter::admit(uint32_t sourceIp, uint32_t now)
{
    startIntervalWhenDue(now);
    auto it = per_source_.find(sourceIp);
    if (it == per_source_.end())
    {
        // Sources beyond the bound count as a flood's.
        if (per_source_.size() >= TRACKED_SOURCES)
        {
            ++refused_;
            return false;
        }
        it = per_source_.emplace(sourceIp, Source{}).first;
    }
    Source& source = it->second;
    // Counted even when the ping is then refused, so that previous_ can tell a flooding source in
    // the next interval.
    ++source.pings;
    if (refused_ >= FLOOD_REFUSALS)
    {
        // A browser pings once a second from one source: a source that
        // pinged before in this interval, or flooded the one before, is the
        // flood's.
        const auto before = previous_.find(sourceIp);
        if (flooded_answered_ >= FLOODED_PONGS || source.pings > 1 ||
            (before != previous_.end() && before->second.pings > PER_SOURCE))
        {
            ++refused_;
            return false;
        }
        ++source.answered;
        ++flooded_answered_;
        answered_.add(now);
        return true;
    }
    if (answered_.count(now) >= IN_TOTAL || source.answered >= PER_SOURCE)
    {
        ++refused_;
        return false;
    }
    ++source.answered;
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

void PongLimiter::expectAnswers(uint64_t source, unsigned count, uint32_t now)
{
    auto it =
        std::find_if(answers_.begin(), answers_.end(), [&](const Answers& a) { return a.source == source; });
    unsigned left = count;
    if (it != answers_.end())
    {
        // With 40 answers left, asking for 30 more in time keeps 40, and asking for 100 makes it
        // 100. After the wait only the new count holds.
        if (uint32_t(now - it->askedAt) < ANSWER_WAIT_MS)
            left = std::max(left, it->left);
        answers_.erase(it);
    }
    else if (answers_.size() >= ANSWER_WINDOWS)
        answers_.erase(answers_.begin());
    answers_.push_back({source, left, now});
}

bool PongLimiter::admitHeard(Heard kind, uint64_t source, uint32_t now)
{
    startIntervalWhenDue(now);
    // Awaited answers use up their own window and leave heard_ alone. Punch-through requests have
    // no such window.
    if (kind == Heard::ADVERTISEMENT)
        for (Answers& a : answers_)
            if (a.source == source && a.left > 0 && uint32_t(now - a.askedAt) < ANSWER_WAIT_MS)
            {
                --a.left;
                return true;
            }
    unsigned& heard = heard_[kind == Heard::ADVERTISEMENT ? 0 : 1];
    if (heard >= HEARD_IN_TOTAL)
    {
        ++refused_;
        return false;
    }
    ++heard;
    return true;
}

bool PongLimiter::heardExhausted(Heard kind, uint32_t now) const
{
    // One open window, whoever it belongs to, keeps advertisements from counting as exhausted,
    // since the answer must still get through the socket's filter.
    if (kind == Heard::ADVERTISEMENT)
        for (const Answers& a : answers_)
            if (a.left > 0 && uint32_t(now - a.askedAt) < ANSWER_WAIT_MS)
                return false;
    return heard_[kind == Heard::ADVERTISEMENT ? 0 : 1] >= HEARD_IN_TOTAL && answered_.isRunning(now);
}

} // namespace udpeer
