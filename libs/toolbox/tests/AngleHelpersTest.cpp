/*
 * Pins the angle and number helpers at their edges. Wrapped angles are expected from 0 up to, but
 * not including, one full turn, while infinity and NaN come through as they are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AngleHelpers.h"

TEST(AngleHelpersTest, NormalizeAngleWrapsIntoOneTurn)
{
    EXPECT_FLOAT_EQ(normalizeAngle(-0.5f), TWO_PI_F - 0.5f);
    EXPECT_EQ(normalizeAngle(TWO_PI_F), 0.0f);
    EXPECT_EQ(normalizeAngle(0.0f), 0.0f);
    // Seven turns plus 1 is about 45, where float rounding already costs some digits, hence the
    // tolerance.
    EXPECT_NEAR(normalizeAngle(7.0f * TWO_PI_F + 1.0f), 1.0f, 1e-4f);
    EXPECT_NEAR(normalizeAngle(-3.0f * TWO_PI_F + 1.0f), 1.0f, 1e-4f);
    // Angles whose float spacing exceeds a turn, and non-finite ones, would
    // never leave a plain wrapping loop.
    for (float huge : {1e30f, -1e30f, 3e7f, -3e7f})
    {
        const float a = normalizeAngle(huge);
        EXPECT_GE(a, 0.0f) << huge;
        EXPECT_LT(a, TWO_PI_F) << huge;
    }
    EXPECT_TRUE(std::isinf(normalizeAngle(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(normalizeAngle(std::numeric_limits<float>::quiet_NaN())));
}

TEST(AngleHelpersTest, ScalarHelpers)
{
    EXPECT_FLOAT_EQ(deg2Rad(180.0f), PI_F);
    EXPECT_FLOAT_EQ(rad2Deg(HALF_PI_F), 90.0f);

    EXPECT_EQ(sign(2.0f), 1.0f);
    // Zero counts as negative; there is no third result.
    EXPECT_EQ(sign(0.0f), -1.0f);
    EXPECT_EQ(sign(-0.1f), -1.0f);

    EXPECT_TRUE(equalsZero(0.5e-4f, 1e-4f));
    EXPECT_FALSE(equalsZero(1e-4f, 1e-4f)); // both bounds strict
    EXPECT_FALSE(equalsZero(-1e-4f, 1e-4f));

    struct Case
    {
        unsigned u;
        bool power;
        int log;
    };
    // The logarithm rounds down, so 3 gives 1. Zero has none and gives -1, and the last two rows
    // show that bit 31 is not taken for a sign.
    const Case cases[] = {{0, false, -1},          {1, true, 0}, {2, true, 1},
                          {3, false, 1},           {4, true, 2}, {0x80000000u, true, 31},
                          {0xFFFFFFFFu, false, 31}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(isPowerOfTwo(c.u), c.power) << c.u;
        EXPECT_EQ(log2Int(c.u), c.log) << c.u;
    }
}
