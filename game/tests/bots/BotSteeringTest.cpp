// The driving geometry the bots share: the sectors of the steering angle,
// when a waypoint counts as reached, and the turret's yaw error.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "BotTestSupport.h"
#include "players/PlayerInput.h"
#include "Vector.h"
#include "bots/BotSteering.h"

namespace
{

// A point `distance` metres away at the steering angle (degrees, growing to
// the right of straight ahead) in the tank's frame.
Vector atSteeringAngle(float degrees, float distance = 10.0f)
{
    const float radians = degrees * BotSteering::PI / 180.0f;
    return Vector(distance * std::sin(radians), 0.0f, -distance * std::cos(radians));
}

TEST(BotSteeringTest, driveSectorsByTheSteeringAngle)
{
    struct Case
    {
        float degrees;
        bool may_accelerate;
        const char* expected;
    };
    const Case cases[] = {
        {0.0f, true, "A---"},
        {9.9f, true, "A---"},
        {10.0f, true, "A--R"},
        {90.0f, true, "A--R"},
        {169.9f, true, "A--R"},
        {170.0f, true, "-D-R"},
        {179.9f, true, "-D-R"},
        {180.0f, true, "-DL-"},
        {189.9f, true, "-DL-"},
        {190.0f, true, "A-L-"},
        {270.0f, true, "A-L-"},
        {349.9f, true, "A-L-"},
        {350.0f, true, "A---"},
        {359.9f, true, "A---"},
        // A soccer bot faster than 2.5 m/s only turns in the side sectors.
        {90.0f, false, "---R"},
        {270.0f, false, "--L-"},
        {5.0f, false, "A---"},
        {175.0f, false, "-D-R"},
    };
    for (const Case& c : cases)
    {
        PlayerInput input;
        BotSteering::steer(c.degrees, c.may_accelerate, input);
        EXPECT_EQ(buttons(input), c.expected) << c.degrees << " degrees";
    }
}

TEST(BotSteeringTest, anglesOfPointsInTheTanksFrame)
{
    struct Case
    {
        Vector point;
        float steering_degrees;
        float hull_angle;
    };
    const Case cases[] = {
        {Vector(0, 0, -5), 0.0f, 0.0f},
        {Vector(5, 0, 0), 90.0f, 1.5f * BotSteering::PI},
        {Vector(0, 0, 5), 180.0f, BotSteering::PI},
        {Vector(-5, 0, 0), 270.0f, 0.5f * BotSteering::PI},
        // Height does not change the angle.
        {Vector(-5, 3, 0), 270.0f, 0.5f * BotSteering::PI},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(BotSteering::steeringDegrees(c.point), c.steering_degrees, 1e-3f);
        EXPECT_NEAR(BotSteering::hullAngle(c.point), c.hull_angle, 1e-5f);
    }
    // Straight behind, just right of it, and exactly 10 degrees right, as
    // points: decelerate left, decelerate right, accelerate right.
    for (const auto& [degrees, expected] :
         {std::pair<float, const char*>{180.0f, "-DL-"}, {179.9f, "-D-R"}, {10.0f, "A--R"}})
    {
        PlayerInput input;
        // Exactly behind the point lies on -0, which atan2 puts at +180.
        const Vector p = degrees == 180.0f ? Vector(0, 0, 5) : atSteeringAngle(degrees);
        BotSteering::steer(BotSteering::steeringDegrees(p), true, input);
        EXPECT_EQ(buttons(input), expected) << degrees;
    }
}

// Driving to a point like a car: the turning circle at full lock has a
// radius of 6.5 m, so a point at distance d and angle b off ahead is inside
// it when d < 13 |sin b|; such a point is backed round to.
TEST(BotSteeringTest, drivingToAPointBacksRoundToItInsideTheTurningCircle)
{
    struct Case
    {
        float degrees, distance, speed;
        const char* expected;
    };
    const Case cases[] = {
        {5.0f, 3.0f, 10.0f, "A---"},   // ahead: on at any speed
        {20.0f, 20.0f, 5.0f, "A--R"},  // a slight turn up to 6 m/s
        {20.0f, 20.0f, 6.5f, "---R"},  // faster: turning only
        {-40.0f, 20.0f, 2.4f, "A-L-"}, // a sharp turn up to 2.5 m/s
        {-40.0f, 20.0f, 3.0f, "--L-"}, //
        {90.0f, 12.0f, 0.0f, "-DL-"},  // beside, 12 < 13: back, wheels away
        {90.0f, 14.0f, 0.0f, "A--R"},  // 14 > 13: round forwards
        {-150.0f, 6.0f, 0.0f, "-D-R"}, // behind and near: 6 < 6.5
        {180.0f, 30.0f, 0.0f, "A-L-"}, // straight behind, far: round forwards
    };
    for (const Case& c : cases)
    {
        PlayerInput input;
        const Vector p = atSteeringAngle(c.degrees, c.distance);
        BotSteering::driveTo(p, c.speed, input);
        EXPECT_EQ(buttons(input), c.expected)
            << c.degrees << " degrees, " << c.distance << " m, " << c.speed << " m/s";
        EXPECT_EQ(BotSteering::isInsideTurn(p), std::string(c.expected).find('D') != std::string::npos)
            << c.degrees << " degrees, " << c.distance << " m";
    }
}

TEST(BotSteeringTest, aWaypointIsReachedWithinTheSquareRootOfThreeMetres)
{
    EXPECT_FALSE(BotSteering::isReached(Vector(1.8f, 0, 0)));
    EXPECT_TRUE(BotSteering::isReached(Vector(1.7f, 0, 0)));
    EXPECT_FALSE(BotSteering::isReached(Vector(1.0f, 1.0f, -1.0f)));
    EXPECT_TRUE(BotSteering::isReached(Vector(0.9f, 0.9f, -0.9f)));
}

TEST(BotSteeringTest, theYawErrorTakesTheShortWayRoundAndIsAmplifiedWhenLarge)
{
    struct Case
    {
        float wanted, current, expected;
    };
    const float pi = BotSteering::PI;
    const Case cases[] = {
        {0.02f, 0.0f, 0.02f},                               // small: as it is
        {0.5f, 0.0f, 14.0f * 0.5f},                         // large: 14 times
        {0.1f, 6.2f, 14.0f * (0.1f + (2.0f * pi - 6.2f))},  // across 0 to the left
        {6.2f, 0.1f, -14.0f * (0.1f + (2.0f * pi - 6.2f))}, // across 0 to the right
        {pi, 0.0f, 14.0f * pi},                             // exactly half round: no wrap
    };
    for (const Case& c : cases)
        EXPECT_NEAR(BotSteering::yawError(c.wanted, c.current), c.expected, 1e-4f)
            << c.wanted << " from " << c.current;
    EXPECT_NEAR(BotSteering::pitchInput(0.02f), 0.02f, 1e-6f);
    EXPECT_NEAR(BotSteering::pitchInput(-0.1f), -1.0f, 1e-6f);
}

} // namespace
