#pragma once

// The geometry every bot drives and aims by, as plain functions of points in
// the tank's own frame (x to the right, y up, -z ahead): the angles a point
// is seen at, the driving buttons that head for it, and the turret's yaw
// error. The bots share them so that their driving agrees.

class PlayerInput;
class Vector;

class BotSteering
{
public:
    static constexpr float PI = 3.1415927f;
    static constexpr float TWO_PI = 6.2831855f;
    // A waypoint closer than this (squared metres, about 1.73 m) is reached.
    static constexpr float REACHED_DISTANCE_SQR = 3.0f;

    // The hull angle of the point in [0, 2 pi): 0 straight ahead, pi straight
    // behind, growing to the left.
    static float hullAngle(const Vector& p);
    // The mirrored angle in degrees in [0, 360), growing to the right: the
    // angle the driving sectors are measured in.
    static float steeringDegrees(const Vector& p);
    // Sets the driving buttons that head for a point at the steering angle:
    // straight on within 10 degrees, turning forwards to the sides, backing
    // and turning within 10 degrees of straight behind. Without
    // may_accelerate the turning sectors only turn.
    static void steer(float degrees, bool may_accelerate, PlayerInput& input);
    static bool isReached(const Vector& p);

    // The tank steers its front wheels like a car: at full lock it drives a
    // circle of about this radius (m) at the speeds it turns at (measured:
    // 6.3 m on the soccer tank at 2.5 to 3 m/s), and it cannot reach a point
    // inside that circle by driving forwards.
    static constexpr float TURNING_RADIUS = 6.5f;
    // Whether the point lies inside the circle the tank drives at full lock
    // towards the point's side.
    static bool isInsideTurn(const Vector& p);
    // Turning through more than this (degrees) the tank keeps to
    // SLOW_TURN_SPEED; through less it may go CURVE_SPEED (m/s).
    static constexpr float SHARP_TURN = 30.0f;
    static constexpr float SLOW_TURN_SPEED = 2.5f;
    static constexpr float CURVE_SPEED = 6.0f;
    // Sets the driving buttons that take the tank to the point (tank frame)
    // at its speed (m/s): straight on within 10 degrees of ahead; turning
    // forwards towards it, faster through a slight turn than a sharp one;
    // and a point inside the turning circle, where a forward turn would
    // circle it for ever, is approached by backing with the wheels turned
    // away from it, which swings the nose round to it.
    static void driveTo(const Vector& p, float speed, PlayerInput& input);
    // The turret's yaw input toward the wanted hull angle from the current
    // turret yaw (both radians in [0, 2 pi)): the error the short way round,
    // amplified 14 times beyond 0.03 rad so that the turret swings fast.
    static float yawError(float wanted, float current);
    // The barrel's pitch input for an error (radians), amplified 10 times
    // beyond 0.03 rad.
    static float pitchInput(float error);
    // Whether the steering angle (degrees) lies within half_width of ahead.
    static bool isAhead(float degrees, float half_width);
};
