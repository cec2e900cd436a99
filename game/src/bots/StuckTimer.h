#pragma once

#include "Vector.h"

// How long a bot's tank has been (nearly) standing, and what the bot does
// about it: after 3 s it backs out, after 7 s it flips the tank, after 15 s
// it has the tank destroyed, which brings a respawn and a fresh start.
class StuckTimer
{
public:
    enum ACTION
    {
        SA_NONE = 0,
        SA_BACK_OUT = 1,
        SA_FLIP = 2,
        SA_DESTROY = 3
    };

    // Below this squared speed (m²/s², about 0.39 m/s) the tank counts as
    // standing; above FREE_SPEED_SQR (about 1.73 m/s) it is free again once
    // it is FREE_DISTANCE from where it last stood; otherwise the time
    // keeps its value. Without the distance a tank that rocks against an
    // obstacle (forwards into it, backing out, forwards again) would never
    // count as stuck for long and never be freed.
    static constexpr float STUCK_SPEED_SQR = 0.15f;
    static constexpr float FREE_SPEED_SQR = 3.0f;
    // Metres: two cells of the waypoint grid.
    static constexpr float FREE_DISTANCE = 8.0f;
    // Once standing, a tank that stays within this distance (m) of where it
    // began to stand keeps counting at any speed: shaking in place frees
    // nothing.
    static constexpr float STAY_RADIUS = 2.0f;
    // A tank that has not stood yet but has stayed within STAY_RADIUS of one
    // spot for this long (s), at any speed, counts as standing since it came
    // there; so does one that comes to rest there sooner.
    static constexpr float STAY_START = 1.0f;
    // Seconds.
    static constexpr float BACK_OUT_AFTER = 3.0f;
    static constexpr float FLIP_AFTER = 7.0f;
    static constexpr float DESTROY_AFTER = 15.0f;

    // Counts the tick of dt seconds at the tank's squared speed and says what
    // to do. SA_DESTROY restarts the time at 0.
    ACTION update(const Vector& position, float speed_sqr, float dt);
    float getTime() const { return time_; }

private:
    float time_ = 0.0f;
    // Where the tank stands or last stood while the time counts.
    Vector anchor_;
    // The spot the tank has stayed within STAY_RADIUS of, and since when.
    Vector circle_;
    float circle_time_ = 0.0f;
};
