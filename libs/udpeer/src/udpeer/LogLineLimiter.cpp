/*
 * Counts refused lines on top of an IntervalCounter and reports them through the owner's summary
 * when the interval ends.
 */
#include "udpeer/LogLineLimiter.h"

#include <utility>

namespace udpeer
{

LogLineLimiter::LogLineLimiter(std::uint32_t linesPerInterval, std::uint32_t intervalMs, Summary summary)
    : lines_per_interval_(linesPerInterval), interval_(intervalMs), summary_(std::move(summary))
{}

bool LogLineLimiter::admit(std::uint32_t now)
{
    // Must precede interval_.admit, which would restart the interval and lose its start. With 1
    // line per 10000 ms and events at 0, 5 and 12000, the third first reports 1 unlogged over
    // 12000 ms, then is logged.
    flush(now);
    if (interval_.admit(now, lines_per_interval_))
        return true;
    ++unlogged_;
    return false;
}

void LogLineLimiter::flush(std::uint32_t now)
{
    if (unlogged_ > 0 && !interval_.isRunning(now))
        endInterval(now);
}

void LogLineLimiter::endInterval(std::uint32_t now)
{
    // Reset before the summary runs: the log it writes to may lead back here.
    const std::uint64_t unlogged = unlogged_;
    unlogged_ = 0;
    const std::uint32_t elapsed = now - interval_.start();
    interval_.end();
    if (unlogged > 0 && summary_)
        summary_(unlogged, elapsed);
}

} // namespace udpeer
