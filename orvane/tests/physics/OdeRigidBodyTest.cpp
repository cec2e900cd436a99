/*
 * Builds prototypes of rigid bodies from spheres, boxes, planes and swept shapes, has a simulator
 * make live bodies from them, and checks mass, placement, sleep and ownership of the shapes. A
 * prototype only describes a body; createBody() copies it, or copies another live body, and gives
 * the copy its ODE objects. Shapes therefore have to be configured and appended before that call.
 * Some results are read back from ODE itself, to compare the engine's state with what the body
 * reports.
 */
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>
#include <ode/ode.h>

#include "Exception.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeContinuousGeom.h"
#include "physics/OdeGeom.h"
#include "physics/OdePlaneGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "PhysicsTestSupport.h"

using namespace physics;
using namespace physics_test;

namespace
{

// The tables fill this by position: kind, mass, sensor, mass_only. The last two are both bool, so
// swapping them would still compile.
struct ShapeSpec
{
    enum Kind
    {
        SPHERE,
        BOX
    } kind;
    float mass;
    bool sensor;
    bool mass_only;
};

// The caller owns the result until appendGeom() takes it. The flags are set here because a body's
// mass is worked out from them when it is created.
std::unique_ptr<OdeGeom> makeShape(const ShapeSpec& s, int index)
{
    std::unique_ptr<OdeGeom> g = s.kind == ShapeSpec::SPHERE ? sphere(0.5f, s.mass) : box(1, 1, 1, s.mass);
    g->setName("shape" + std::to_string(index));
    g->setSensor(s.sensor);
    g->setMassOnly(s.mass_only);
    return g;
}

class OdeRigidBodyTest : public ::testing::Test
{
protected:
    // The name is part of the names of its spaces: the text form of a shape shows "bodies-static".
    OdeSimulator sim_{"bodies", quietSettings()};
};

} // namespace

TEST_F(OdeRigidBodyTest, MassIsTheSumOfTheShapesThatCarryMass)
{
    struct Case
    {
        const char* what;
        std::vector<ShapeSpec> shapes;
        float mass;
        std::size_t shapes_kept;
    };
    // Each row ends with the expected mass and the number of shapes kept. A sensor stays as a
    // shape without adding mass, while a mass-only shape does the reverse: 2 + 3 + 4 gives 9 with
    // two shapes kept. A lone mass-only box still makes a body of mass 4 with no shapes at all.
    const Case cases[] = {
        {"sphere and box", {{ShapeSpec::SPHERE, 2, false, false}, {ShapeSpec::BOX, 3, false, false}}, 5, 2},
        {"zero mass adds nothing",
         {{ShapeSpec::SPHERE, 2, false, false},
          {ShapeSpec::BOX, 3, false, false},
          {ShapeSpec::BOX, 0, false, false}},
         5,
         3},
        {"sensor adds nothing",
         {{ShapeSpec::SPHERE, 2, false, false},
          {ShapeSpec::BOX, 3, false, false},
          {ShapeSpec::BOX, 7, true, false}},
         5,
         3},
        {"mass-only shape adds its mass and is not kept",
         {{ShapeSpec::SPHERE, 2, false, false},
          {ShapeSpec::BOX, 3, false, false},
          {ShapeSpec::BOX, 4, false, true}},
         9,
         2},
        {"only a sensor: ODE's default mass", {{ShapeSpec::SPHERE, 5, true, false}}, 1, 1},
        {"only mass-only", {{ShapeSpec::BOX, 4, false, true}}, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<OdeRigidBody> proto = prototype("mixed");
        int i = 0;
        for (const ShapeSpec& s : c.shapes)
            proto->appendGeom(makeShape(s, i++));
        OdeRigidBody* body = sim_.createBody(*proto);
        EXPECT_FLOAT_EQ(c.mass, body->getMass());
        EXPECT_EQ(c.shapes_kept, body->getGeoms().size());
        for (const auto& g : body->getGeoms())
        {
            EXPECT_FALSE(g->isMassOnly());
            EXPECT_EQ(body, g->getBody());
        }
        // Deleted through the pointer that createBody() returned, so no case leaves its body to
        // the next.
        delete body;
    }
}

TEST_F(OdeRigidBodyTest, NewBodyIsAsleepWithShapesInTheStaticSpaceAndSensorsInNone)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("crate");
    proto->appendGeom(box(1, 1, 1, 1));
    std::unique_ptr<OdeGeom> trigger = sphere(2, 1, "trigger");
    trigger->setSensor(true);
    proto->appendGeom(std::move(trigger));
    OdeRigidBody* body = sim_.createBody(*proto);
    EXPECT_TRUE(body->isSleeping());
    // The body is not static, but while it sleeps its shapes wait in the static space. The sensor
    // is put in no space until someone asks for one.
    EXPECT_EQ(sim_.getStaticSpace(), body->getGeoms()[0]->getSpace());
    EXPECT_EQ(nullptr, body->getGeoms()[1]->getSpace());
    EXPECT_EQ("crate", body->getName());
    // The prototype is left untouched.
    EXPECT_EQ(nullptr, proto->getGeoms()[0]->getId());
}

// ODE places a body by its centre of gravity, while setTransform() and getPosition() speak of the
// model's origin. The offset, turned by the body's rotation, is added on the way in and taken off
// on the way out: origin (5, 0, 0) with offset (0, 1, 0) puts the ODE body at (5, 1, 0).
TEST_F(OdeRigidBodyTest, CentreOfGravityOffsetFollowsTheRotation)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("offset");
    proto->setCogOffset(Vector(0, 1, 0));
    proto->appendGeom(box(1, 1, 1, 1));
    OdeRigidBody* body = sim_.createBody(*proto);

    body->setTransform(translation(5, 0, 0));
    const dReal* p = dBodyGetPosition(body->getId());
    EXPECT_FLOAT_EQ(5.0f, static_cast<float>(p[0]));
    EXPECT_FLOAT_EQ(1.0f, static_cast<float>(p[1]));
    EXPECT_EQ(Vector(5, 0, 0), body->getPosition());

    Matrix turned;
    // A half turn about z, axis 2, turns the offset into (0, -1, 0), so ODE now holds (5, -1, 0)
    // for the same origin. Pi as a float is not exact, hence the comparisons with a tolerance from
    // here on.
    turned.loadCoordRotation(static_cast<float>(M_PI), 2);
    turned.setTranslation(Vector(5, 0, 0));
    body->setTransform(turned);
    p = dBodyGetPosition(body->getId());
    EXPECT_NEAR(5.0, p[0], 1e-5);
    EXPECT_NEAR(-1.0, p[1], 1e-5);
    const Vector back = body->getPosition();
    EXPECT_NEAR(5.0f, back.x_, 1e-5);
    EXPECT_NEAR(0.0f, back.y_, 1e-5);
    const Matrix t = body->getTransform();
    EXPECT_NEAR(-1.0f, t.getX().x_, 1e-5);
    EXPECT_NEAR(0.0f, t.getTranslation().y_, 1e-5);

    // setPosition keeps the rotation and applies the turned offset.
    body->setPosition(Vector(1, 2, 3));
    // Origin (1, 2, 3) plus the turned offset (0, -1, 0) gives (1, 1, 3).
    p = dBodyGetPosition(body->getId());
    EXPECT_NEAR(1.0, p[0], 1e-5);
    EXPECT_NEAR(1.0, p[1], 1e-5);
    EXPECT_NEAR(3.0, p[2], 1e-5);
}

// The ballast is gone from the live body's shapes once its mass is counted. Adding up the
// remaining shapes would give the copy 10 instead of 15, so mass and inertia have to be taken over
// from the live body.
TEST_F(OdeRigidBodyTest, CopyOfALiveBodyKeepsItsMassAndSleepSettings)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("tank");
    proto->appendGeom(box(2, 1, 3, 10));
    std::unique_ptr<OdeGeom> ballast = box(1, 1, 1, 5, "ballast");
    ballast->setMassOnly(true);
    proto->appendGeom(std::move(ballast));
    OdeRigidBody* live = sim_.createBody(*proto);
    live->setAutoDisable(false);
    ASSERT_FLOAT_EQ(15.0f, live->getMass());

    // A second simulator shows that a body can be copied from one simulator into another.
    OdeSimulator replay("replaysim", quietSettings());
    OdeRigidBody* copy = replay.createBody(*live);
    EXPECT_FLOAT_EQ(15.0f, copy->getMass());
    const Matrix a = live->getInertia();
    const Matrix b = copy->getInertia();
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(a.m_[i], b.m_[i]) << i;
    // The auto-disable setting is carried over, but the sleeping state is not a matter of it: the
    // copy starts asleep even with auto-disable off.
    EXPECT_EQ(0, dBodyGetAutoDisableFlag(copy->getId()));
    EXPECT_TRUE(copy->isSleeping());
    EXPECT_EQ(1u, copy->getGeoms().size());
}

TEST_F(OdeRigidBodyTest, FailedCopyCreatesNothing)
{
    // A plane suits only static bodies: a live copy of such a body made
    // dynamic cannot be built. The swept shape before it is made and
    // registered with the simulator first, so it must be taken back.
    std::unique_ptr<OdeRigidBody> proto = prototype("floor", true);
    proto->appendGeom(std::unique_ptr<OdeGeom>(new OdeContinuousGeom()));
    proto->appendGeom(std::unique_ptr<OdeGeom>(new OdePlaneGeom(0, 1, 0, 0)));
    OdeRigidBody* live = sim_.createBody(*proto);
    // Clearing the flag on a body that already has its plane is accepted; the rule is applied when
    // a body is made, so the copy below fails.
    live->setStatic(false);
    const std::size_t before = sim_.getBodies().size();
    // Kept by value, as a reference to the simulator's list would change along with it and the
    // later comparison would prove nothing.
    const std::vector<OdeContinuousGeom*> swept = sim_.getContinuousGeoms();
    ASSERT_EQ(1u, swept.size());
    try
    {
        sim_.createBody(*live);
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ("Plane geom in non-static body floor", e.getMessage());
    }
    EXPECT_EQ(before, sim_.getBodies().size());
    EXPECT_EQ(swept, sim_.getContinuousGeoms());
    live->setPosition(Vector(0, 1, 0));
    sim_.frameMove(0.01f); // updates every listed swept shape
}

TEST_F(OdeRigidBodyTest, ActivationPointsAreUsedUpInSteps)
{
    struct Case
    {
        std::uint32_t stored;
        std::uint32_t consumed;
        bool activated;
        std::uint32_t left;
    };
    // Points are taken off only while more are stored than consumed: 25 - 10 leaves 15. A step
    // that reaches or passes the rest activates the body and leaves the store as it was, so 15
    // stays 15. A body with no points never activates, not even when 0 are consumed.
    const Case cases[] = {
        {25, 10, false, 15}, {15, 15, true, 15}, {15, 20, true, 15}, {0, 5, false, 0}, {0, 0, false, 0}};
    for (const Case& c : cases)
    {
        // Needs no simulator, since the count is kept in the body and not in ODE.
        OdeRigidBody body;
        body.setActivationPoints(c.stored);
        EXPECT_EQ(c.activated, body.consumeActivationPoints(c.consumed)) << c.stored << " - " << c.consumed;
        EXPECT_EQ(c.left, body.getActivationPoints());
    }
}

TEST_F(OdeRigidBodyTest, StaticFlagMovesShapesBetweenSpacesAndSleeps)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("crate");
    proto->appendGeom(box(1, 1, 1, 1));
    std::unique_ptr<OdeGeom> trigger = sphere(2, 1, "trigger");
    trigger->setSensor(true);
    proto->appendGeom(std::move(trigger));
    OdeRigidBody* body = sim_.createBody(*proto);
    OdeGeom* crate = body->getGeoms()[0].get();
    OdeGeom* sensor = body->getGeoms()[1].get();
    // A new sensor is in no space, so it is put into one by hand. The check after setStatic() can
    // then show that a sensor keeps its place while the solid shape moves.
    sensor->setSpace(sim_.getStaticSpace());

    body->setStatic(false);
    EXPECT_EQ(sim_.getActorSpace(), crate->getSpace());
    EXPECT_EQ(sim_.getStaticSpace(), sensor->getSpace());
    EXPECT_FALSE(body->isSleeping());

    // Gives the body a speed so that the zero found later must come from setStatic(true).
    body->setLinearVel(Vector(1, 2, 3));
    body->setStatic(true);
    EXPECT_EQ(sim_.getStaticSpace(), crate->getSpace());
    EXPECT_TRUE(body->isSleeping());
    EXPECT_EQ(Vector(0, 0, 0), body->getLinearVel());

    body->setSleeping(false); // a static body stays asleep
    EXPECT_TRUE(body->isSleeping());
}

// A name used twice finds the shape appended first, so "wheel" is index 0 and not 2. An unknown
// name gives -1 or null instead of an exception.
TEST_F(OdeRigidBodyTest, ShapesAreFoundByNameAndReleased)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("named");
    proto->appendGeom(box(1, 1, 1, 1, "wheel"));
    proto->appendGeom(box(1, 1, 1, 1, "hull"));
    proto->appendGeom(box(1, 1, 1, 1, "wheel"));
    OdeRigidBody* body = sim_.createBody(*proto);
    EXPECT_EQ(0, body->getGeomIndex("wheel"));
    EXPECT_EQ(1, body->getGeomIndex("hull"));
    EXPECT_EQ(-1, body->getGeomIndex("turret"));
    EXPECT_EQ(nullptr, body->getGeom("turret"));

    EXPECT_EQ(nullptr, body->releaseGeom(7));
    // Ownership passes to the caller and the shape forgets its body. The shapes behind it move up,
    // so the second wheel goes from index 2 to 1, and to 0 once the first wheel is deleted.
    std::unique_ptr<OdeGeom> hull = body->releaseGeom(1);
    ASSERT_TRUE(hull);
    EXPECT_EQ(nullptr, hull->getBody());
    EXPECT_EQ(2u, body->getGeoms().size());
    body->deleteGeom(0);
    EXPECT_EQ(1u, body->getGeoms().size());
    EXPECT_EQ("wheel", body->getGeoms()[0]->getName());
}

TEST_F(OdeRigidBodyTest, TextFormShowsFlagsAndShapes)
{
    std::unique_ptr<OdeRigidBody> proto = prototype("ball");
    proto->appendGeom(sphere(1, 1));
    OdeRigidBody* body = sim_.createBody(*proto);
    // The closing quote counts towards a name's width: ball and its quote make 5 characters,
    // padded with 15 spaces to 20; sphere and its quote make 7, padded with 10 to 17.
    std::ostringstream text;
    text << *body;
    // Name fields of 20 (body) and 17 (shape) characters, type of 15.
    EXPECT_EQ("Body \"ball\"" + std::string(15, ' ') + " : sleeping: 1, static: 0\n" + "\t\"sphere\"" +
                  std::string(10, ' ') + " : Sphere" + std::string(9, ' ') +
                  " in space bodies-static, category 31, sensor: 0",
              text.str());
}
