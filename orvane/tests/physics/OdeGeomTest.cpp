/*
 * Checks the single shapes: the mass and offset they give a body, the parameters they hand to ODE,
 * the input they refuse and the ground of a heightfield. Most tests build a prototype, let the
 * simulator make a body from it and compare the wrapper's answers with those of ODE's own
 * functions. The heightfield tests work out the expected heights from the samples they fill in,
 * then probe the ground with rays or with shapes made directly in ODE. A heightfield is given a
 * pointer to its samples, so the tests declare the sample array first and it outlives the field.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <ode/ode.h>

#include "Exception.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeContinuousGeom.h"
#include "physics/OdeGeom.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdePlaneGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeTrimeshGeom.h"
#include "physics/Trimesh.h"
#include "PhysicsTestSupport.h"
#include "TestSeed.h"

using namespace physics;
using namespace physics_test;

namespace
{

class OdeGeomTest : public ::testing::Test
{
protected:
    OdeSimulator sim_{"geoms", quietSettings()};
};

// The tolerance holds for each component on its own, not for the distance between the points.
void expectNear(const Vector& expected, const Vector& actual, float tolerance)
{
    EXPECT_NEAR(expected.x_, actual.x_, tolerance);
    EXPECT_NEAR(expected.y_, actual.y_, tolerance);
    EXPECT_NEAR(expected.z_, actual.z_, tolerance);
}

} // namespace

TEST_F(OdeGeomTest, RotatedOffsetTurnsTheMassButDoesNotShiftIt)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("turned");
    std::unique_ptr<OdeGeom> g = box(2, 1, 4, 3);
    Matrix offset;
    // A quarter turn about y swaps the box's x and z sides, so 2 x 1 x 4 has the inertia of a 4 x
    // 1 x 2 box.
    offset.loadCoordRotation(static_cast<float>(M_PI / 2), 1);
    offset.setTranslation(Vector(7, 0, 0));
    g->setOffset(offset);
    proto->appendGeom(std::move(g));
    OdeRigidBody* body = sim_.createBody(*proto);

    dMass expected;
    dMassSetBoxTotal(&expected, 3, 4, 1, 2);
    dMass actual;
    dBodyGetMass(body->getId(), &actual);
    // ODE stores a 3 x 3 matrix in rows of four, so the step between rows is 4 and the padding
    // entry is skipped.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected.I[r * 4 + c], actual.I[r * 4 + c], 1e-5) << r << "," << c;
    // The offset of 7 along x must not appear here, since ODE wants a body's centre of mass at its
    // origin.
    EXPECT_NEAR(0.0, actual.c[0], 1e-9);
    EXPECT_FLOAT_EQ(3.0f, body->getMass());
}

TEST_F(OdeGeomTest, PlaneEquationIsHandedToOdeAndFollowsItsBody)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("floor", true);
    // The wrapper takes the plane as ax + by + cz + d = 0, while ODE uses ax + by + cz = d, so -2
    // comes back as 2.
    proto->appendGeom(std::unique_ptr<OdeGeom>(new OdePlaneGeom(0, 1, 0, -2)));
    OdeRigidBody* body = sim_.createBody(*proto);
    dVector4 params;
    dGeomPlaneGetParams(body->getGeoms()[0]->getId(), params);
    EXPECT_FLOAT_EQ(0.0f, static_cast<float>(params[0]));
    EXPECT_FLOAT_EQ(1.0f, static_cast<float>(params[1]));
    EXPECT_FLOAT_EQ(2.0f, static_cast<float>(params[3])); // the plane y = 2

    body->setTransform(translation(0, 3, 0));
    dGeomPlaneGetParams(body->getGeoms()[0]->getId(), params);
    // The body's lift of 3 adds to the plane's own height of 2.
    EXPECT_FLOAT_EQ(5.0f, static_cast<float>(params[3]));
}

TEST_F(OdeGeomTest, PlaneOrTrimeshOnDynamicBodyIsRefused)
{
    OdeRigidBody dynamic;
    dynamic.setName("cart");
    try
    {
        dynamic.appendGeom(std::unique_ptr<OdeGeom>(new OdePlaneGeom(0, 1, 0, 0)));
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ("Plane geom in non-static body cart", e.getMessage());
    }
    // The mesh is complete and built, so the refusal below can only be about the body being
    // non-static.
    std::shared_ptr<Trimesh> mesh = std::make_shared<Trimesh>();
    mesh->getVertices() = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 0, 1)};
    mesh->getFaces() = {{0, 2, 1}};
    mesh->build();
    try
    {
        dynamic.appendGeom(std::unique_ptr<OdeGeom>(new OdeTrimeshGeom(mesh)));
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ("Trimesh in non-static body cart", e.getMessage());
    }
    // A refused shape must not stay behind in the body's list.
    EXPECT_TRUE(dynamic.getGeoms().empty());
}

TEST_F(OdeGeomTest, TrimeshFaceBeyondTheVerticesIsRefused)
{
    struct Case
    {
        std::vector<Trimesh::Face> faces;
        const char* message_start;
    };
    // Three vertices have the indices 0 to 2, so 3 is the first one out of range. The messages are
    // compared as a whole, not just by their start.
    const Case cases[] = {
        {{{0, 1, 3}}, "Trimesh face 0 uses vertex 3 of only 3 vertices"},
        {{}, "Trimesh without faces"},
    };
    for (const Case& c : cases)
    {
        Trimesh mesh;
        mesh.getVertices() = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 0, 1)};
        mesh.getFaces() = c.faces;
        try
        {
            mesh.build();
            FAIL() << c.message_start;
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(c.message_start, e.getMessage());
        }
        // A failed build leaves no ODE mesh behind.
        EXPECT_EQ(nullptr, mesh.getTrimeshId());
    }
}

TEST_F(OdeGeomTest, CategoryBitsComeFromTheSimulatorTable)
{
    // The pair is switched off before the ball gets its category, since the collide bits are
    // compared with the simulator's table afterwards.
    sim_.enableCollision(3, 4, false);
    OdeSphereGeom ball(1, true);
    // ODE sets all category bits on a new shape, and that reads back as the highest, 31.
    EXPECT_EQ(31u, ball.getCategory()); // never given one
    ball.setCategory(3, &sim_);
    // Category 3 is stored as a single bit, 1 << 3 = 8.
    EXPECT_EQ(8u, static_cast<unsigned>(dGeomGetCategoryBits(ball.getId())));
    EXPECT_EQ(sim_.getCollideBits(3), static_cast<std::uint32_t>(dGeomGetCollideBits(ball.getId())));
    EXPECT_EQ(3u, ball.getCategory());
    // The 32 bits hold categories 0 to 31, so 32 has no bit and the ball keeps 3.
    ball.setCategory(32, &sim_); // ignored after the assertion
    EXPECT_EQ(3u, ball.getCategory());
    // Every category reads back, the lowest and the highest bit among them.
    for (unsigned category : {0u, 1u, 17u, 30u, 31u})
    {
        ball.setCategory(category, &sim_);
        EXPECT_EQ(category, ball.getCategory());
    }
}

TEST_F(OdeGeomTest, ReattachedShapeKeepsItsOffsetOnce)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("holder");
    std::unique_ptr<OdeGeom> g = box(1, 1, 1, 1);
    g->setOffset(translation(0, 2, 0));
    proto->appendGeom(std::move(g));
    OdeRigidBody* body = sim_.createBody(*proto);
    body->setTransform(translation(10, 0, 0));
    OdeGeom* shape = body->getGeoms()[0].get();
    expectNear(Vector(10, 2, 0), shape->getWorldTransform().getTranslation(), 1e-5f);

    // An offset added again on attaching would give y = 4 after the first round and 6 after the
    // second. Two rounds also catch an error that the first attaching alone would not show.
    for (int round = 0; round < 2; ++round)
    {
        shape->setBody(nullptr);
        shape->setBody(body);
        expectNear(Vector(10, 2, 0), shape->getWorldTransform().getTranslation(), 1e-5f);
        // ODE's own position is read as well, so the wrapper cannot be right while ODE holds
        // another value.
        const dReal* p = dGeomGetPosition(shape->getId());
        EXPECT_NEAR(2.0, p[1], 1e-5);
    }
    // And it follows the body.
    body->setTransform(translation(0, 5, 0));
    expectNear(Vector(0, 7, 0), shape->getWorldTransform().getTranslation(), 1e-5f);
}

TEST_F(OdeGeomTest, ContinuousShapeSweepsTheLastStep)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("bullet");
    proto->appendGeom(sphere(0.1f, 1));
    proto->appendGeom(std::unique_ptr<OdeGeom>(new OdeContinuousGeom()));
    OdeRigidBody* body = sim_.createBody(*proto);
    body->setStatic(false);
    // The sphere was added first, so the swept shape is at index 1; the cast relies on that order.
    auto* swept = static_cast<OdeContinuousGeom*>(body->getGeoms()[1].get());
    EXPECT_FALSE(swept->isEnabled());

    body->setPosition(Vector(1, 1, 1));
    swept->update(); // only remembers
    EXPECT_FALSE(swept->isEnabled());
    // A move of 0.00005 is too short to sweep and leaves the shape disabled. The position is
    // remembered all the same, which is why the ray below starts at 1.00005 and not at 1.
    body->setPosition(Vector(1.00005f, 1, 1));
    swept->update();
    EXPECT_FALSE(swept->isEnabled());
    body->setPosition(Vector(3.00005f, 1, 1));
    swept->update();
    EXPECT_TRUE(swept->isEnabled());
    dVector3 start;
    dVector3 dir;
    dGeomRayGet(swept->getId(), start, dir);
    EXPECT_NEAR(1.00005, start[0], 1e-5);
    EXPECT_NEAR(1.0, dir[0], 1e-6);
    // The ray covers the whole move from 1.00005 to 3.00005.
    EXPECT_NEAR(2.0, dGeomRayGetLength(swept->getId()), 1e-5);

    // The simulator keeps it up to date and lets go of it with its body.
    delete body;
    sim_.frameMove(0.01f);
}

TEST_F(OdeGeomTest, HeightfieldSpansTheGridFromTheOrigin)
{
    std::vector<float> heights(129 * 129, 0.0f);
    // 129 samples have 128 gaps of 2 between them, which gives 256 on each side. The shape's own
    // position is the centre of the grid, so it is moved by half of that for the first sample to
    // lie at the origin.
    OdeHeightfieldGeom field(129, 129, 2.0f, 0.0f, 1.0f, heights.data(), sim_.getStaticSpace());
    EXPECT_FLOAT_EQ(256.0f, field.getWidth());
    EXPECT_FLOAT_EQ(256.0f, field.getDepth());
    expectNear(Vector(128, 0, 128), field.getWorldTransform().getTranslation(), 1e-5f);
    EXPECT_EQ(sim_.getStaticSpace(), field.getSpace());
    EXPECT_EQ("heightfield", field.getName());
}

TEST_F(OdeGeomTest, HeightfieldRejectsBadGrids)
{
    std::vector<float> heights(16, 0.0f);
    // A single sample along one axis leaves no cell between samples.
    EXPECT_THROW(OdeHeightfieldGeom(1, 16, 1.0f, 0, 1, heights.data(), nullptr), Exception);
    EXPECT_THROW(OdeHeightfieldGeom(4, 4, 0.0f, 0, 1, heights.data(), nullptr), Exception);
    // NaN fails every ordered comparison, so a plain test for a spacing of zero or less would let
    // it through.
    EXPECT_THROW(OdeHeightfieldGeom(4, 4, std::nanf(""), 0, 1, heights.data(), nullptr), Exception);
    EXPECT_THROW(OdeHeightfieldGeom(4, 4, 1.0f, 0, 1, nullptr, nullptr), Exception);
}

// Sample (ix, iz) is heights[ix + resX * iz] at (ix * spacing, h, iz * spacing),
// as the terrain file stores it. A ramp that rises differently along x and z
// shows that ODE reads the samples the same way.
TEST_F(OdeGeomTest, RaysHitAHeightfieldRampAtTheSampledHeight)
{
    // The two counts differ, as do the two slopes, so an exchange of x and z would give other
    // heights.
    const unsigned resX = 5;
    const unsigned resZ = 4;
    const float spacing = 2.0f;
    std::vector<float> heights(resX * resZ);
    for (unsigned iz = 0; iz < resZ; ++iz)
        for (unsigned ix = 0; ix < resX; ++ix)
            heights[ix + resX * iz] = 0.5f * ix + 2.0f * iz;
    OdeHeightfieldGeom field(resX, resZ, spacing, 0.0f, 7.0f, heights.data(), sim_.getStaticSpace());

    struct Probe
    {
        float x;
        float z;
    };
    // Corners just inside the grid: exactly on its border ODE may miss.
    const Probe probes[] = {{0.1f, 0.1f}, {7.9f, 0.1f}, {0.1f, 5.9f}, {7.9f, 5.9f},
                            {2, 4},       {3, 1},       {7.5f, 5.5f}};
    for (const Probe& probe : probes)
    {
        SCOPED_TRACE(::testing::Message() << probe.x << ", " << probe.z);
        // Dividing by the spacing turns a position into a sample index. At (3, 1) that is 0.5 x
        // 1.5 + 2 x 0.5 = 1.75, so a ray from y = 50 travels 48.25. The ramp is a plane, so this
        // holds between samples too, whichever way a cell is cut into triangles.
        const float expected = 0.5f * probe.x / spacing + 2.0f * probe.z / spacing;
        OdeRayGeom ray(100, true);
        ray.set(Vector(probe.x, 50, probe.z), Vector(0, -1, 0));
        std::vector<CollisionInfo> hits;
        sim_.getStaticSpace()->collideRay(&ray, [&](const CollisionInfo& info) {
            hits.push_back(info);
            return false;
        });
        ASSERT_EQ(1u, hits.size());
        EXPECT_EQ(&field, hits[0].geom2);
        EXPECT_NEAR(expected, hits[0].pos.y_, 1e-3);
        EXPECT_NEAR(50 - expected, hits[0].depth, 1e-3);
    }
}

// A level ray over a ridge: whichever slope ODE tests first, the query
// answers the nearest face, so the ridge shields what lies behind it.
TEST_F(OdeGeomTest, LevelRayMeetsTheNearestSlopeOfAHeightfield)
{
    const unsigned res = 33;
    const float spacing = 2.0f;
    std::vector<float> heights(res * res);
    // A ridge of height 4 along z at x = 20, then rising ground from x = 44.
    for (unsigned iz = 0; iz < res; ++iz)
        for (unsigned ix = 0; ix < res; ++ix)
        {
            const float x = float(ix) * spacing;
            // The ridge falls by 1 per metre on both sides and is flat ground again from x = 16
            // and x = 24. The second term starts at x = 44 and also rises by 1 per metre, so the
            // ray's height of 2 is met at 46.
            heights[ix + res * iz] = std::max(4.0f - std::fabs(x - 20.0f), 0.0f) + std::max(x - 44.0f, 0.0f);
        }
    OdeHeightfieldGeom field(res, res, spacing, 0.0f, 20.0f, heights.data(), sim_.getStaticSpace());
    // From x = 60 the ray starts beneath ground that is 16 high there and meets the surface from
    // below, 14 away. From x = 2 it meets the ridge after 16.
    for (float from_x : {2.0f, 60.0f})
    {
        SCOPED_TRACE(from_x);
        const Vector direction(from_x < 20.0f ? 1.0f : -1.0f, 0, 0);
        OdeRayGeom ray(100, true);
        ray.set(Vector(from_x, 2, 31), direction);
        std::vector<CollisionInfo> hits;
        sim_.getStaticSpace()->collideRay(&ray, [&](const CollisionInfo& info) {
            hits.push_back(info);
            return false;
        });
        ASSERT_EQ(1u, hits.size());
        // The ridge's near slope is 2 m high at x = 18 (or 22); from x = 60
        // the rising ground at x = 46 comes first.
        const float expected_x = from_x < 20.0f ? 18.0f : 46.0f;
        EXPECT_NEAR(hits[0].pos.x_, expected_x, 0.05f);
        EXPECT_NEAR(hits[0].depth, std::fabs(expected_x - from_x), 0.05f);
    }
}

namespace
{
// Asks ODE's collider directly, with no space or callback between, and returns the number of
// contacts, at most 20. The last argument is the stride from one contact to the next in the array.
int groundContacts(const OdeHeightfieldGeom& field, dGeomID shape)
{
    dContactGeom contacts[20];
    return dCollide(field.getId(), shape, 20, contacts, sizeof(dContactGeom));
}
} // namespace

// Flat ground at 0 with one peak of 5 in the middle (sample (8, 8) at x = z = 16).
TEST_F(OdeGeomTest, HeightfieldClearanceLooksAtTheSamplesUnderTheShape)
{
    const unsigned res = 17;
    std::vector<float> heights(res * res, 0.0f);
    heights[8 + res * 8] = 5.0f;
    OdeHeightfieldGeom field(res, res, 2.0f, 0.0f, 5.0f, heights.data(), nullptr);
    // The cube belongs to no space, so the test has to destroy it itself at the end.
    const dGeomID cube = dCreateBox(nullptr, 1, 1, 1);

    struct Case
    {
        const char* what;
        dReal x, y, z;
        bool clear;
    };
    // The cube reaches 0.5 to each side of its centre. At y = 1 its underside is 0.5 above the
    // flat samples, which makes it clear although the peak elsewhere is higher. At y = 0.5 it just
    // touches, and touching is not clear. Over the edge or off the grid, being clear takes an
    // underside above the highest sample: 6 - 0.5 = 5.5 passes, 1 - 0.5 does not.
    const Case cases[] = {
        {"over flat ground, below the peak's height", 4, 1, 4, true},
        {"resting on the ground", 4, 0.5, 4, false},
        {"pierced by the peak", 16, 3, 16, false},
        {"above the peak", 16, 5.6, 16, true},
        {"low, hanging over the grid's edge", -0.2, 1, 4, false},
        {"above every sample, over the grid's edge", -0.2, 6, 4, true},
        {"low, off the grid", -5, 1, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        dGeomSetPosition(cube, c.x, c.y, c.z);
        EXPECT_EQ(c.clear, field.isClearAbove(cube));
        // Clear is a promise of no contact and is checked against the collider. The opposite
        // answer promises nothing: off the grid the cube is not called clear although no ground
        // lies under it.
        if (c.clear)
        {
            EXPECT_EQ(0, groundContacts(field, cube));
        }
    }
    // The collider itself tells a shape sunk into the ground apart.
    dGeomSetPosition(cube, 4, 0.3, 4);
    EXPECT_FALSE(field.isClearAbove(cube));
    EXPECT_GT(groundContacts(field, cube), 0);

    // A turned grid is left to ODE.
    dMatrix3 turned;
    dRFromAxisAndAngle(turned, 0, 1, 0, 0.5);
    dGeomSetRotation(field.getId(), turned);
    // The spot of the first case, clear while the grid was straight.
    dGeomSetPosition(cube, 4, 1, 4);
    EXPECT_FALSE(field.isClearAbove(cube));
    dGeomDestroy(cube);
}

// Whatever the terrain and the shape, a shape called clear gets no contact
// from ODE's collider: skipping the collider changes nothing.
TEST_F(OdeGeomTest, HeightfieldClearShapesNeverTouchTheGround)
{
    // The seed is printed with each failure, so that the same run can be repeated.
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> height(0.0f, 4.0f);
    std::uniform_real_distribution<dReal> unit(0.0, 1.0);
    const unsigned res = 17;
    const float spacing = 2.0f;
    std::vector<float> heights(res * res);
    for (float& h : heights)
        h = height(random);
    OdeHeightfieldGeom field(res, res, spacing, 0.0f, 4.0f, heights.data(), nullptr);
    // Taken from the samples themselves, as the random heights need not reach the upper bound of
    // 4.
    const float highest = *std::max_element(heights.begin(), heights.end());

    unsigned clear = 0;
    unsigned clear_below_the_highest_sample = 0;
    for (int i = 0; i < 3000; ++i)
    {
        dGeomID shape = nullptr;
        // Each kind of shape gets a thousand tries. The widest boxes cover several cells at once.
        switch (i % 3)
        {
        case 0:
            shape =
                dCreateBox(nullptr, 0.2 + 5 * unit(random), 0.2 + 2 * unit(random), 0.2 + 5 * unit(random));
            break;
        case 1:
            shape = dCreateSphere(nullptr, 0.1 + 2 * unit(random));
            break;
        default:
            shape = dCreateCapsule(nullptr, 0.1 + unit(random), 0.2 + 3 * unit(random));
        }
        // The grid spans 0 to 32 and its heights 0 to 4, while the shapes lie from -4 to 36 and
        // from -1 to 7. Some therefore hang over the edge, some are sunk and some float.
        dGeomSetPosition(shape, -4 + 40 * unit(random), -1 + 8 * unit(random), -4 + 40 * unit(random));
        dMatrix3 rotation;
        dRFromAxisAndAngle(rotation, unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5,
                           6.3 * unit(random));
        dGeomSetRotation(shape, rotation);

        if (field.isClearAbove(shape))
        {
            ++clear;
            dReal bounds[6];
            dGeomGetAABB(shape, bounds);
            // Entry 2 of ODE's bounds is the lowest y. A shape that reaches below the highest
            // sample can be clear only because of the samples near it, so these are counted apart.
            clear_below_the_highest_sample += bounds[2] < highest ? 1 : 0;
            EXPECT_EQ(0, groundContacts(field, shape)) << "shape " << i << ", seed " << seed;
        }
        dGeomDestroy(shape);
    }
    // Both ways of being clear were tried.
    EXPECT_GT(clear, 100u) << "seed " << seed;
    // Without these minimum counts the test would also pass if nothing were ever called clear, or
    // if just the simple comparison with the highest sample worked.
    EXPECT_GT(clear_below_the_highest_sample, 10u) << "seed " << seed;
}
