#pragma once
// Counts what happens in fixed intervals of a millisecond clock that wraps:
// the count of an interval that has run out starts again from zero at the
// next event. What bounds log lines or replies per interval keeps one of
// these per thing it bounds. Not thread-safe.

#include <cstdint>

namespace udpeer
{

class IntervalCounter
{
public:
    explicit IntervalCounter(uint32_t intervalMs) : interval_ms_(intervalMs) {}

    // Starts a new interval at now when none is running; true when it did
    // (a previous interval, if any, has ended).
    bool startIntervalWhenDue(uint32_t now)
    {
        if (started_ && uint32_t(now - start_) < interval_ms_)
            return false;
        started_ = true;
        start_ = now;
        count_ = 0;
        return true;
    }
    // Counts one event at now; true while the interval's events, this one
    // included, are at most limit.
    bool admit(uint32_t now, uint32_t limit)
    {
        startIntervalWhenDue(now);
        if (count_ < UINT32_MAX)
            ++count_;
        return count_ <= limit;
    }
    // Ends the running interval, if any: the next event starts one.
    void end() { started_ = false; }
    // Counts one event at now without a limit.
    void add(uint32_t now) { admit(now, UINT32_MAX); }

    // The events of the interval running at now; 0 when none runs.
    uint32_t count(uint32_t now) const { return isRunning(now) ? count_ : 0; }
    bool isRunning(uint32_t now) const { return started_ && uint32_t(now - start_) < interval_ms_; }
    // Where the latest interval started; meaningful once one has.
    uint32_t start() const { return start_; }
    uint32_t intervalMs() const { return interval_ms_; }

private:
    uint32_t interval_ms_;
    bool started_ = false;
    uint32_t start_ = 0;
    uint32_t count_ = 0;
};

} // namespace udpeer
