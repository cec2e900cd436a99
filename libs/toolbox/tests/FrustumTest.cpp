/*
 * Checks plane arithmetic and the view volume built on it against exact coefficients. The frustum
 * takes its shape from setProjection and its place from update, which gets the camera matrix; the
 * fixture runs both, so its tests start with planes in world space. Normals point out of the
 * volume: a positive distance means outside, and the expected box results follow from these signs.
 */
#include <gtest/gtest.h>

#include "AxisAlignedBox.h"
#include "Frustum.h"
#include "Matrix.h"
#include "Plane.h"

namespace
{
// fov pi/2, aspect 2, near 1, far 100, camera at (5, 6, 7) without rotation.
class FrustumTest : public ::testing::Test
{
protected:
    FrustumTest()
    {
        // The projection outlasts later updates: FollowsARotatedCamera calls update again without
        // setting it anew.
        frustum_.setProjection(1.5707964f, 2.0f, 1.0f, 100.0f);
        Matrix camera;
        camera.setTranslation(Vector(5, 6, 7));
        frustum_.update(camera);
    }
    Frustum frustum_;
};

void expectNear(const Vector& a, const Vector& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x_, b.x_, eps) << a << " " << b;
    EXPECT_NEAR(a.y_, b.y_, eps) << a << " " << b;
    EXPECT_NEAR(a.z_, b.z_, eps) << a << " " << b;
}
} // namespace

TEST(PlaneTest, DistanceAndTransform)
{
    // The normal of length 5 is scaled to 1, and D is minus normal times point, -(1 * 2) = -2.
    // Distance is normal times point plus D: (0, 5, 0) gives 5 - 2 = 3.
    const Plane p(Vector(0, 2, 0), Vector(0, 5, 0));
    EXPECT_EQ(p.getNormal(), Vector(0, 1, 0));
    EXPECT_FLOAT_EQ(p.getD(), -2);
    EXPECT_FLOAT_EQ(p.getDistance(Vector(3, 2, -4)), 0);
    EXPECT_FLOAT_EQ(p.getDistance(Vector(0, 5, 0)), 3);
    EXPECT_FLOAT_EQ(p.getDistance(Vector(0, -1, 0)), -3);

    Plane moved(0, 0, 1, 0);
    Matrix shift;
    shift.setTranslation(Vector(0, 0, 3));
    moved.transform(shift);
    expectNear(moved.getNormal(), Vector(0, 0, 1));
    EXPECT_FLOAT_EQ(moved.getD(), -3);

    // A rigid transform keeps the signed distance of a point carried along.
    Matrix rigid;
    rigid.loadRotation(0.8f, Vector(1, 1, 0));
    rigid.setTranslation(Vector(3, -2, 7));
    Plane q(Vector(1, 2, 3), Vector(0.3f, -1, 0.5f));
    const Vector point(4, 4, 4);
    const float before = q.getDistance(point);
    q.transform(rigid);
    EXPECT_NEAR(q.getDistance(rigid.transformPoint(point)), before, 1e-4f);

    Plane r(0, 1, 0, 0);
    r.setPoint(Vector(0, 4, 0));
    EXPECT_FLOAT_EQ(r.getD(), -4);
}

TEST_F(FrustumTest, PlanesAndCorners)
{
    // Order: near, left, right, top, bottom, far. Near lies at z = 7 - 1 = 6, far at 7 - 100 =
    // -93. The side planes pass through the camera, for the left one -5 + 2 * 7 - 9 = 0. Their
    // normals are not unit length, so distances to them are scaled and only the sign is directly
    // usable.
    const float expected[6][4] = {{0, 0, 1, -6},  {-1, 0, 2, -9}, {1, 0, 2, -19},
                                  {0, 1, 1, -13}, {0, -1, 1, -1}, {0, 0, -1, -93}};
    for (unsigned i = 0; i < 6; ++i)
    {
        const Plane& p = frustum_.getPlanes()[i];
        expectNear(p.getNormal(), Vector(expected[i][0], expected[i][1], expected[i][2]));
        EXPECT_NEAR(p.getD(), expected[i][3], 1e-5f) << "plane " << i;
    }
    const Vector corners[4] = {Vector(-2, 1, -1), Vector(-2, -1, -1), Vector(2, -1, -1), Vector(2, 1, -1)};
    for (unsigned i = 0; i < 4; ++i)
        expectNear(frustum_.getCornerDirections()[i], corners[i]);
    EXPECT_EQ(frustum_.getNear(), 1);
    EXPECT_EQ(frustum_.getFar(), 100);
}

TEST_F(FrustumTest, BoxTests)
{
    struct Case
    {
        Vector min, max;
        Frustum::TestResult expected;
    };
    // The fifth box has near distances from -0.5 to 0.5, which settles INTERSECTING although its
    // smallest right-plane distance is 100 + 11 - 19 = 92. INTERSECTING therefore does not prove
    // that part of a box is visible.
    const Case cases[] = {
        {Vector(4, 5, 0), Vector(6, 7, 2), Frustum::INSIDE},
        {Vector(4, 5, -300), Vector(6, 7, -200), Frustum::OUTSIDE},             // beyond the far plane
        {Vector(4.5f, 5.5f, 6.5f), Vector(5.5f, 6.5f, 7.5f), Frustum::OUTSIDE}, // in front of the near plane
        {Vector(-1000, -1000, -1000), Vector(1000, 1000, 1000), Frustum::INTERSECTING},
        // Straddles the near plane, lies far to the right: the first deciding plane answers.
        {Vector(100, 5, 5.5f), Vector(101, 7, 6.5f), Frustum::INTERSECTING},
        {Vector(100, 5, 0), Vector(101, 7, 2), Frustum::OUTSIDE}, // right of the right plane
    };
    for (const Case& c : cases)
        EXPECT_EQ(frustum_.testBox(AxisAlignedBox(c.min, c.max)), c.expected) << c.min << " " << c.max;
}

TEST_F(FrustumTest, FollowsARotatedCamera)
{
    // Turned a quarter to the right: the camera now looks along +x.
    Matrix camera;
    camera.loadYawPitch(1.5707964f, 0);
    camera.setTranslation(Vector(5, 6, 7));
    frustum_.update(camera);
    EXPECT_EQ(frustum_.testBox(AxisAlignedBox(Vector(14, 5, 6), Vector(16, 7, 8))), Frustum::INSIDE);
    // Straight ahead before the turn, so stale planes would still call it INSIDE.
    EXPECT_EQ(frustum_.testBox(AxisAlignedBox(Vector(4, 5, -10), Vector(6, 7, -8))), Frustum::OUTSIDE);
    expectNear(frustum_.getPlanes()[0].getNormal(), Vector(-1, 0, 0));
}

TEST(FrustumDefaultTest, PlanesAreZeroAfterConstruction)
{
    Frustum f;
    for (unsigned i = 0; i < 6; ++i)
    {
        EXPECT_EQ(f.getPlanes()[i].getNormal(), Vector(0, 0, 0));
        EXPECT_EQ(f.getPlanes()[i].getD(), 0);
    }
}
