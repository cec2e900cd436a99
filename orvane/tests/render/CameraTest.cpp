/*
 * Checks how Camera takes its field of view and clip planes from the global parameters, how its
 * setters limit them, and how the projection and the culling frustum follow from them. Tests write
 * the parameters first and construct the camera afterwards, because the constructor reads them.
 * Angles are given in degrees in the parameters but in radians by the camera. The two tests that
 * need OpenGL skip themselves without a display and leave the matrix mode at modelview.
 */
#include <cmath>

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include "AngleHelpers.h"
#include "AxisAlignedBox.h"
#include "GlobalParameters.h"
#include "SceneTestContext.h"
#include "scene/Camera.h"

namespace
{

class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override { setSceneTestParameters(); }

    // Call before constructing a Camera; the values are taken over at construction.
    static void setPlanes(float fov, float hither, float yon)
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("camera.fov", fov);
        p.set<float>("camera.hither", hither);
        p.set<float>("camera.yon", yon);
    }
};

TEST_F(CameraTest, SettingsOutOfRangeFallBackToDefaults)
{
    struct Case
    {
        float fov, hither, yon;
        // What the camera should hold after construction, with the angle in degrees.
        float fov_degrees, near, far;
    };
    // From the parameters, angles of 10 to 180 degrees are accepted, both ends included, and
    // anything else, NaN too, becomes 45. If near lies beyond far, both planes are replaced, so 20
    // and 10 turn into 1 and 10000; equal planes are kept.
    const Case cases[] = {
        {5.0f, 1.0f, 100.0f, 45.0f, 1.0f, 100.0f},    {200.0f, 1.0f, 100.0f, 45.0f, 1.0f, 100.0f},
        {180.0f, 1.0f, 100.0f, 180.0f, 1.0f, 100.0f}, {10.0f, 1.0f, 100.0f, 10.0f, 1.0f, 100.0f},
        {NAN, 1.0f, 100.0f, 45.0f, 1.0f, 100.0f},     {60.0f, 20.0f, 10.0f, 60.0f, 1.0f, 10000.0f},
        {60.0f, 7.0f, 7.0f, 60.0f, 7.0f, 7.0f},
    };
    for (const Case& c : cases)
    {
        setPlanes(c.fov, c.hither, c.yon);
        Camera camera;
        EXPECT_NEAR(camera.getFov(), deg2Rad(c.fov_degrees), 1e-6f) << c.fov;
        EXPECT_EQ(camera.getNear(), c.near) << c.hither;
        EXPECT_EQ(camera.getFar(), c.far) << c.yon;
    }
}

// Unlike the constructor, setFov clamps to the nearest limit, 10 or 170 degrees, instead of
// falling back to 45. A plane that would pass the other one is ignored and the old value stays.
TEST_F(CameraTest, FieldOfViewAndPlanesKeepTheirLimits)
{
    setPlanes(60.0f, 1.0f, 100.0f);
    Camera camera;
    camera.setFov(deg2Rad(175.0f));
    EXPECT_NEAR(camera.getFov(), deg2Rad(170.0f), 1e-6f);
    camera.setFov(deg2Rad(5.0f));
    EXPECT_NEAR(camera.getFov(), deg2Rad(10.0f), 1e-6f);

    camera.setNear(100.0f); // equal to far: taken
    EXPECT_EQ(camera.getNear(), 100.0f);
    camera.setNear(101.0f); // beyond far: ignored
    EXPECT_EQ(camera.getNear(), 100.0f);
    camera.setFar(99.0f); // before near: ignored
    EXPECT_EQ(camera.getFar(), 100.0f);
    camera.setFar(500.0f);
    EXPECT_EQ(camera.getFar(), 500.0f);
    camera.setNearPlane(2.0f);
    // Ignored, as 1 lies before the near plane just set to 2.
    camera.setFarPlane(1.0f);
    EXPECT_EQ(camera.getNear(), 2.0f);
    EXPECT_EQ(camera.getFar(), 500.0f);
}

TEST_F(CameraTest, ProjectionFollowsTheViewportAndLeavesTheGlMatrixAlone)
{
    if (!sceneTestContext())
        GTEST_SKIP() << "no display: run under xvfb-run";
    setPlanes(60.0f, 1.0f, 100.0f);
    Camera camera;
    camera.setViewport(1024, 768);
    EXPECT_TRUE(camera.isProjectionDirty());

    glMatrixMode(GL_PROJECTION);
    // The identity serves twice: it shows that getProjectionMatrix leaves GL's matrix untouched,
    // and it is what gluPerspective multiplies its own matrix onto.
    glLoadIdentity();
    Matrix projection;
    camera.getProjectionMatrix(projection);
    GLfloat gl[16];
    glGetFloatv(GL_PROJECTION_MATRIX, gl);
    EXPECT_EQ(gl[0], 1.0f);
    // Element 5 is the cotangent of half the vertical angle, 1 / tan(30°) = 1.732, and element 0
    // is that value divided by the aspect ratio. Their quotient is therefore 1024 / 768 = 1.333.
    EXPECT_NEAR(projection.m_[5] / projection.m_[0], 1024.0f / 768.0f, 1e-5f);
    EXPECT_NEAR(projection.m_[5], 1.0f / std::tan(deg2Rad(30.0f)), 1e-5f);

    // The GL utility library's perspective for the same view.
    gluPerspective(60.0, 1024.0 / 768.0, 1.0, 100.0);
    GLfloat glu[16];
    glGetFloatv(GL_PROJECTION_MATRIX, glu);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(glu[i], projection.m_[i], 1e-5f) << i;

    camera.applyModelview();
    // Applying the camera hands the projection to GL and clears the dirty flag that setViewport
    // had raised.
    EXPECT_FALSE(camera.isProjectionDirty());
    glMatrixMode(GL_PROJECTION);
    glGetFloatv(GL_PROJECTION_MATRIX, gl);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(gl[i], projection.m_[i], 1e-5f) << i;
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(CameraTest, FrustumCullsWhatTheCameraCannotSee)
{
    if (!sceneTestContext())
        GTEST_SKIP() << "no display: run under xvfb-run";
    setPlanes(60.0f, 1.0f, 100.0f);
    Camera camera;
    camera.setViewport(400, 300);
    // At (0, 0, 10), turned a quarter to the left: it looks along -x.
    Matrix transform;
    transform.setX(Vector(0, 0, 1));
    transform.setZ(Vector(1, 0, 0));
    transform.setTranslation(Vector(0, 0, 10));
    camera.setTransform(transform);
    camera.applyModelview();
    const Frustum& frustum = camera.getFrustum();
    // Box reaching one unit from the given centre in each direction.
    auto around = [](float x, float y, float z) {
        return AxisAlignedBox(Vector(x - 1, y - 1, z - 1), Vector(x + 1, y + 1, z + 1));
    };
    // The box is 19 to 21 units ahead, where the view reaches at least 10.9 up and 14.6 sideways.
    // The one at z = 40 is 30 to the side and falls outside.
    EXPECT_EQ(frustum.testBox(around(-20, 0, 10)), Frustum::INSIDE);
    EXPECT_EQ(frustum.testBox(around(20, 0, 10)), Frustum::OUTSIDE);   // behind
    EXPECT_EQ(frustum.testBox(around(-20, 0, 40)), Frustum::OUTSIDE);  // beside
    EXPECT_EQ(frustum.testBox(around(-200, 0, 10)), Frustum::OUTSIDE); // beyond the far plane
    // Covers depths 99 to 101 and so straddles the far plane at 100.
    EXPECT_EQ(frustum.testBox(around(-100, 0, 10)), Frustum::INTERSECTING);
    // Removes the camera's modelview matrix, which would otherwise stay in the context after the
    // test.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace
