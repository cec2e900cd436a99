#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "udpeer/LogLineLimiter.h"

using udpeer::LogLineLimiter;

namespace
{

// What the limiter let through and the summaries it wrote, as a log would
// hold them.
struct Written
{
    std::vector<std::string> lines;

    LogLineLimiter::Summary summary()
    {
        return [this](std::uint64_t unlogged, std::uint32_t elapsedMs) {
            lines.push_back(std::to_string(unlogged) + " not logged in " + std::to_string(elapsedMs) + " ms");
        };
    }
};

} // namespace

// Lines at given times against 2 lines per 1000 ms, also across the wrap of
// the millisecond clock: the first lines of an interval are logged, the rest
// summed up in one line when the interval has ended, by the next line or a
// flush, whichever comes first.
TEST(LogLineLimiter, LogsTheFirstLinesOfAnIntervalAndOneLineCountingTheRest)
{
    const struct
    {
        const char* name;
        std::uint32_t first; // the clock at the first line
    } cases[] = {{"from zero", 0}, {"mid-range", 123456}, {"across the wrap", 0xFFFFFF00u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Written written;
        LogLineLimiter limiter(2, 1000, written.summary());
        const auto line = [&](std::uint32_t offset) {
            if (limiter.admit(c.first + offset))
                written.lines.push_back("line at +" + std::to_string(offset));
        };
        for (std::uint32_t offset : {0u, 1u, 2u, 500u, 999u})
            line(offset);
        EXPECT_EQ(limiter.unlogged(), 3u);
        limiter.flush(c.first + 999);
        EXPECT_EQ(written.lines, (std::vector<std::string>{"line at +0", "line at +1"}))
            << "not before its end";

        // The next line ends the interval: the summary comes before it.
        line(1200);
        line(1201);
        line(1202);
        // A flush ends the next one.
        limiter.flush(c.first + 2199);
        EXPECT_EQ(written.lines.size(), 5u);
        limiter.flush(c.first + 2200);
        limiter.flush(c.first + 2300);
        // An interval that left nothing out has no summary.
        line(5000);
        limiter.flush(c.first + 7000);
        EXPECT_EQ(written.lines, (std::vector<std::string>{
                                     "line at +0",
                                     "line at +1",
                                     "3 not logged in 1200 ms",
                                     "line at +1200",
                                     "line at +1201",
                                     "1 not logged in 1000 ms",
                                     "line at +5000",
                                 }));
        EXPECT_EQ(limiter.unlogged(), 0u);
    }
}

// An owner going away ends the interval early; one whose intervals a
// scheduler measures ends each of them, and the clock never does.
TEST(LogLineLimiter, EndsAnIntervalWhenItsOwnerSays)
{
    Written written;
    LogLineLimiter limiter(1, 10000, written.summary());
    EXPECT_TRUE(limiter.admit(100));
    EXPECT_FALSE(limiter.admit(200));
    limiter.endInterval(350);
    EXPECT_EQ(written.lines, (std::vector<std::string>{"1 not logged in 250 ms"}));
    EXPECT_TRUE(limiter.admit(400)) << "a new interval";
    limiter.endInterval(500);
    EXPECT_EQ(written.lines.size(), 1u) << "nothing left out, nothing to say";

    Written scheduled;
    LogLineLimiter still(2, 10000, scheduled.summary());
    unsigned admitted = 0;
    for (int i = 0; i < 1000; ++i)
        admitted += still.admit();
    EXPECT_EQ(admitted, 2u);
    EXPECT_TRUE(scheduled.lines.empty());
    still.endInterval();
    EXPECT_EQ(scheduled.lines, (std::vector<std::string>{"998 not logged in 0 ms"}));
    EXPECT_TRUE(still.admit());
}
