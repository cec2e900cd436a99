/*
 * Turns points in the tank's own frame into driving buttons and turret input, keeping no state
 * between calls. A point is first reduced to its bearing, and the sector that bearing falls in
 * picks the buttons. driveTo also weighs the tank's speed and its turning circle. A button that a
 * branch does not mention keeps the value the caller passed in.
 */
#include "bots/BotSteering.h"

#include <cmath>

#include "players/PlayerInput.h"
#include "Vector.h"

float BotSteering::hullAngle(const Vector& p)
{
    float angle = std::atan2(-p.x_, -p.z_);
    // A point square to the right, (1, 0, 0), gives -pi/2 here and becomes 3 pi/2.
    if (angle < 0.0f)
        angle += TWO_PI;
    return angle;
}

float BotSteering::steeringDegrees(const Vector& p)
{
    float degrees = std::atan2(p.x_, -p.z_) * 180.0f / PI;
    if (degrees < 0.0f)
        degrees += 360.0f;
    return degrees;
}

void BotSteering::steer(float degrees, bool may_accelerate, PlayerInput& input)
{
    if (degrees >= 350.0f || degrees < 10.0f)
    {
        input.accelerate_ = true;
    }
    else if (degrees < 170.0f)
    {
        input.accelerate_ = may_accelerate;
        input.turn_right_ = true;
    }
    else if (degrees < 180.0f)
    {
        input.decelerate_ = true;
        input.turn_right_ = true;
    }
    else if (degrees < 190.0f)
    {
        input.decelerate_ = true;
        input.turn_left_ = true;
    }
    else
    {
        input.accelerate_ = may_accelerate;
        input.turn_left_ = true;
    }
}

bool BotSteering::isReached(const Vector& p) { return p.length2() < REACHED_DISTANCE_SQR; }

bool BotSteering::isInsideTurn(const Vector& p)
{
    // The circle touches the tank's heading at the tank and has its centre
    // TURNING_RADIUS to the side: a point at distance d and bearing b lies in
    // it when d < 2 R |sin b|, that is when d^2 < 2 R |x|.
    const float distance_sqr = p.x_ * p.x_ + p.z_ * p.z_;
    return distance_sqr < 2.0f * TURNING_RADIUS * std::fabs(p.x_);
}

void BotSteering::driveTo(const Vector& p, float speed, PlayerInput& input)
{
    const float degrees = steeringDegrees(p);
    const bool right = degrees < 180.0f;
    const float off_ahead = right ? degrees : 360.0f - degrees;
    if (isAhead(degrees, 10.0f))
    {
        input.accelerate_ = true;
        return;
    }
    // The point (3, 0, -3) has a squared distance of 18, below 2 * 6.5 * 3 = 39, so the tank
    // backs; (3, 0, -10) has 109 and is driven to forwards.
    if (isInsideTurn(p))
    {
        input.decelerate_ = true;
        input.turn_left_ = right;
        input.turn_right_ = !right;
        return;
    }
    input.accelerate_ = speed <= (off_ahead < SHARP_TURN ? CURVE_SPEED : SLOW_TURN_SPEED);
    input.turn_right_ = right;
    input.turn_left_ = !right;
}

float BotSteering::yawError(float wanted, float current)
{
    float error = wanted - current;
    // Across the wrap at 0, wanted 0.1 and current 6.2 differ by -6.1, but the short way is 0.1 +
    // 0.083 = 0.183, to the left.
    if (std::fabs(error) > PI)
        error = wanted < current ? wanted + (TWO_PI - current) : -(current + (TWO_PI - wanted));
    if (std::fabs(error) > 0.03f)
        error *= 14.0f;
    return error;
}

float BotSteering::pitchInput(float error) { return std::fabs(error) > 0.03f ? 10.0f * error : error; }

bool BotSteering::isAhead(float degrees, float half_width)
{
    return degrees >= 360.0f - half_width || degrees < half_width;
}
