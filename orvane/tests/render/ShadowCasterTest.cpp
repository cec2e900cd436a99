// The shadow's choice of casters and the light camera fitted to them: the
// caster volume against points of the view and points between them and the
// light, the range and volume tests on a small group of casters, and the
// fitted light camera seeing every caster with depth growing along the light.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Shape>
#include <osg/ShapeDrawable>

#include "Frustum.h"
#include "Matrix.h"
#include "render/Shadow.h"

namespace
{

constexpr float FOV = 1.0471976f; // 60 degrees
constexpr float ASPECT = 4.0f / 3.0f;
// FAR lies well beyond the shadow range, which is 15 units in the cases below, so the end of a
// caster volume has to come from that range and not from the far plane.
constexpr float NEAR = 0.5f;
constexpr float FAR = 1000.0f;

Vector unit(Vector v)
{
    v.normalize();
    return v;
}

// A camera looking along the direction; its up axis leans toward y, or
// toward -z when it looks (nearly) straight up or down.
Matrix cameraAt(const Vector& eye, const Vector& direction)
{
    // The camera looks along its own -z, so the direction is negated. Looking along (0, 0, -1)
    // gives z = (0, 0, 1), x = (1, 0, 0) and y = (0, 1, 0), an unrotated camera.
    const Vector z = -unit(direction);
    // Within about 8 degrees of the vertical, y and z are almost parallel and their cross product
    // is too short to normalize reliably. Straight down, the other hint gives x = (1, 0, 0) and y
    // = (0, 0, -1).
    const Vector hint = std::fabs(z.y_) > 0.99f ? Vector(0, 0, -1) : Vector(0, 1, 0);
    const Vector x = unit(cross(hint, z));
    Matrix m;
    m.setX(x);
    m.setY(cross(z, x));
    m.setZ(z);
    m.setTranslation(eye);
    return m;
}

Frustum frustumOf(const Matrix& camera)
{
    Frustum f;
    f.setProjection(FOV, ASPECT, NEAR, FAR);
    f.update(camera);
    return f;
}

// The largest signed distance to the planes, whose normals point outward: zero or less means the
// point is behind every plane, and a positive value means at least one excludes it. With no planes
// the result is -1e30, which would pass as inside.
float worstDistance(const std::vector<Plane>& volume, const Vector& p)
{
    float worst = -1e30f;
    for (const Plane& plane : volume)
        worst = std::max(worst, plane.getDistance(p));
    return worst;
}

// Points of the visible part of the frustum up to the shadow range: its
// corners at the near plane and at the range, the axis and the face centres.
std::vector<Vector> visiblePoints(const Frustum& f)
{
    std::vector<Vector> points;
    const Vector* rays = f.getCornerDirections();
    const Vector& eye = f.getEyePosition();
    // The factor 0.999 keeps the farthest points just inside the range, off its boundary. Each
    // depth gives four corners, four edge midpoints and one point on the axis, so 27 points in
    // all.
    for (float depth : {NEAR, 0.5f * Shadow::RANGE, Shadow::RANGE * 0.999f})
    {
        for (int i = 0; i < 4; ++i)
        {
            // Scaling a ray by the depth puts the point on the plane at that depth as long as the
            // ray advances one unit along the view axis.
            points.push_back(eye + rays[i] * depth);
            points.push_back(eye + (rays[i] + rays[(i + 1) % 4]) * (0.5f * depth));
        }
        // Rays 0 and 2 must be opposite corners for their mean to lie on the axis; the edge
        // midpoints above likewise need the rays in order around the frustum.
        points.push_back(eye + (rays[0] + rays[2]) * (0.5f * depth));
    }
    return points;
}

// The sphere stays at the geode's origin and the position lives in the transform alone. The
// returned reference keeps the node alive until a group takes it.
osg::ref_ptr<osg::MatrixTransform> casterAt(const Vector& position, float radius = 0.5f)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), radius)));
    osg::ref_ptr<osg::MatrixTransform> transform =
        new osg::MatrixTransform(osg::Matrixd::translate(position.x_, position.y_, position.z_));
    transform->addChild(geode.get());
    return transform;
}

struct LightCase
{
    const char* name;
    Vector view;
    // The direction in which the light travels, away from the sun: (0, -1, 0) is a sun overhead,
    // and a step toward the sun subtracts it.
    Vector light;
    // Points in the camera's frame that can neither be seen up to the range
    // nor shade what is seen.
    std::vector<Vector> outside;
};

std::vector<LightCase> lightCases()
{
    return {
        {"sun overhead",
         Vector(0, 0, -1),
         Vector(0, -1, 0),
         {Vector(0, 0, 5), Vector(0, 0, -30), Vector(40, 0, -5)}},
        {"sun behind the viewer",
         Vector(0, 0, -1),
         unit(Vector(0, -1, -1)),
         {Vector(0, 0, -30), Vector(0, -20, 5)}},
        {"sun ahead of the viewer",
         Vector(0, 0, -1),
         unit(Vector(0, -1, 1)),
         {Vector(0, 0, 8), Vector(0, -5, -40)}},
        {"low sun from the left",
         Vector(0, 0, -1),
         unit(Vector(1, -0.3f, 0.2f)),
         {Vector(30, 0, -5), Vector(0, 0, 6)}},
        {"low sun from the right and above",
         unit(Vector(0.3f, -0.2f, -1)),
         unit(Vector(-1, -1, -0.3f)),
         {Vector(-10, -20, 5)}},
        {"looking down into the light",
         Vector(0, -1, 0.001f),
         Vector(0, -1, 0),
         {Vector(0, -30, 0), Vector(30, 5, 0)}},
        {"looking up against the light",
         unit(Vector(0.2f, 1, -0.3f)),
         unit(Vector(0.1f, -1, 0.2f)),
         {Vector(0, 0, 10), Vector(0, 40, 0)}},
    };
}

} // namespace

// Checks both ways a volume can be wrong: one that is too small loses visible points or their
// shaders, and one that is too large takes in the outside points.
TEST(ShadowCasterTest, CasterVolumeHoldsTheViewAndWhatShadesIt)
{
    for (const LightCase& c : lightCases())
    {
        SCOPED_TRACE(c.name);
        // The eye is away from the origin, so a volume that ignored the camera's translation would
        // be noticed.
        const Matrix camera = cameraAt(Vector(2, 3, 4), c.view);
        const Frustum f = frustumOf(camera);
        const std::vector<Plane> volume = Shadow::computeCasterVolume(f, c.light);
        // An empty volume would pass the inside checks below, so the number of planes is settled
        // first.
        ASSERT_GE(volume.size(), 4u);
        // Distances to a plane are in world units only when its normal has unit length, and the
        // tolerances below depend on that.
        for (const Plane& plane : volume)
            EXPECT_NEAR(plane.normal_.length(), 1.0f, 1e-4f);
        for (const Vector& p : visiblePoints(f))
        {
            EXPECT_LE(worstDistance(volume, p), 1e-3f) << "visible point " << p;
            // Anything between a visible point and the sun shades it.
            for (float t : {1.0f, 10.0f, 100.0f})
                EXPECT_LE(worstDistance(volume, p - c.light * t), 1e-2f) << "toward the sun from " << p;
        }
        for (const Vector& p : c.outside)
            EXPECT_GT(worstDistance(volume, camera.transformPoint(p)), 0.1f) << "outside point " << p;
    }
}

// The last two rejected casters are about 8.9 and 13.2 from the eye, inside the range of 15, so it
// is the volume that must exclude them. The pair at 14.99 and 15 shows that the range is exclusive
// and goes by the caster's position, not by the near side of its sphere.
TEST(ShadowCasterTest, CastersAreTakenInsideTheVolumeAndCloserThanTheRange)
{
    const Vector eye(0, 2, 0);
    const Matrix camera = cameraAt(eye, Vector(0, 0, -1));
    const Vector light = unit(Vector(0, -0.3f, -1)); // a low sun behind the viewer
    const std::vector<Plane> volume = Shadow::computeCasterVolume(frustumOf(camera), light);
    // The caster at (0, 4, 3) is behind the eye, but the light drops 0.3 per unit forward: 8 units
    // on, its shadow is at y = 1.6, z = -5, close to the view axis.
    struct Case
    {
        const char* name;
        Vector position;
        bool taken;
    } cases[] = {
        {"in view at 5 m", Vector(0, 0, -5), true},
        {"in view just inside the range", Vector(0, 2, -14.99f), true},
        {"in view exactly at the range", Vector(0, 2, -15), false},
        {"in view beyond the range", Vector(0, 2, -20), false},
        {"behind the viewer, its shadow falling into view", Vector(0, 4, 3), true},
        {"behind the viewer and below the view", Vector(0, -6, 4), false},
        {"far to the side", Vector(13, 2, -2), false},
    };
    osg::ref_ptr<osg::Group> casters = new osg::Group;
    for (const Case& c : cases)
    {
        casters->addChild(casterAt(c.position));
        casters->getChild(casters->getNumChildren() - 1)->setName(c.name);
    }
    const std::vector<osg::Node*> found = Shadow::findCastersInRange(*casters, volume, eye);
    // Children were added in the order of the cases, so index i names the same caster in both.
    for (unsigned i = 0; i < casters->getNumChildren(); ++i)
    {
        const bool taken = std::find(found.begin(), found.end(), casters->getChild(i)) != found.end();
        EXPECT_EQ(taken, cases[i].taken) << cases[i].name;
    }
    osg::ref_ptr<osg::Group> none = new osg::Group;
    EXPECT_TRUE(Shadow::findCastersInRange(*none, volume, eye).empty());
}

TEST(ShadowCasterTest, LightCameraSeesEveryCasterWithDepthGrowingAlongTheLight)
{
    struct Case
    {
        const char* name;
        Vector view;
        Vector light;
    } cases[] = {
        {"sun overhead", Vector(0, 0, -1), Vector(0, -1, 0)},
        {"sun behind", Vector(0, 0, -1), unit(Vector(0.2f, -1, -1))},
        {"sun ahead", unit(Vector(0.1f, -0.2f, -1)), unit(Vector(0.3f, -1, 1))},
        // The light along the view: the side axis comes from the camera's up.
        {"light along the view", unit(Vector(0, -1, -0.00001f)), Vector(0, -1, 0)},
    };
    const Vector eye(1, 3, 2);
    const std::vector<Vector> positions = {Vector(1, 1, -3), Vector(-2, 0.5f, -6), Vector(3, 2, -10)};
    osg::ref_ptr<osg::Group> group = new osg::Group;
    // These are plain pointers; the group above holds the references and must outlive them.
    std::vector<osg::Node*> casters;
    for (const Vector& p : positions)
    {
        group->addChild(casterAt(p, 0.8f));
        casters.push_back(group->getChild(group->getNumChildren() - 1));
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        osg::Matrixd view;
        osg::Matrixd projection;
        ASSERT_TRUE(
            Shadow::fitLightFrustum(cameraAt(eye, c.view), NEAR, FAR, c.light, casters, view, projection));
        // OSG multiplies row vectors from the left, so the view comes before the projection.
        const osg::Matrixd vp = view * projection;
        for (const Vector& p : positions)
        {
            const osg::Vec3d centre(p.x_, p.y_, p.z_);
            // Multiplying a Vec3d by the matrix also divides by w, so the result can be compared
            // with -1 and 1 directly.
            const osg::Vec3d clip = centre * vp;
            for (int axis = 0; axis < 3; ++axis)
            {
                EXPECT_GT(clip[axis], -1.0) << "axis " << axis << " of " << p;
                EXPECT_LT(clip[axis], 1.0) << "axis " << axis << " of " << p;
            }
            // A step of 0.3 toward the sun stays inside the sphere of radius 0.8, so it tests
            // depth order within the fitted caster.
            const osg::Vec3d towards_light = centre - osg::Vec3d(c.light.x_, c.light.y_, c.light.z_) * 0.3;
            EXPECT_LT((towards_light * vp).z(), clip.z()) << "nearer the sun is shallower, at " << p;
        }
    }
    // Without casters the fit must report false and leave its outputs alone. Both matrices start
    // equal and differ from identity, so writing just one of them, or resetting one, breaks the
    // equality.
    osg::Matrixd untouched(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1);
    osg::Matrixd projection = untouched;
    EXPECT_FALSE(Shadow::fitLightFrustum(cameraAt(eye, Vector(0, 0, -1)), NEAR, FAR, Vector(0, -1, 0), {},
                                         untouched, projection));
    EXPECT_EQ(projection, untouched);
}
