/*
 * Drives OdeSimulator through a real ODE world and checks velocity caps, damping, sleeping, the
 * collision table and lifetime. A typical test builds a prototype with one geom, lets makeDynamic
 * or makeStatic create the live body in a simulator, sets velocities, calls frameMove and then
 * reads the body or the captured log. Simulators own the bodies they create, so the raw pointers
 * held here stay valid only while the simulator lives. Settings usually start from quietSettings,
 * which has no damping, so expected values can be worked out by hand. The number of live
 * simulators is shared by the whole process, and two tests expect it to be back at zero.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <ode/ode.h>

#include "Exception.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "PhysicsTestSupport.h"

using namespace physics;
using namespace physics_test;

namespace
{

// With gravity at zero, a body without contacts changes its velocity only through the cap or the
// damping, so one step shows exactly which of the two acted.
OdeSimulator::Settings weightless(float lin_damping, float ang_damping)
{
    OdeSimulator::Settings s = quietSettings();
    s.gravity = 0.0f;
    s.lin_dampening = lin_damping;
    s.ang_dampening = ang_damping;
    return s;
}

struct LinearCase
{
    const char* what;
    Vector velocity;
    // Selects the comparison: a capped result must match to float precision, while a damped one
    // passes through ODE's force integration and gets a tolerance of 1e-4.
    bool capped;
    Vector expected; // after one step of 0.01 s without gravity
};

} // namespace

// The cap looks at the largest absolute component and scales the whole vector, so the direction is
// kept: (-60, 30, 0) is multiplied by 50/60 and becomes (-50, 25, 0). Exactly 50 is not yet capped
// but damped by 1 - 0.5 * 0.01 = 0.995, giving 49.75. The expected values of the capped cases
// carry no damping factor, so a step either caps or damps.
TEST(OdeSimulatorTest, LinearVelocityIsCappedAboveFiftyAndDampedUpToIt)
{
    const float dt = 0.01f;
    const float damping = 0.5f;
    const LinearCase cases[] = {
        {"exactly at the cap", Vector(50, 0, 0), false, Vector(50 * (1 - damping * dt), 0, 0)},
        {"negative, at the cap", Vector(0, -50, 0), false, Vector(0, -50 * (1 - damping * dt), 0)},
        {"just above", Vector(50.001f, 10, -20), true, Vector(50, 10 / 50.001f * 50, -20 / 50.001f * 50)},
        {"largest component negative", Vector(-60, 30, 0), true, Vector(-50, 25, 0)},
        {"slow", Vector(1, 2, 3), false, Vector(1, 2, 3) * (1 - damping * dt)},
    };
    for (const LinearCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new simulator for each case keeps the awake count at one and carries no motion over
        // from the case before.
        OdeSimulator sim("caps", weightless(damping, 0.0f));
        std::unique_ptr<OdeRigidBody> proto = prototype("ball");
        proto->addGeom(sphere(0.5f, 2.0f));
        OdeRigidBody* body = makeDynamic(sim, *proto, Vector(0, 0, 0));
        body->setLinearVel(c.velocity);

        sim.frameMove(dt);

        const Vector v = body->getLinearVel();
        if (c.capped)
        {
            EXPECT_FLOAT_EQ(c.expected.x_, v.x_);
            EXPECT_FLOAT_EQ(c.expected.y_, v.y_);
            EXPECT_FLOAT_EQ(c.expected.z_, v.z_);
        }
        else
        {
            EXPECT_NEAR(c.expected.x_, v.x_, 1e-4);
            EXPECT_NEAR(c.expected.y_, v.y_, 1e-4);
            EXPECT_NEAR(c.expected.z_, v.z_, 1e-4);
        }
        // Capped and damped bodies both count as awake.
        EXPECT_EQ(1u, sim.getNumAwakeBodies());
    }
}

// Spin is limited to 20 on the largest body-axis component, again by scaling the whole vector.
// Exactly 20 still belongs to the damped range.
TEST(OdeSimulatorTest, AngularVelocityIsCappedInBodyAxesAndDampedBelowTheCap)
{
    const float dt = 0.01f;
    {
        OdeSimulator sim("spin", weightless(0.0f, 0.5f));
        std::unique_ptr<OdeRigidBody> proto = prototype("ball");
        proto->addGeom(sphere(0.5f, 2.0f));
        OdeRigidBody* body = makeDynamic(sim, *proto, Vector(0, 0, 0));
        // Turned, so that body and world axes differ.
        Matrix turned;
        turned.loadCoordRotation(0.7f, 0);
        body->setTransform(turned);
        // The largest component is 30, so everything is scaled by 20/30: y becomes 20 and z goes
        // from 10 to 6.6667. Damping on top would give 19.9 for y, far outside the tolerance, so
        // this also shows that a capped spin is not damped in the same step.
        body->setLocalAngularVel(Vector(0, 30, 10));
        sim.frameMove(dt);
        const Vector w = body->getLocalAngularVel();
        EXPECT_NEAR(0.0f, w.x_, 1e-4);
        EXPECT_NEAR(20.0f, w.y_, 1e-4);
        EXPECT_NEAR(6.6667f, w.z_, 1e-4);
    }
    {
        OdeSimulator sim("spin", weightless(0.0f, 0.5f));
        std::unique_ptr<OdeRigidBody> proto = prototype("ball");
        proto->addGeom(sphere(0.5f, 2.0f));
        OdeRigidBody* body = makeDynamic(sim, *proto, Vector(0, 0, 0));
        body->setLocalAngularVel(Vector(0, 20, 0)); // at the cap: damped only
        sim.frameMove(dt);
        // The expected value is 20 * 0.995 = 19.9.
        EXPECT_NEAR(20.0f * (1 - 0.5f * dt), body->getLocalAngularVel().y_, 1e-4);
    }
}

// A body falling out of the world hits the cap on every step: the debug
// line names each kind of cap once per body, while the cap itself holds on
// every step.
TEST(OdeSimulatorTest, CappingIsLoggedOncePerBodyAndKind)
{
    // Has to exist before the first step, because the capping lines are counted from the whole
    // run.
    LogCapture log;
    OdeSimulator sim("falling", quietSettings());
    std::unique_ptr<OdeRigidBody> faller_proto = prototype("faller");
    faller_proto->addGeom(sphere(0.5f, 2.0f));
    std::unique_ptr<OdeRigidBody> other_proto = prototype("other");
    other_proto->addGeom(sphere(0.5f, 2.0f));
    OdeRigidBody* faller = makeDynamic(sim, *faller_proto, Vector(0, 0, 0));
    // Ten units away, so the two spheres of radius 0.5 never touch and each falls undisturbed.
    OdeRigidBody* other = makeDynamic(sim, *other_proto, Vector(10, 0, 0));
    const float dt = 0.01f;
    // 50 m/s after about 510 steps; the rest are capped.
    for (int step = 0; step < 1000; ++step)
    {
        // Set anew before every step, so the angular cap has to act 1000 times while its line may
        // appear only once. The other body is never spun and must get no angular line.
        faller->setLocalAngularVel(Vector(0, 30, 0));
        sim.frameMove(dt);
    }
    // The cap works on the velocity found at the start of a step, and gravity is added afterwards.
    // The speed may therefore exceed 50 by one step of gravity, 9.81 * 0.01 = 0.0981; the factor
    // 1.01 leaves room for rounding.
    EXPECT_GT(faller->getLinearVel().y_, -50.0f - 9.81f * dt * 1.01f) << "still capped";
    EXPECT_NEAR(20.0f, faller->getLocalAngularVel().y_, 1e-3);

    // Counts the occurrences of a text in the log as it stands at the time of the call. The search
    // resumes one character after each hit and ends at npos.
    const auto count = [&log](const std::string& line) {
        const std::string text = log.text();
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(1u, count("Capping linear velocity for faller")) << log.text().substr(0, 2000);
    EXPECT_EQ(1u, count("Capping angular velocity for faller"));
    EXPECT_EQ(1u, count("Capping linear velocity for other"));
    EXPECT_EQ(0u, count("Capping angular velocity for other"));
    EXPECT_LT(other->getPosition().y_, -100.0f);
}

// The water factor multiplies the damping coefficient, not the remaining speed: 4 * 0.5 * 0.01 =
// 0.02 is taken off, so 10 becomes 9.8.
TEST(OdeSimulatorTest, WaterMultipliesTheDamping)
{
    OdeSimulator::Settings s = weightless(0.5f, 0.0f);
    s.water_dampening_factor = 4.0f;
    OdeSimulator sim("water", s);
    std::unique_ptr<OdeRigidBody> proto = prototype("ball");
    proto->addGeom(sphere(0.5f, 2.0f));
    OdeRigidBody* body = makeDynamic(sim, *proto, Vector(0, 0, 0));
    body->setInWater(true);
    body->setLinearVel(Vector(10, 0, 0));
    sim.frameMove(0.01f);
    EXPECT_NEAR(10 * (1 - 4 * 0.5f * 0.01f), body->getLinearVel().x_, 1e-4);
}

TEST(OdeSimulatorTest, SleepingBodyIsNeitherCountedNorDamped)
{
    OdeSimulator sim("sleep", weightless(0.5f, 0.5f));
    std::unique_ptr<OdeRigidBody> proto = prototype("ball");
    proto->addGeom(sphere(0.5f, 2.0f));
    OdeRigidBody* awake = makeDynamic(sim, *proto, Vector(0, 0, 0));
    OdeRigidBody* asleep = makeDynamic(sim, *proto, Vector(10, 0, 0));
    awake->setLinearVel(Vector(1, 0, 0));
    asleep->setLinearVel(Vector(1, 0, 0));
    // Disabled with its velocity kept, so that damping would show as a force.
    dBodyDisable(asleep->getId());

    sim.frameMove(0.01f);

    EXPECT_EQ(1u, sim.getNumAwakeBodies());
    // ODE clears the accumulated force of the bodies it steps, and a disabled body is not stepped.
    // A damping force added to it would therefore still be readable here.
    const dReal* force = dBodyGetForce(asleep->getId());
    EXPECT_EQ(0.0, force[0]);
    EXPECT_EQ(1.0f, asleep->getLinearVel().x_);
    // The awake twin had the same start velocity and does slow down, which shows that damping was
    // active in this very step.
    EXPECT_LT(awake->getLinearVel().x_, 1.0f);
}

// The box is 1 high and centred at the origin, so its top is at 0.5 and a ball of radius 0.5 rests
// with its centre at 1.0. Sleep relies on the auto-disable thresholds and the 10 idle steps from
// quietSettings.
TEST(OdeSimulatorTest, SphereDroppedOnStaticBoxComesToRestAndFallsAsleep)
{
    OdeSimulator sim("drop", quietSettings());
    std::unique_ptr<OdeRigidBody> ground = prototype("block", true);
    ground->addGeom(box(10, 1, 10, 0));
    makeStatic(sim, *ground, Vector(0, 0, 0));
    std::unique_ptr<OdeRigidBody> ball = prototype("ball");
    ball->addGeom(sphere(0.5f, 1.0f));
    OdeRigidBody* body = makeDynamic(sim, *ball, Vector(0, 3, 0));

    int steps = 0;
    // The limit of 2000 steps, 20 simulated seconds, turns a ball that never sleeps into a failed
    // check instead of an endless loop.
    while (!body->isSleeping() && steps < 2000)
    {
        sim.frameMove(0.01f);
        ++steps;
    }
    EXPECT_TRUE(body->isSleeping()) << "still awake after " << steps << " steps";
    EXPECT_NEAR(1.0f, body->getPosition().y_, 0.05f); // resting on the top face at 0.5
    // The count is that of the last damping pass, made before ODE put it to sleep.
    sim.frameMove(0.01f);
    EXPECT_EQ(0u, sim.getNumAwakeBodies());
    EXPECT_TRUE(body->isSleeping());
}

TEST(OdeSimulatorTest, WorldTakesGravityAlongMinusY)
{
    OdeSimulator::Settings s = quietSettings();
    s.gravity = 9.81f;
    OdeSimulator sim("g", s);
    dVector3 g;
    dWorldGetGravity(sim.getWorldId(), g);
    EXPECT_EQ(0.0, g[0]);
    // dReal may be float or double depending on how ODE was built, hence the cast before the float
    // comparison.
    EXPECT_FLOAT_EQ(-9.81f, static_cast<float>(g[1]));
    EXPECT_EQ(0.0, g[2]);
}

TEST(OdeSimulatorTest, SettingsComeFromThePhysicsParameters)
{
    OdeSimulator::Settings s = quietSettings();
    s.gravity = 3.5f;
    s.auto_disable_steps = 7;
    // The parameters must be written before the simulator is constructed, since the constructor
    // that takes only a name reads its settings from them.
    setPhysicsParameters(s);
    OdeSimulator sim("gamestate");
    EXPECT_EQ(3.5f, sim.getSettings().gravity);
    EXPECT_EQ(7u, sim.getSettings().auto_disable_steps);
    EXPECT_EQ(7, dWorldGetAutoDisableSteps(sim.getWorldId()));

    // A gravity that is not a number must make the constructor throw.
    GlobalParameters::instance().set<float>("physics.gravity", std::nanf(""));
    EXPECT_THROW(OdeSimulator("bad"), Exception);
    // The parameters are global to the process, so the NaN would otherwise reach any later
    // simulator built from them.
    GlobalParameters::instance().set<float>("physics.gravity", 9.81f);
}

// Each category has a 32-bit mask of the categories it collides with, all set at first. Disabling
// the pair 2 and 5 clears bit 5 in the mask of 2 (0xffffffdf) and bit 2 in the mask of 5
// (0xfffffffb).
TEST(OdeSimulatorTest, CollisionTableIsSymmetricAndReachesShapesMadeAfterwards)
{
    OdeSimulator probe("table", quietSettings());
    probe.enableCollision(2, 5, false);
    EXPECT_EQ(0xffffffffu & ~(1u << 5), probe.getCollideBits(2));
    EXPECT_EQ(0xffffffffu & ~(1u << 2), probe.getCollideBits(5));
    EXPECT_EQ(0xffffffffu, probe.getCollideBits(3));
    // The arguments are swapped on purpose: the order of the pair must not matter when it is
    // enabled again.
    probe.enableCollision(5, 2, true);
    EXPECT_EQ(0xffffffffu, probe.getCollideBits(2));

    // Out of range: reported, and nothing outside the table is touched.
    probe.enableCollision(32, 1, false);
    EXPECT_EQ(0xffffffffu, probe.getCollideBits(1));
    // An unknown category yields an empty mask.
    EXPECT_EQ(0u, probe.getCollideBits(40));

    struct Case
    {
        unsigned ground_category;
        bool rests;
    };
    // The crate has category 2. Ground of category 5 lets it through, while 3 and the crate's own
    // category 2 still hold it.
    const Case cases[] = {{5, false}, {3, true}, {2, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ground_category);
        OdeSimulator sim("table", quietSettings());
        // Disabled before any body exists, so the shapes created below must pick up the table by
        // themselves.
        sim.enableCollision(2, 5, false);
        std::unique_ptr<OdeRigidBody> ground = prototype("block", true);
        ground->addGeom(box(10, 1, 10, 0));
        OdeRigidBody* g = makeStatic(sim, *ground, Vector(0, 0, 0));
        g->setCollisionCategory(c.ground_category);
        std::unique_ptr<OdeRigidBody> crate = prototype("crate");
        crate->addGeom(box(1, 1, 1, 1));
        // The crate starts half a unit above the ground's top and comes to rest at 1.0. Without
        // contact it falls about 4.9 units in the 100 steps, to roughly -3.4, well below the limit
        // of -0.5.
        OdeRigidBody* b = makeDynamic(sim, *crate, Vector(0, 1.5f, 0));
        b->setCollisionCategory(2);
        EXPECT_EQ(2u, b->getGeoms()[0]->getCategory());
        // The category number is turned into a single ODE bit: 2 becomes 1 << 2 = 4.
        EXPECT_EQ(1u << 2, static_cast<unsigned>(dGeomGetCategoryBits(b->getGeoms()[0]->getId())));
        for (int i = 0; i < 100; ++i)
            sim.frameMove(0.01f);
        if (c.rests)
            EXPECT_NEAR(1.0f, b->getPosition().y_, 0.05f);
        else
            EXPECT_LT(b->getPosition().y_, -0.5f);
    }
}

// The number in the dump is that of all live simulators, here 2, although only the first one is
// dumped. Both are gone after the inner scope, so the count must fall to zero.
TEST(OdeSimulatorTest, SpacesAreNamedAfterTheSimulatorAndTheDumpCountsSimulators)
{
    LogCapture log;
    {
        OdeSimulator a("a", quietSettings());
        OdeSimulator b("b", quietSettings());
        EXPECT_EQ("a-static", a.getStaticSpace()->getName());
        EXPECT_EQ("a-actor", a.getActorSpace()->getName());
        EXPECT_EQ("b-static", b.getStaticSpace()->getName());
        EXPECT_EQ("b-actor", b.getActorSpace()->getName());
        a.dump();
        EXPECT_TRUE(log.contains("\n(2) OdeSimulator \"a\" : \n")) << log.text();
    }
    EXPECT_EQ(0u, OdeSimulator::getNumSimulators());
}

TEST(OdeSimulatorTest, DestroyingCleansUpRemainingBodiesAndOdeCanStartAgain)
{
    {
        // Declared outside the simulator's scope because the clean-up messages are written by the
        // simulator's destructor.
        LogCapture log;
        {
            OdeSimulator sim("full", quietSettings());
            std::unique_ptr<OdeRigidBody> proto = prototype("ball");
            proto->addGeom(sphere(0.5f, 1.0f));
            for (int i = 0; i < 3; ++i)
                makeDynamic(sim, *proto, Vector(3.0f * i, 0, 0));
            EXPECT_EQ(3u, sim.getBodies().size());
        }
        EXPECT_TRUE(log.contains("There are still 3 bodies in the simulator. Cleaning up...\n"))
            << log.text();
        EXPECT_TRUE(log.contains("Finished cleaning up.\n"));
    }
    EXPECT_EQ(0u, OdeSimulator::getNumSimulators());

    // ODE was closed with the last simulator; a new one sets it up again.
    OdeSimulator sim("again", quietSettings());
    std::unique_ptr<OdeRigidBody> proto = prototype("ball");
    proto->addGeom(sphere(0.5f, 1.0f));
    OdeRigidBody* body = makeDynamic(sim, *proto, Vector(0, 10, 0));
    sim.frameMove(0.1f);
    EXPECT_LT(body->getPosition().y_, 10.0f);
}

// Deleting a body directly is allowed: it takes itself out of the simulator's list, and the
// simulator's destructor then has only the second one left to clean up.
TEST(OdeSimulatorTest, BodyDeletedByItsOwnerLeavesTheList)
{
    OdeSimulator sim("owner", quietSettings());
    std::unique_ptr<OdeRigidBody> proto = prototype("ball");
    proto->addGeom(sphere(0.5f, 1.0f));
    OdeRigidBody* first = sim.createBody(*proto);
    OdeRigidBody* second = sim.createBody(*proto);
    delete first;
    // Fatal on failure, because the next line reads element 0.
    ASSERT_EQ(1u, sim.getBodies().size());
    EXPECT_EQ(second, sim.getBodies()[0]);
    EXPECT_FALSE(sim.isEmpty());
}

// NaN, negative and zero steps must all leave the world alone. A single accepted step of 0.01 s
// would already move the body by about 0.001, which the exact comparison with 10 would notice.
TEST(OdeSimulatorTest, InvalidTimeStepIsLoggedAndSkipped)
{
    LogCapture log;
    OdeSimulator sim("dt", quietSettings());
    std::unique_ptr<OdeRigidBody> proto = prototype("ball");
    proto->addGeom(sphere(0.5f, 1.0f));
    OdeRigidBody* body = makeDynamic(sim, *proto, Vector(0, 10, 0));
    sim.frameMove(std::nanf(""));
    sim.frameMove(-0.01f);
    sim.frameMove(0.0f);
    EXPECT_EQ(10.0f, body->getPosition().y_);
    EXPECT_TRUE(log.contains("invalid time step")) << log.text();
}
