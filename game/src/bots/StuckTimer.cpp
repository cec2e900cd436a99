#include "bots/StuckTimer.h"

#include <algorithm>

StuckTimer::ACTION StuckTimer::update(const Vector& position, float speed_sqr, float dt)
{
    if ((position - circle_).length2() > STAY_RADIUS * STAY_RADIUS)
    {
        circle_ = position;
        circle_time_ = 0.0f;
    }
    else
    {
        circle_time_ += dt;
    }
    if (speed_sqr < STUCK_SPEED_SQR)
    {
        // Counting goes on from where the tank stands now: measured from an
        // earlier spot, a jolt of a flip where it stands would pass for
        // driving free.
        if (time_ == 0.0f || (position - anchor_).length2() > STAY_RADIUS * STAY_RADIUS)
            anchor_ = position;
        // A tank that comes to rest where it has stayed since it came (a
        // respawn that drops onto a wreck and rocks there) stands since it
        // came, as one that rocks on for STAY_START does: counted only from
        // the moment it rests, it would stand that much longer than
        // DESTROY_AFTER before it is freed.
        time_ = time_ == 0.0f ? std::max(circle_time_, dt) : time_ + dt;
    }
    else if (time_ > 0.0f && (position - anchor_).length2() < STAY_RADIUS * STAY_RADIUS)
    {
        // Shaking in place (wheels spinning against a wall, a ball jammed
        // under the nose) is no way out either.
        time_ += dt;
    }
    else if (speed_sqr > FREE_SPEED_SQR && (position - anchor_).length2() > FREE_DISTANCE * FREE_DISTANCE)
    {
        time_ = 0.0f;
    }

    // Wheels that spin or rock the tank never let it drop below the
    // standing speed, yet it stays where it is: it is stuck since it came.
    if (time_ == 0.0f && circle_time_ >= STAY_START)
    {
        anchor_ = circle_;
        time_ = circle_time_;
    }

    if (time_ > DESTROY_AFTER)
    {
        time_ = 0.0f;
        circle_time_ = 0.0f;
        return SA_DESTROY;
    }
    if (time_ > FLIP_AFTER)
        return SA_FLIP;
    if (time_ > BACK_OUT_AFTER)
        return SA_BACK_OUT;
    return SA_NONE;
}
