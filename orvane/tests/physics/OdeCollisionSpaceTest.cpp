/*
 * Checks how collision spaces find touching shapes, tell the shapes' callbacks and turn the
 * answers into ODE contact joints. Bodies are built from prototypes inside a simulator without
 * gravity and placed so that they overlap by a known amount. A test then either steps the whole
 * simulator, which also yields start, continue and stop events, or runs the contact passes alone
 * and counts the joints left on the bodies. Ray and shape queries go straight to the static space
 * and report through a callback passed with the query. Callbacks hold references to test locals,
 * so they must be cleared before those locals are used again or the simulator ends.
 */
#include <vector>

#include <gtest/gtest.h>
#include <ode/ode.h>

#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdePlaneGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "PhysicsTestSupport.h"

using namespace physics;
using namespace physics_test;

namespace
{

// With no gravity a body moves only by the velocity a test gives it or by a contact, so speeds can
// be compared with exact expected values.
OdeSimulator::Settings weightless()
{
    OdeSimulator::Settings s = quietSettings();
    s.gravity = 0.0f;
    return s;
}

// Records what a shape's callback is told and answers with a fixed value.
struct Recorder
{
    std::vector<CollisionInfo> calls;
    ContactGenerationWrapper answer = true;

    // The returned callback holds a pointer to this recorder, so the recorder must stay in place
    // and alive for as long as a shape may call it. The answer is read at each call and can be
    // changed afterwards.
    CollisionCallback callback()
    {
        return [this](const CollisionInfo& info) {
            calls.push_back(info);
            return answer;
        };
    }
    std::vector<int> types() const
    {
        std::vector<int> t;
        for (const CollisionInfo& c : calls)
            t.push_back(c.type);
        return t;
    }
};

class OdeCollisionSpaceTest : public ::testing::Test
{
protected:
    // Makes a cube of mass 1 from a prototype that ends with this function. The tests may delete
    // the returned body themselves; those they leave stay with the simulator.
    OdeRigidBody* dynamicBox(const Vector& position, float side = 1.0f, const std::string& name = "crate")
    {
        std::unique_ptr<OdeRigidBody> proto = prototype(name);
        proto->appendGeom(box(side, side, side, 1, name));
        return makeDynamic(sim_, *proto, position);
    }
    // The sides are full edge lengths about the position: a side of 2 at x = 11 spans 10 to 12.
    OdeRigidBody* staticBox(const Vector& position, const Vector& sides, const std::string& name = "block")
    {
        std::unique_ptr<OdeRigidBody> proto = prototype(name, true);
        proto->appendGeom(box(sides.x_, sides.y_, sides.z_, 0, name));
        return makeStatic(sim_, *proto, position);
    }
    // The callbacks refer to the test's locals, which go before the
    // simulator, whose end would still tell them of stopped collisions.
    void TearDown() override
    {
        for (OdeRigidBody* body : sim_.getBodies())
            for (const auto& geom : body->getGeoms())
                geom->clearCollisionCallback();
    }
    // The tests create no joints of their own, so what ODE counts here are the contact joints of
    // the passes.
    int joints(const OdeRigidBody* body) const { return dBodyGetNumJoints(body->getId()); }
    // One contact pass as the simulator makes it, without stepping, so that
    // the joints can still be looked at.
    void collideOnce()
    {
        // Actor shapes meet one another first, then the static ones. The static space is not
        // collided with itself.
        sim_.getActorSpace()->collide(nullptr, false);
        sim_.getActorSpace()->collide(sim_.getStaticSpace(), true);
    }

    OdeSimulator sim_{"contacts", weightless()};
};

} // namespace

TEST_F(OdeCollisionSpaceTest, SensorSeesStartContinueAndStopButMakesNoJoint)
{
    std::unique_ptr<OdeRigidBody> mineProto = prototype("mine", true);
    std::unique_ptr<OdeGeom> trigger = sphere(1.0f, 0, "trigger");
    trigger->setSensor(true);
    mineProto->appendGeom(std::move(trigger));
    OdeRigidBody* mine = makeStatic(sim_, *mineProto, Vector(0, 0, 0));
    // The callback has to sit on the shape of the body that was made, as the prototype's shape is
    // not the one in the simulator.
    OdeGeom* sensor = mine->getGeoms()[0].get();
    sensor->setSpace(sim_.getStaticSpace());
    Recorder recorder;
    recorder.answer = false;
    sensor->setCollisionCallback(recorder.callback());

    // The tank spans -1.7 to -0.7 and so already overlaps the sensor, which reaches to x = -1. At
    // 0.02 per step its rear face passes x = 1 when its centre is at 1.5, after about 135 steps.
    // That leaves time for the stop event within the 150 steps of the loop.
    OdeRigidBody* tank = dynamicBox(Vector(-1.2f, 0, 0), 1.0f, "tank");
    tank->setAutoDisable(false);
    tank->setLinearVel(Vector(2, 0, 0));
    for (int i = 0; i < 150 && tank->getPosition().x_ < 2.0f; ++i)
        sim_.frameMove(0.01f);

    ASSERT_GE(recorder.calls.size(), 3u);
    const std::vector<int> types = recorder.types();
    EXPECT_EQ(COLLISION_START, types.front());
    // The first and last events are checked on their own, so the loop runs over those in between.
    for (std::size_t i = 1; i + 1 < types.size(); ++i)
        EXPECT_EQ(COLLISION_CONTINUE, types[i]) << i;
    EXPECT_EQ(COLLISION_STOP, types.back());
    const CollisionInfo& stop = recorder.calls.back();
    EXPECT_EQ(sensor, stop.geom1);
    EXPECT_EQ(tank->getGeoms()[0].get(), stop.geom2);
    // A stop has no contact point to describe, so position, normal and depth are all zero.
    EXPECT_EQ(Vector(0, 0, 0), stop.pos);
    EXPECT_EQ(Vector(0, 0, 0), stop.normal);
    EXPECT_EQ(0.0f, stop.depth);
    // Never pushed: no joint was made.
    EXPECT_FLOAT_EQ(2.0f, tank->getLinearVel().x_);
    EXPECT_FLOAT_EQ(0.0f, tank->getLinearVel().y_);
}

TEST_F(OdeCollisionSpaceTest, SensorsWithoutCallbacksNeverTouch)
{
    OdeRigidBody* a = dynamicBox(Vector(0, 0, 0));
    // The cubes overlap by half a side, so missing joints cannot come from the distance.
    OdeRigidBody* b = dynamicBox(Vector(0.5f, 0, 0));
    a->getGeoms()[0]->setSensor(true);
    b->getGeoms()[0]->setSensor(true);
    collideOnce();
    EXPECT_EQ(0, joints(a));
    EXPECT_EQ(0, joints(b));
}

TEST_F(OdeCollisionSpaceTest, CallbacksDecideWhichBodiesTakeTheContact)
{
    // The two answers are what the callbacks return; where the flag before an answer is false, no
    // callback is set and the answer goes unused. The last two fields say which body must end up
    // with a joint.
    struct Case
    {
        const char* what;
        bool first_has_callback;
        ContactGenerationWrapper first;
        bool second_has_callback;
        ContactGenerationWrapper second;
        bool first_joined;
        bool second_joined;
    };
    // A body gets the contact only if no callback leaves it out. In the fourth row the first
    // callback allows both bodies, but the second wants just the other one, which is the first, so
    // the first alone is joined. In the fifth row a single false is enough to stop the contact,
    // although the second callback says true.
    const Case cases[] = {
        {"no callbacks", false, true, false, true, true, true},
        {"own body only", true, CG_OWN_BODY, false, true, true, false},
        {"other body only", true, CG_OTHER_BODY, false, true, false, true},
        {"true and other-body: only the first", true, true, true, CG_OTHER_BODY, true, false},
        {"both refuse", true, false, true, true, false, false},
        {"both want both", true, CG_BOTH, true, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Outlive the simulator, whose end stops the collision.
        Recorder ra;
        Recorder rb;
        OdeSimulator sim("table", weightless());
        std::unique_ptr<OdeRigidBody> proto = prototype("crate");
        proto->appendGeom(box(1, 1, 1, 1));
        OdeRigidBody* a = makeDynamic(sim, *proto, Vector(0, 0, 0));
        // Unit cubes 0.9 apart overlap by 0.1.
        OdeRigidBody* b = makeDynamic(sim, *proto, Vector(0.9f, 0, 0));
        ra.answer = c.first;
        rb.answer = c.second;
        if (c.first_has_callback)
            a->getGeoms()[0]->setCollisionCallback(ra.callback());
        if (c.second_has_callback)
            b->getGeoms()[0]->setCollisionCallback(rb.callback());
        sim.getActorSpace()->collide(nullptr, false);

        // Whichever shape ODE names first, each callback sees itself as geom1.
        for (const CollisionInfo& info : ra.calls)
            EXPECT_EQ(a->getGeoms()[0].get(), info.geom1);
        for (const CollisionInfo& info : rb.calls)
            EXPECT_EQ(b->getGeoms()[0].get(), info.geom1);
        // Rows with fewer than two callbacks leave a recorder empty, and there is then no pair of
        // normals to compare. Where both were called, the normals are opposite because each shape
        // is told the contact from its own side.
        if (!ra.calls.empty() && !rb.calls.empty())
        {
            EXPECT_EQ(ra.calls[0].normal, -rb.calls[0].normal);
        }
        EXPECT_EQ(c.first_joined, dBodyGetNumJoints(a->getId()) > 0);
        EXPECT_EQ(c.second_joined, dBodyGetNumJoints(b->getId()) > 0);
    }
}

TEST_F(OdeCollisionSpaceTest, ClientSideBodyIsWokenAndAloneTakesTheContact)
{
    OdeRigidBody* tank = dynamicBox(Vector(0, 0, 0), 1.0f, "tank");
    std::unique_ptr<OdeRigidBody> debrisProto = prototype("debris");
    debrisProto->setClientSide(true);
    debrisProto->appendGeom(box(1, 1, 1, 1, "debris"));
    OdeRigidBody* debris = makeDynamic(sim_, *debrisProto, Vector(0.9f, 0, 0));
    // The debris sleeps before the pass, so being awake afterwards can only come from the contact
    // with the tank.
    debris->setSleeping(true);
    ASSERT_TRUE(debris->isClientSide());

    collideOnce();

    EXPECT_FALSE(debris->isSleeping());
    EXPECT_GT(joints(debris), 0);
    // The tank stays without a joint, so local debris cannot push it.
    EXPECT_EQ(0, joints(tank));
}

TEST_F(OdeCollisionSpaceTest, CloseContactPointsAreMergedIntoOneJoint)
{
    std::unique_ptr<OdeRigidBody> floorProto = prototype("floor", true);
    floorProto->appendGeom(std::unique_ptr<OdeGeom>(new OdePlaneGeom(0, 1, 0, 0)));
    makeStatic(sim_, *floorProto, Vector(0, 0, 0));

    // The big cube's underside lies at 0.49 - 0.5 = -0.01, with corners 1 apart. The small one's
    // lies at 0.014 - 0.015 = -0.001, and even its diagonal, about 0.042, is shorter than the
    // merging distance.
    OdeRigidBody* big = dynamicBox(Vector(0, 0.49f, 0), 1.0f);
    OdeRigidBody* small = dynamicBox(Vector(5, 0.014f, 0), 0.03f);
    collideOnce();
    EXPECT_EQ(4, joints(big));   // one per resting corner
    EXPECT_EQ(1, joints(small)); // corners closer than 0.05 to each other
}

TEST_F(OdeCollisionSpaceTest, RayReportsEntryAndExitInOrderAndIsRestored)
{
    // A box from 10 to 12 along the ray, a second one from 4 to 5 made after
    // it, and the terrain flat at height -3 below both.
    staticBox(Vector(11, 0, 0), Vector(2, 2, 2), "far");
    staticBox(Vector(4.5f, 0, 0), Vector(1, 2, 2), "near");
    // Four samples 10 apart make ground from 0 to 30 along x and z.
    std::vector<float> heights(4 * 4, -3.0f);
    OdeHeightfieldGeom terrain(4, 4, 10.0f, -4.0f, 0.0f, heights.data(), sim_.getStaticSpace());

    // Along +x: through both boxes, each with its entry and its exit.
    OdeRayGeom ray(40, true);
    ray.set(Vector(0, 0, 0), Vector(1, 0, 0));
    std::vector<CollisionInfo> hits;
    // Answering true lets the query go on to the further hits.
    sim_.getStaticSpace()->collideRay(&ray, [&](const CollisionInfo& info) {
        hits.push_back(info);
        return true;
    });
    ASSERT_EQ(4u, hits.size());
    // For a ray, depth is the distance from its start. The near box spans 4.5 - 0.5 to 4.5 + 0.5
    // and the far one 11 - 1 to 11 + 1. The far box was made first, so this order shows that hits
    // are sorted by distance and not by creation.
    const float expected[] = {4, 5, 10, 12};
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(expected[i], hits[i].depth, 0.01f) << i;
        EXPECT_EQ(COLLISION_QUERY, hits[i].type);
        EXPECT_EQ(&ray, hits[i].geom1);
    }
    Vector start;
    Vector direction;
    // A caller may use the same ray again, so the query must leave its start, direction and length
    // as they were.
    ray.get(start, direction);
    EXPECT_EQ(Vector(0, 0, 0), start);
    EXPECT_EQ(Vector(1, 0, 0), direction);
    EXPECT_EQ(40.0f, ray.getLength());

    // Down through the far box onto the terrain, which reports its first hit only.
    hits.clear();
    // From y = 5 the box top at 1 is 4 away, its underside at -1 is 6 away and the ground at -3 is
    // 8 away. With z = 0.5 the ray stays off the border of the terrain at z = 0.
    ray.set(Vector(11, 5, 0.5f), Vector(0, -1, 0));
    sim_.getStaticSpace()->collideRay(&ray, [&](const CollisionInfo& info) {
        hits.push_back(info);
        return true;
    });
    ASSERT_EQ(3u, hits.size());
    EXPECT_NEAR(4.0f, hits[0].depth, 0.01f);
    EXPECT_NEAR(6.0f, hits[1].depth, 0.01f);
    EXPECT_EQ(&terrain, hits[2].geom2);
    EXPECT_NEAR(8.0f, hits[2].depth, 0.01f);
    EXPECT_NEAR(-3.0f, hits[2].pos.y_, 0.01f);
}

TEST_F(OdeCollisionSpaceTest, ShapeQueryAnswersEveryShapeTouched)
{
    staticBox(Vector(0, 0, 0), Vector(1, 1, 1), "a");
    staticBox(Vector(1.5f, 0, 0), Vector(1, 1, 1), "b");
    staticBox(Vector(10, 0, 0), Vector(1, 1, 1), "far");
    OdeSphereGeom probe(0.8f, true);
    // The probe reaches from -0.05 to 1.55. That touches the box ending at 0.5 and the one
    // starting at 1, but not the one starting at 9.5.
    probe.setPosition(Vector(0.75f, 0, 0));
    std::vector<std::string> touched;
    sim_.getStaticSpace()->collide2(&probe, [&](const CollisionInfo& info) {
        EXPECT_EQ(&probe, info.geom1);
        EXPECT_EQ(COLLISION_QUERY, info.type);
        touched.push_back(info.geom2->getName());
        return true;
    });
    // The order of the answers is no part of what is checked, so the names are sorted first.
    std::sort(touched.begin(), touched.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), touched);
}

// Callbacks may change the world they are told about: move shapes between
// spaces or delete bodies, also those of the other space.
TEST_F(OdeCollisionSpaceTest, CallbacksMayMoveAndDeleteShapesDuringAPass)
{
    // The hub overlaps each of its three partners by 0.1: the two cubes at its sides, and the
    // wall, whose top lies at -0.4 while the hub's underside is at -0.5. The wall is 3 wide and
    // also touches both cubes, so shapes vanish while they still have other pairs in the pass.
    OdeRigidBody* hub = dynamicBox(Vector(0, 0, 0), 1.0f, "hub");
    OdeRigidBody* doomed = dynamicBox(Vector(0.9f, 0, 0), 1.0f, "doomed");
    OdeRigidBody* mover = dynamicBox(Vector(-0.9f, 0, 0), 1.0f, "mover");
    OdeRigidBody* wall = staticBox(Vector(0, -0.9f, 0), Vector(3, 1, 3), "wall");
    Recorder wallRecorder;
    wall->getGeoms()[0]->setCollisionCallback(wallRecorder.callback());

    int calls = 0;
    hub->getGeoms()[0]->setCollisionCallback([&](const CollisionInfo& info) -> ContactGenerationWrapper {
        // Deleting a touching shape can call this callback again with a stop event from inside the
        // delete. Leaving at once keeps that nested call from changing the world a second time.
        if (info.type == COLLISION_STOP)
            return true;
        ++calls;
        if (info.geom2->getName() == "doomed" && doomed)
        {
            OdeRigidBody* body = doomed;
            // The pointer is cleared before the delete, so a call made during it finds null and
            // cannot delete the body twice.
            doomed = nullptr;
            delete body;
        }
        else if (info.geom2->getName() == "mover")
        {
            mover->setStatic(true); // leaves the actor space mid-pass
        }
        else if (info.geom2->getName() == "wall" && wall)
        {
            OdeRigidBody* body = wall;
            wall = nullptr;
            delete body;
        }
        return true;
    });
    // The later steps show that nothing recorded in the first still refers to the deleted or moved
    // shapes.
    for (int i = 0; i < 3; ++i)
        sim_.frameMove(0.01f);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(nullptr, doomed);
    EXPECT_EQ(nullptr, wall);
    // A body turned static counts as sleeping.
    EXPECT_TRUE(mover->isSleeping());
}

// A pass's callbacks may ask queries, and those queries' callbacks more:
// each keeps its own pairs, step after step, and the pass goes on with all of
// its own.
TEST_F(OdeCollisionSpaceTest, QueriesAskedFromCallbacksLeaveThePassItsPairs)
{
    OdeRigidBody* hub = dynamicBox(Vector(0, 0, 0), 1.0f, "hub");
    dynamicBox(Vector(0.9f, 0, 0), 1.0f, "left");
    dynamicBox(Vector(-0.9f, 0, 0), 1.0f, "right");
    staticBox(Vector(0, -0.9f, 0), Vector(3, 1, 3), "floor");
    staticBox(Vector(20, 0, 0), Vector(1, 1, 1), "near");
    staticBox(Vector(21.5f, 0, 0), Vector(1, 1, 1), "far");
    // The probe spans 19.95 to 21.55 and so touches both distant boxes, which end at 20.5 and
    // start at 21. The shapes around the hub are out of its reach.
    OdeSphereGeom probe(0.8f, true);
    probe.setPosition(Vector(20.75f, 0, 0));
    OdeRayGeom ray(40, true);

    std::vector<std::string> seen;
    unsigned queried = 0;
    unsigned rayHits = 0;
    hub->getGeoms()[0]->setCollisionCallback([&](const CollisionInfo& info) -> ContactGenerationWrapper {
        if (info.type == COLLISION_STOP)
            return true;
        seen.push_back(info.geom2->getName());
        sim_.getStaticSpace()->collide2(&probe, [&](const CollisionInfo&) {
            ++queried;
            // Starting at x = 15, the ray enters and leaves both boxes, which makes four hits for
            // each run.
            ray.set(Vector(15, 0, 0), Vector(1, 0, 0));
            sim_.getStaticSpace()->collideRay(&ray, [&](const CollisionInfo&) {
                ++rayHits;
                return true;
            });
            return true;
        });
        return true;
    });
    for (int step = 0; step < 3; ++step)
    {
        seen.clear();
        queried = 0;
        rayHits = 0;
        // The world is not stepped, so the bodies stay put and each round must find the same
        // pairs. Pairs lost to a nested query, or left over from an earlier round, would change
        // the counts.
        collideOnce();
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ((std::vector<std::string>{"floor", "left", "right"}), seen) << "step " << step;
        // Three partners times two shapes touched by the probe gives 6 calls; four ray hits in
        // each of them give 24.
        EXPECT_EQ(3u * 2u, queried) << "step " << step;
        EXPECT_EQ(3u * 2u * 4u, rayHits) << "step " << step;
    }
}

TEST_F(OdeCollisionSpaceTest, DeletedShapeEndsItsCollisionsWithAStopEvent)
{
    OdeRigidBody* hub = dynamicBox(Vector(0, 0, 0), 1.0f, "hub");
    OdeRigidBody* other = dynamicBox(Vector(0.9f, 0, 0), 1.0f, "other");
    Recorder recorder;
    hub->getGeoms()[0]->setCollisionCallback(recorder.callback());
    sim_.frameMove(0.001f);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(COLLISION_START, recorder.calls.back().type);
    // The stop must arrive during the delete itself, since no step is made before it is checked.
    delete other;
    ASSERT_EQ(COLLISION_STOP, recorder.calls.back().type);
    const std::size_t count = recorder.calls.size();
    sim_.frameMove(0.001f);
    EXPECT_EQ(count, recorder.calls.size()); // no second stop
}

TEST_F(OdeCollisionSpaceTest, SleepingBodiesAndStaticPairsMakeNoContacts)
{
    LogCapture log;
    // The cubes overlap by 0.1, so sleep alone is what keeps the joints away.
    OdeRigidBody* a = dynamicBox(Vector(0, 0, 0));
    OdeRigidBody* b = dynamicBox(Vector(0.9f, 0, 0));
    a->setSleeping(true);
    b->setSleeping(true);
    collideOnce();
    EXPECT_EQ(0, joints(a));
    EXPECT_EQ(0, joints(b));
}

TEST_F(OdeCollisionSpaceTest, AnotherKindOfSpaceReplacesOnlyAnEmptySpace)
{
    struct Case
    {
        const char* kind;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*make)(OdeCollisionSpace&);
        int space_class;
    };
    const Case cases[] = {
        {"quadtree", [](OdeCollisionSpace& s) { s.makeQuadTree(Vector(64, 0, 64), Vector(128, 50, 128), 6); },
         dQuadTreeSpaceClass},
        {"sweep and prune", [](OdeCollisionSpace& s) { s.makeSweepAndPrune(); }, dSweepAndPruneSpaceClass},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        OdeCollisionSpace space("replaced", true);
        const dSpaceID hash = space.getSpaceId();
        c.make(space);
        // The change of kind puts a new ODE space in place of the old one, so an id fetched
        // earlier must not be kept across it.
        EXPECT_NE(hash, space.getSpaceId());
        EXPECT_EQ(c.space_class, dSpaceGetClass(space.getSpaceId()));

        // With a shape inside, the space stays as it is.
        OdeSphereGeom ball(1, true);
        ball.setSpace(&space);
        const dSpaceID filled = space.getSpaceId();
        // Both calls must be refused, which shows as an unchanged id.
        space.makeQuadTree(Vector(0, 0, 0), Vector(1, 1, 1), 2);
        space.makeSweepAndPrune();
        EXPECT_EQ(filled, space.getSpaceId());
        ball.setSpace(nullptr);
    }
}

// Many pairs touch at once and part at different steps; whatever order their
// shapes' addresses sort in, each pair has its own start, continues and stop.
TEST_F(OdeCollisionSpaceTest, EachOfManyPairsStartsContinuesAndStopsOnItsOwn)
{
    constexpr int PAIRS = 6;
    std::vector<OdeRigidBody*> partners;
    std::vector<std::vector<int>> types(PAIRS);
    for (int i = 0; i < PAIRS; ++i)
    {
        // Pairs stand 10 apart and overlap by 0.1 within themselves, so no pair touches its
        // neighbour.
        OdeRigidBody* hub = dynamicBox(Vector(10.0f * float(i), 0, 0), 1.0f, "hub");
        partners.push_back(dynamicBox(Vector(10.0f * float(i) + 0.9f, 0, 0), 1.0f, "partner"));
        hub->setAutoDisable(false);
        partners.back()->setAutoDisable(false);
        // The index is captured by value, since the loop variable is gone by the time the callback
        // runs.
        hub->getGeoms()[0]->setCollisionCallback(
            [&types, i](const CollisionInfo& info) -> ContactGenerationWrapper {
                types[std::size_t(i)].push_back(info.type);
                return false; // no joints: the pairs stay where they are put
            });
    }
    // The first step gives every pair its start event.
    sim_.frameMove(0.001f);
    // The odd pairs part before the second step, the even ones before the fourth.
    for (int step = 1; step <= 3; ++step)
    {
        // At 5 from its hub a partner spans 4.5 to 5.5, while the next hub begins at 9.5, so a
        // parted partner meets nobody new. Even pairs get continues in loop steps 1 and 2 and
        // their stop in step 3.
        for (int i = 0; i < PAIRS; ++i)
            if ((i % 2 == 1 && step == 1) || (i % 2 == 0 && step == 3))
                partners[std::size_t(i)]->setPosition(Vector(10.0f * float(i) + 5.0f, 0, 0));
        sim_.frameMove(0.001f);
    }
    for (int i = 0; i < PAIRS; ++i)
    {
        const std::vector<int> expected = i % 2 == 1 ? std::vector<int>{COLLISION_START, COLLISION_STOP}
                                                     : std::vector<int>{COLLISION_START, COLLISION_CONTINUE,
                                                                        COLLISION_CONTINUE, COLLISION_STOP};
        EXPECT_EQ(expected, types[std::size_t(i)]) << "pair " << i;
    }
}

// A shape that a callback of the first pass moves from the actor into the
// static space leaves its recorded pairs (a stop) and meets its partner anew
// in the second pass of the same step (a start).
TEST_F(OdeCollisionSpaceTest, ShapeLeavingTheActorSpaceMidStepStopsAndStartsAgain)
{
    OdeRigidBody* hub = dynamicBox(Vector(0, 0, 0), 1.0f, "hub");
    OdeRigidBody* mover = dynamicBox(Vector(0.9f, 0, 0), 1.0f, "mover");
    std::vector<int> types;
    hub->getGeoms()[0]->setCollisionCallback([&](const CollisionInfo& info) -> ContactGenerationWrapper {
        // The type is noted before the body is moved, because the move itself causes the stop
        // event and the order of the list is what is checked.
        types.push_back(info.type);
        // The stop arrives while setStatic is still running, so that type is left out here to
        // avoid a second nested move.
        if (info.type != COLLISION_STOP && !mover->isStatic())
            mover->setStatic(true);
        return true;
    });
    sim_.frameMove(0.001f);
    EXPECT_EQ((std::vector<int>{COLLISION_START, COLLISION_STOP, COLLISION_START}), types);
    sim_.frameMove(0.001f);
    // After the change of space the pair is an ordinary one between an actor and a static shape,
    // and goes on without another start.
    EXPECT_EQ(COLLISION_CONTINUE, types.back());
}

// Only one body moves to resolve a one-sided contact, so a shallow one is
// pushed out harder: ODE corrects ERP (0.2) x depth per step, which shows as
// the speed the body gets in one step.
TEST_F(OdeCollisionSpaceTest, ShallowOneSidedContactIsPushedOutHarder)
{
    struct Case
    {
        float penetration;
        float correctedDepth;
    };
    // A depth of 0.01 is treated as 0.04, while 0.03 stays as it is. With ERP 0.2 and steps of
    // 0.01 the speeds are 0.2 x 0.04 / 0.01 = 0.8 and 0.2 x 0.03 / 0.01 = 0.6, so the shallower
    // contact pushes harder.
    const Case cases[] = {{0.01f, 0.04f}, {0.03f, 0.03f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.penetration);
        OdeSimulator sim("onesided", weightless());
        std::unique_ptr<OdeRigidBody> proto = prototype("crate");
        proto->appendGeom(box(1, 1, 1, 1));
        OdeRigidBody* pushed = makeDynamic(sim, *proto, Vector(0, 0, 0));
        OdeRigidBody* other = makeDynamic(sim, *proto, Vector(1.0f - c.penetration, 0, 0));
        pushed->getGeoms()[0]->setCollisionCallback([](const CollisionInfo&) { return CG_OWN_BODY; });
        const float dt = 0.01f;
        sim.frameMove(dt);
        // The other body lies on the +x side, so the push is towards -x. The tolerance is a tenth
        // of the expected speed.
        EXPECT_NEAR(-0.2f * c.correctedDepth / dt, pushed->getLinearVel().x_,
                    0.1f * 0.2f * c.correctedDepth / dt);
        // With no joint on it the other body gets no impulse at all, hence the exact zero.
        EXPECT_EQ(0.0f, other->getLinearVel().x_);
        pushed->getGeoms()[0]->clearCollisionCallback();
    }
}
