#pragma once

#include <cstdint>

// Source of the program's time in milliseconds. The process-wide steady clock
// serves the running program; tests hand a ManualClock to whoever reads time so
// that no test depends on how long it really took.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary fixed start; never goes backwards.
    virtual std::uint64_t getMilliseconds() const = 0;

    // The process-wide monotonic clock (std::chrono::steady_clock).
    static const Clock& steady();
};
