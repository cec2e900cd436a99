// What a bot does the longer its tank stands: back out after 3 s, flip after
// 7 s, have the tank destroyed after 15 s; and what frees it.

#include <vector>

#include <gtest/gtest.h>

#include "Vector.h"
#include "bots/StuckTimer.h"

namespace
{

// A power of two, so that the sums of ticks are exact.
constexpr float TICK = 0.0625f;

struct Phase
{
    float seconds;                  // how long the phase lasts
    float speed_sqr;                // the tank's squared speed in it
    float x;                        // where the tank is (m along x)
    StuckTimer::ACTION last_action; // the action of the phase's last tick
    float time_after;               // the stuck time after it
};

void runTimeline(const std::vector<Phase>& phases)
{
    StuckTimer timer;
    float at = 0.0f;
    for (const Phase& phase : phases)
    {
        StuckTimer::ACTION action = StuckTimer::SA_NONE;
        for (float t = 0.0f; t < phase.seconds - 1e-4f; t += TICK)
            action = timer.update(Vector(phase.x, 0, 0), phase.speed_sqr, TICK);
        at += phase.seconds;
        EXPECT_EQ(action, phase.last_action) << "at " << at << " s";
        EXPECT_NEAR(timer.getTime(), phase.time_after, 1e-3f) << "at " << at << " s";
    }
}

TEST(StuckTimerTest, standingStillBacksOutThenFlipsThenDestroys)
{
    runTimeline({
        {3.0f, 0.0f, 0.0f, StuckTimer::SA_NONE, 3.0f},
        {0.0625f, 0.0f, 0.0f, StuckTimer::SA_BACK_OUT, 3.0625f},
        {3.9375f, 0.0f, 0.0f, StuckTimer::SA_BACK_OUT, 7.0f},
        {0.0625f, 0.0f, 0.0f, StuckTimer::SA_FLIP, 7.0625f},
        {7.9375f, 0.0f, 0.0f, StuckTimer::SA_FLIP, 15.0f},
        // Beyond 15 s: destroyed, and the count starts again.
        {0.0625f, 0.0f, 0.0f, StuckTimer::SA_DESTROY, 0.0f},
        {0.0625f, 0.0f, 0.0f, StuckTimer::SA_NONE, 0.0625f},
    });
}

TEST(StuckTimerTest, slowMotionKeepsTheTimeAndDrivingAwayResetsIt)
{
    runTimeline({
        {2.0f, 0.1f, 0.0f, StuckTimer::SA_NONE, 2.0f},
        // Between the two speeds and away from the spot the time neither
        // grows nor resets.
        {5.0f, 1.0f, 3.0f, StuckTimer::SA_NONE, 2.0f},
        {1.5f, 0.0f, 3.0f, StuckTimer::SA_BACK_OUT, 3.5f},
        // Fast, but rocking near the spot where it stood last: still stuck.
        {1.0f, 4.0f, 6.0f, StuckTimer::SA_BACK_OUT, 3.5f},
        {1.0f, 4.0f, 9.0f, StuckTimer::SA_BACK_OUT, 3.5f},
        // Fast and clear of that spot: free.
        {0.0625f, 4.0f, 11.5f, StuckTimer::SA_NONE, 0.0f},
        // A new stand counts from where it begins.
        {1.0f, 0.0f, 11.5f, StuckTimer::SA_NONE, 1.0f},
        {0.0625f, 4.0f, 18.5f, StuckTimer::SA_NONE, 1.0f},
        {0.0625f, 4.0f, 20.0f, StuckTimer::SA_NONE, 0.0f},
    });
}

// Wheels spinning against a wall keep the tank faster than the standing
// speed, but it stays on one spot: after a second there it counts as
// standing since it came, and is freed like any standing tank.
TEST(StuckTimerTest, stayingOnOneSpotCountsAtAnySpeed)
{
    runTimeline({
        {0.9375f, 1.0f, 0.0f, StuckTimer::SA_NONE, 0.0f},
        {0.0625f, 1.0f, 1.5f, StuckTimer::SA_NONE, 1.0f},
        {2.0625f, 2.0f, -0.5f, StuckTimer::SA_BACK_OUT, 3.0625f},
        // Driving on from one spot to the next never counts.
        {0.0625f, 4.0f, 20.0f, StuckTimer::SA_NONE, 0.0f},
        {0.5f, 4.0f, 21.0f, StuckTimer::SA_NONE, 0.0f},
        {0.5f, 4.0f, 24.0f, StuckTimer::SA_NONE, 0.0f},
    });
}

// A tank that lands on a spot it cannot leave (a respawn dropped onto a
// wreck) rocks there a while before it rests: it stands since it came, so
// that it is destroyed 15 s after it came, not 15 s after it came to rest.
TEST(StuckTimerTest, restingWhereItCameCountsSinceItCame)
{
    runTimeline({
        {0.0625f, 4.0f, 20.0f, StuckTimer::SA_NONE, 0.0f},
        {0.5f, 1.0f, 20.5f, StuckTimer::SA_NONE, 0.0f},
        {0.5f, 0.0f, 20.5f, StuckTimer::SA_NONE, 1.0f},
        {14.0f, 0.0f, 20.5f, StuckTimer::SA_FLIP, 15.0f},
        {0.0625f, 0.0f, 20.5f, StuckTimer::SA_DESTROY, 0.0f},
        // Put down at rest somewhere new (a respawn): it counts from that tick.
        {0.0625f, 0.0f, 40.0f, StuckTimer::SA_NONE, 0.0625f},
    });
}

// A tank that stood, drove off less than the free distance and stands again
// 8.5 m from the first spot is stuck where it stands now: the jolt of the
// flip there does not free it, so the count goes on to the destruction.
TEST(StuckTimerTest, aJoltWhereTheTankStandsNowDoesNotFreeIt)
{
    runTimeline({
        {1.0f, 0.0f, 0.0f, StuckTimer::SA_NONE, 1.0f},
        {1.0f, 4.0f, 7.5f, StuckTimer::SA_NONE, 1.0f},
        {7.0f, 0.0f, 8.5f, StuckTimer::SA_FLIP, 8.0f},
        {0.0625f, 4.0f, 8.6f, StuckTimer::SA_FLIP, 8.0625f},
        {7.0f, 0.0f, 8.6f, StuckTimer::SA_DESTROY, 0.0f},
    });
}

TEST(StuckTimerTest, shakingInPlaceCountsOn)
{
    runTimeline({
        {1.0f, 0.0f, 0.0f, StuckTimer::SA_NONE, 1.0f},
        // At any speed within 2 m of where it began to stand.
        {2.5f, 1.0f, 1.9f, StuckTimer::SA_BACK_OUT, 3.5f},
        {4.0f, 4.0f, -1.9f, StuckTimer::SA_FLIP, 7.5f},
        // Moving on without the speed to count as free: the time keeps.
        {1.0f, 1.0f, 2.1f, StuckTimer::SA_FLIP, 7.5f},
    });
}

} // namespace
