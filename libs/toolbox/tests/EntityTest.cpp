/*
 * Checks how an entity moves from frame to frame, either flying by its own velocities and turn
 * rates or gliding toward a target transform. The expected positions are worked out by hand from
 * the step length. The last test checks that the yaw and pitch kept beside the matrix agree with
 * it after the pose is set or the motion is reset.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AngleHelpers.h"
#include "Entity.h"

namespace
{
void expectNear(const Vector& a, const Vector& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x_, b.x_, eps) << a << " " << b;
    EXPECT_NEAR(a.y_, b.y_, eps) << a << " " << b;
    EXPECT_NEAR(a.z_, b.z_, eps) << a << " " << b;
}
} // namespace

TEST(EntityTest, StartsAtRest)
{
    Entity e;
    EXPECT_EQ(static_cast<const Matrix&>(e), Matrix());
    EXPECT_EQ(e.target_, Matrix());
    EXPECT_EQ(e.local_velocity_, Vector(0, 0, 0));
    EXPECT_EQ(e.yaw_, 0);
    EXPECT_FALSE(e.interpolating_);
    EXPECT_EQ(e.interpolation_rate_, 1.0f);
}

TEST(EntityTest, FlyThenGlideTowardTarget)
{
    Entity e;
    e.local_velocity_ = Vector(0, 0, -2);
    e.world_velocity_ = Vector(0, 1, 0);
    e.yaw_rate_ = 0.5f;
    e.pitch_rate_ = 0.1f;
    // Half a second moves z by -2 * 0.5 = -1 and y by 1 * 0.5 = 0.5, and turns yaw by 0.25 and
    // pitch by 0.05.
    e.frameMove(0.5f);
    expectNear(e.getTranslation(), Vector(0, 0.5f, -1));
    EXPECT_FLOAT_EQ(e.yaw_, 0.25f);
    EXPECT_FLOAT_EQ(e.pitch_, 0.05f);
    Matrix expected;
    expected.loadYawPitch(0.25f, 0.05f);
    expected.setTranslation(e.getTranslation());
    EXPECT_EQ(static_cast<const Matrix&>(e), expected);

    // The local velocity follows the rotation before the step.
    e.yaw_rate_ = 0;
    e.pitch_rate_ = 0;
    e.world_velocity_ = Vector(0, 0, 0);
    const Vector before = e.getTranslation();
    // Computed before frameMove, while the matrix still holds the rotation that the step is
    // expected to use.
    const Vector moved = e.transformVector(e.local_velocity_) * 0.1f;
    e.frameMove(0.1f);
    expectNear(e.getTranslation(), before + moved);

    Entity glide;
    glide.local_velocity_ = Vector(0, 0, -2);
    glide.world_velocity_ = Vector(0, 1, 0);
    glide.yaw_rate_ = 0.5f;
    glide.pitch_rate_ = 0.1f;
    glide.frameMove(0.5f);
    glide.target_.setTranslation(Vector(10, 0, 0));
    glide.interpolating_ = true;
    glide.interpolation_rate_ = 2;
    // The blend factor is rate times time, 2 * 0.1 = 0.2. From (0, 0.5, -1) toward (10, 0, 0) that
    // gives (2, 0.4, -0.8). Velocities and turn rates play no part while gliding, so yaw and pitch
    // keep their values.
    glide.frameMove(0.1f);
    expectNear(glide.getTranslation(), Vector(2, 0.4f, -0.8f));
    EXPECT_FLOAT_EQ(glide.yaw_, 0.25f);
    EXPECT_FLOAT_EQ(glide.pitch_, 0.05f);
    // Blending two rotations doesn't by itself give a rotation, so the axes are checked for right
    // angles and unit length.
    EXPECT_NEAR(dot(glide.getX(), glide.getY()), 0, 1e-5f);
    EXPECT_NEAR(glide.getZ().length(), 1, 1e-5f);
    EXPECT_EQ(glide.m_[15], 1);

    // Many steps converge on the target.
    for (int i = 0; i < 200; ++i)
        glide.frameMove(0.1f);
    // Each step leaves 0.8 of the gap, so after 200 steps the remainder is far below the
    // tolerance.
    expectNear(glide.getTranslation(), Vector(10, 0, 0), 1e-3f);
    expectNear(glide.getX(), Vector(1, 0, 0), 1e-3f);
}

TEST(EntityTest, SetTransformAndResetMotionFollowTheForwardDirection)
{
    Matrix pose;
    pose.loadOrientation(Vector(1, 0, 0), Vector(0, 1, 0));
    pose.setTranslation(Vector(1, 2, 3));
    Entity e;
    e.setTransform(pose);
    EXPECT_EQ(static_cast<const Matrix&>(e), pose);
    // Facing along +x corresponds to a quarter turn of yaw with no pitch.
    EXPECT_NEAR(e.yaw_, HALF_PI_F, 1e-5f);
    EXPECT_NEAR(e.pitch_, 0, 1e-5f);

    // Everything is made non-zero first, so that the checks below prove resetMotion cleared it.
    e.local_velocity_ = Vector(1, 1, 1);
    e.world_velocity_ = Vector(1, 1, 1);
    e.yaw_rate_ = 1;
    e.pitch_rate_ = 1;
    e.interpolating_ = true;
    e.loadYawPitch(0.3f, -0.2f);
    e.resetMotion();
    // The angles must match the matrix loaded just before the reset, not the quarter turn from
    // setTransform.
    EXPECT_NEAR(e.yaw_, 0.3f, 1e-5f);
    EXPECT_NEAR(e.pitch_, -0.2f, 1e-5f);
    EXPECT_FALSE(e.interpolating_);
    EXPECT_EQ(e.local_velocity_, Vector(0, 0, 0));
    EXPECT_EQ(e.world_velocity_, Vector(0, 0, 0));
    EXPECT_EQ(e.yaw_rate_, 0);
    EXPECT_EQ(e.pitch_rate_, 0);
}
