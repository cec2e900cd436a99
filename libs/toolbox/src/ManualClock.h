#pragma once

#include "Clock.h"

// A clock that only moves when told to: for tests of code that reads time.
class ManualClock : public Clock
{
public:
    explicit ManualClock(std::uint64_t start_ms = 0) : now_(start_ms) {}

    std::uint64_t getMilliseconds() const override { return now_; }

    void advance(std::uint64_t ms) { now_ += ms; }
    void set(std::uint64_t ms) { now_ = ms; }

private:
    std::uint64_t now_;
};
