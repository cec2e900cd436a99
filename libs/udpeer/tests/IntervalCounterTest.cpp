#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "udpeer/IntervalCounter.h"

using udpeer::IntervalCounter;

// Events at given times against a limit of 2 per 1000 ms, also across the
// wrap of the millisecond clock: the first event starts an interval, and the
// first event at or after its end starts the next one.
TEST(IntervalCounter, AdmitsUpToTheLimitPerIntervalAlsoWhereTheClockWraps)
{
    struct Case
    {
        const char* name;
        std::uint32_t first; // the clock at the first event
    };
    const Case cases[] = {{"from zero", 0}, {"mid-range", 123456}, {"across the wrap", 0xFFFFFF00u}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IntervalCounter counter(1000);
        EXPECT_FALSE(counter.isRunning(c.first));
        EXPECT_EQ(counter.count(c.first), 0u);
        const std::vector<std::pair<std::uint32_t, bool>> events = {
            {0, true},
            {10, true},
            {500, false},
            {999, false},
            {1000, true},
            {1001, true},
            {1002, false},
            // A pause longer than an interval: the next event starts afresh.
            {5000, true},
        };
        for (const auto& [offset, admitted] : events)
            EXPECT_EQ(counter.admit(c.first + offset, 2), admitted) << "at +" << offset;
        EXPECT_EQ(counter.start(), c.first + 5000);
        EXPECT_EQ(counter.count(c.first + 5999), 1u);
        EXPECT_EQ(counter.count(c.first + 6000), 0u) << "the interval has run out";
    }
}

TEST(IntervalCounter, StartsAnIntervalOnlyWhenNoneRuns)
{
    IntervalCounter counter(10000);
    EXPECT_TRUE(counter.startIntervalWhenDue(50));
    counter.add(60);
    EXPECT_FALSE(counter.startIntervalWhenDue(10049));
    EXPECT_EQ(counter.count(10049), 1u);
    EXPECT_TRUE(counter.startIntervalWhenDue(10050));
    EXPECT_EQ(counter.count(10050), 0u);
    EXPECT_EQ(counter.intervalMs(), 10000u);
}
