#pragma once
// Bounds the lines that one kind of event writes to a log: the first lines
// of an interval are logged, the rest only counted, and when the interval
// ends one line (the owner's summary) says how many were left out. Whatever
// a remote system can make a program log goes through one of these, so that
// a flood costs a few lines per interval. Time is in ms of any clock that
// wraps, passed in by the caller. Not thread-safe.

#include "udpeer/IntervalCounter.h"

#include <cstdint>
#include <functional>

namespace udpeer
{

class LogLineLimiter
{
public:
    // Writes the line about an interval's lines that were not logged: how
    // many, and how long the interval had run when it ended, in ms.
    using Summary = std::function<void(std::uint64_t unlogged, std::uint32_t elapsedMs)>;

    // linesPerInterval lines are logged in each interval of intervalMs.
    LogLineLimiter(std::uint32_t linesPerInterval, std::uint32_t intervalMs, Summary summary);

    // True when the caller logs its line now; false when the line was only
    // counted. An interval that has run out by now is summed up first.
    bool admit(std::uint32_t now);
    // Sums up an interval that has run out by now, if it left lines out;
    // cheap while it runs. Owners call it now and then, so that a count is
    // not left waiting for the next line.
    void flush(std::uint32_t now);
    // Ends the running interval at now, run out or not, and sums it up: for
    // an owner that goes away, or whose intervals another clock measures.
    void endInterval(std::uint32_t now);

    // For an owner whose intervals only endInterval ends (a scheduler's
    // event measures them): the clock stands still, and the summary's
    // elapsed time is 0.
    bool admit() { return admit(0); }
    void endInterval() { endInterval(0); }

    bool isRunning(std::uint32_t now) const { return interval_.isRunning(now); }
    // Lines left out so far in the running interval.
    std::uint64_t unlogged() const { return unlogged_; }

private:
    std::uint32_t lines_per_interval_;
    IntervalCounter interval_;
    std::uint64_t unlogged_ = 0;
    Summary summary_;
};

} // namespace udpeer
