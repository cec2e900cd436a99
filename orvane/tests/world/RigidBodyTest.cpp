/*
 * Tests rigid bodies over their whole life: creation, sleep, state transfer, extrapolation, the
 * client's proxy, lifetime and deletion. Two game states in one process act as server and client,
 * and bodies pass between them through bit streams, with timestamps taken from a clock the tests
 * can set. On the client a received state goes to the target body, while the proxy, the one that
 * collides, is steered after it or warped onto it. Many checks look at which collision space holds
 * the shapes: the static space for sleeping or static bodies, the actor space for awake ones, and
 * none for targets with a proxy and for deleted bodies.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "RegisteredFpGroup.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "WorldTestSupport.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"

using namespace world_test;

namespace
{

class RigidBodyTest : public ::testing::Test
{
protected:
    // A body of the server's game state, woken so that it moves.
    RigidBody* serverBody(const std::string& model, const Matrix& pose, bool wake = true)
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, "RigidBody", server_.getSimulator(), false);
        // The pose is set while the body still sleeps; waking comes after it, and the state takes
        // ownership last. The returned pointer is valid as long as the server state holds the
        // body.
        body->setTransform(pose);
        if (wake)
        {
            body->setSleeping(false);
        }
        return static_cast<RigidBody*>(server_.addGameObject(std::move(body)));
    }

    // The client's copy of a server object, made from its init values.
    RigidBody* clientCopy(RigidBody& server_body, std::uint32_t timestamp = 0)
    {
        udpeer::BitStream stream;
        server_body.writeInitValuesToBitstream(stream);
        // Made by class name and held as a plain GameObject. The id is set before the object is
        // added, so the client state keeps the server's id instead of handing out its own.
        std::unique_ptr<GameObject> object(
            dyn_class_loading::ClassLoader<GameObject>::instance().create("RigidBody"));
        object->setId(server_body.getId());
        object->readInitValuesFromBitstream(stream, &client_, timestamp);
        return static_cast<RigidBody*>(client_.addGameObject(std::move(object)));
    }

    // Both ends are given the same state type, because the reader learns from this argument, not
    // from the stream, which parts to expect. A timestamp of 0 turns extrapolation off.
    void send(RigidBody& from, RigidBody& to, unsigned type, std::uint32_t timestamp)
    {
        udpeer::BitStream stream;
        from.writeStateToBitstream(stream, type);
        to.readStateFromBitstream(stream, type, timestamp);
    }

    // The two states are declared last, so they are built after the parameters, folder and clock
    // and destroyed before them. Each state has its own simulator, so server and client bodies
    // never touch.
    WorldParameters parameters_;
    WorldFolder folder_;
    NetworkClock clock_;
    GameState server_;
    GameState client_;
};

// A tolerance of 0 asks for exactly the expected value; the tests use it to show that a refused
// state left the body untouched.
void expectNear(const Vector& actual, const Vector& expected, float tolerance, const std::string& what = "")
{
    EXPECT_NEAR(actual.x_, expected.x_, tolerance) << what;
    EXPECT_NEAR(actual.y_, expected.y_, tolerance) << what;
    EXPECT_NEAR(actual.z_, expected.z_, tolerance) << what;
}

// Subscribes to every event id from 0 up to RBE_ACTIVATED. Each observer copies its id but refers
// to the log, so the log must live until the group is deregistered. The return value is a copy of
// the log as it is now; callers read the vector they passed in.
std::vector<std::uint32_t> recordEvents(RigidBody& body, RegisteredFpGroup& group,
                                        std::vector<std::uint32_t>& log)
{
    for (std::uint32_t event = 0; event <= RBE_ACTIVATED; ++event)
    {
        body.addObserver([&log, event]() { log.push_back(event); }, event, group);
    }
    return log;
}

// A null space asks whether the shapes are outside all spaces. A body without shapes counts as
// true.
bool allShapesIn(const physics::OdeRigidBody& body, const physics::OdeCollisionSpace* space)
{
    for (const auto& geom : body.getGeoms())
    {
        if (geom->getSpace() != space)
        {
            return false;
        }
    }
    return true;
}

} // namespace

TEST_F(RigidBodyTest, CreateBuildsASleepingBodyAndAnnouncesIt)
{
    std::unique_ptr<RigidBody> body = RigidBody::create("crate", "RigidBody", server_.getSimulator(), false);
    ASSERT_NE(body->getTarget(), nullptr);
    EXPECT_EQ(body->getProxy(), nullptr);
    EXPECT_EQ(body->getName(), "crate");
    // The physics body points back to its owner, so code that is handed only the physics body can
    // find the RigidBody.
    EXPECT_EQ(body->getTarget()->getUserData(), body.get());
    EXPECT_TRUE(body->isSleeping());
    EXPECT_TRUE(allShapesIn(*body->getTarget(), server_.getSimulator()->getStaticSpace()));

    // Waking moves the shapes to the actor space and says so once.
    std::vector<std::uint32_t> events;
    RegisteredFpGroup group;
    recordEvents(*body, group, events);
    body->setSleeping(false);
    // setSleeping has already reported the change, so this call must not report it a second time.
    body->updateSleepState();
    EXPECT_EQ(events, std::vector<std::uint32_t>{RBE_WAKE_UP});
    EXPECT_TRUE(allShapesIn(*body->getTarget(), server_.getSimulator()->getActorSpace()));
    body->setSleeping(true);
    EXPECT_EQ(events, (std::vector<std::uint32_t>{RBE_WAKE_UP, RBE_GO_TO_SLEEP}));
    EXPECT_TRUE(allShapesIn(*body->getTarget(), server_.getSimulator()->getStaticSpace()));
    // The body was declared before the log and outlives it, so the observers are cut off before
    // the locals go.
    group.deregisterAll();
}

TEST_F(RigidBodyTest, CreateRefusesWhatItCannotBuild)
{
    const std::size_t bodies = server_.getSimulator()->getBodies().size();
    struct Case
    {
        const char* model;
        const char* class_name;
    };
    // Two rows vary the class and two the model. "GameObject" is a class of the program but no
    // rigid body, and "../crate" would lead out of the model folder.
    for (const Case& c : {Case{"crate", "Oak"}, Case{"crate", "GameObject"}, Case{"missing", "RigidBody"},
                          Case{"../crate", "RigidBody"}})
    {
        EXPECT_THROW(RigidBody::create(c.model, c.class_name, server_.getSimulator(), false), Exception)
            << c.model << " as " << c.class_name;
    }
    // A refused creation must not leave a half-built body behind in the simulator.
    EXPECT_EQ(server_.getSimulator()->getBodies().size(), bodies);
}

TEST_F(RigidBodyTest, CoreStateRoundTripsAndStaticBodiesSendThePoseOnly)
{
    RigidBody* moving = serverBody("crate", yawAt(0.5f, Vector(3, 4, 5)));
    moving->setLinearVel(Vector(1, -2, 3));
    moving->setAngularVel(Vector(0, 0.5f, 0));
    udpeer::BitStream stream;
    moving->writeStateToBitstream(stream, OST_CORE);
    // The pose takes 52 + 80 = 132 bits, the same as the statue's whole record below, and the two
    // velocities take 80 each, 292 bits in all.
    EXPECT_EQ(stream.getNumberOfBitsUsed(), 52u + 80u + 80u + 80u);

    RigidBody* copy = serverBody("crate", Matrix(), false);
    copy->readStateFromBitstream(stream, OST_CORE, 0);
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    expectNear(copy->getPosition(), Vector(3, 4, 5), 1e-3f);
    expectNear(copy->getTransform(false).getX(), moving->getTransform(false).getX(), 1e-3f);
    expectNear(copy->getLinearVel(), Vector(1, -2, 3), 1e-3f);
    expectNear(copy->getAngularVel(), Vector(0, 0.5f, 0), 1e-3f);
    // Velocity woke the sleeping copy.
    EXPECT_FALSE(copy->getTarget()->isSleeping());

    RigidBody* statue = serverBody("statue", translation(1, 2, 3), false);
    udpeer::BitStream pose_only;
    statue->writeStateToBitstream(pose_only, OST_BOTH);
    EXPECT_EQ(pose_only.getNumberOfBitsUsed(), 52u + 80u);
    // The reader is a statue as well: a movable body would go on to look for velocities that the
    // 132 bits do not hold.
    RigidBody* other_statue = serverBody("statue", Matrix(), false);
    other_statue->readStateFromBitstream(pose_only, OST_BOTH, 0);
    expectNear(other_statue->getPosition(), Vector(1, 2, 3), 1e-3f);

    // Nothing but the state type's own part is written.
    udpeer::BitStream extra_only;
    moving->writeStateToBitstream(extra_only, OST_EXTRA);
    EXPECT_EQ(extra_only.getNumberOfBitsUsed(), 0u);
}

TEST_F(RigidBodyTest, ZeroVelocitiesLeaveASleeperAsleep)
{
    RigidBody* resting = serverBody("crate", translation(0, 1, 0), false);
    RigidBody* sleeper = serverBody("crate", translation(5, 1, 0), false);
    // The sender sleeps too, so both velocities go out as zero. The pose must still arrive,
    // without the wake-up that a real velocity brings.
    send(*resting, *sleeper, OST_CORE, 0);
    EXPECT_TRUE(sleeper->getTarget()->isSleeping());
    expectNear(sleeper->getPosition(), Vector(0, 1, 0), 1e-3f);
}

TEST_F(RigidBodyTest, BrokenStatesThrowAndLeaveTheBody)
{
    RigidBody* body = serverBody("crate", translation(7, 8, 9), false);
    struct Case
    {
        const char* what;
        float vel;
        bool cut;
    };
    for (const Case& c : {Case{"NaN velocity", std::numeric_limits<float>::quiet_NaN(), false},
                          Case{"infinite velocity", std::numeric_limits<float>::infinity(), false},
                          Case{"truncated", 1.0f, true}})
    {
        udpeer::BitStream stream;
        Matrix pose = translation(1, 1, 1);
        // Builds an uncompressed state by hand: 16 plain floats for the pose, with the row
        // changing fastest, then 6 for the linear and angular velocity.
        for (int column = 0; column < 4; ++column)
        {
            for (int row = 0; row < 4; ++row)
            {
                stream.write(pose.m_[row * 4 + column]);
            }
        }
        for (int i = 0; i < 6; ++i)
        {
            // Index 1 is the y component of the linear velocity. The truncated row uses a finite
            // 1.0 here, so that only the missing bit can cause its refusal.
            stream.write(i == 1 ? c.vel : 0.0f);
        }
        udpeer::BitStream cut;
        // The full state is 22 * 32 = 704 bits; the truncated row gets 703 and so fails in its
        // very last float.
        cut.writeBits(stream.getData(), stream.getNumberOfBitsUsed() - (c.cut ? 1 : 0), false);
        // The pose at the front is valid in all the rows. The body stays at (7, 8, 9) only if the
        // whole state is read and checked before any of it is applied.
        EXPECT_THROW(body->readCoreState(cut, 0, false), Exception) << c.what;
        expectNear(body->getPosition(), Vector(7, 8, 9), 0.0f, c.what);
        expectNear(body->getLinearVel(), Vector(), 0.0f, c.what);
    }
}

// The physics library aborts the process at its next step once a body lies
// some 5e9 m out; a received state must never put one there, even with
// finite numbers.
TEST_F(RigidBodyTest, FarPositionsAreRefusedAndLeaveTheBody)
{
    struct Case
    {
        float coordinate;
        bool accepted;
    };
    // The limit lies between 1e3 and 1e7, for either sign and on each axis. 3e38 is still a finite
    // float, but its square is not, so a check built on squared length has to cope with infinity.
    const Case cases[] = {{1e3f, true},   {-1e3f, true},  {1e7f, false},
                          {-1e7f, false}, {1e10f, false}, {3e38f, false}};
    for (int axis = 0; axis < 3; ++axis)
    {
        for (const Case& c : cases)
        {
            const std::string what = "axis " + std::to_string(axis) + " at " + std::to_string(c.coordinate);
            RigidBody* body = serverBody("crate", translation(7, 8, 9), false);
            Vector far;
            (axis == 0 ? far.x_ : axis == 1 ? far.y_ : far.z_) = c.coordinate;
            // Both encodings have to enforce the limit. The flag given to readCoreState must match
            // the one used for writing: compressed velocities go through writeVector, uncompressed
            // ones as three plain floats.
            for (bool compressed : {true, false})
            {
                udpeer::BitStream stream;
                network::writeMatrix(stream, translation(far.x_, far.y_, far.z_), compressed);
                for (int velocity = 0; velocity < 2; ++velocity)
                {
                    if (compressed)
                    {
                        stream.writeVector(0.0f, 0.0f, 0.0f);
                    }
                    else
                    {
                        stream.write(0.0f);
                        stream.write(0.0f);
                        stream.write(0.0f);
                    }
                }
                if (c.accepted)
                {
                    body->readCoreState(stream, 0, compressed);
                    // The tolerance grows with the coordinate, 1 unit at 1e3, to allow for the
                    // loss in the compressed form.
                    expectNear(body->getPosition(), far, std::fabs(c.coordinate) * 1e-3f, what);
                    // Put back for the second encoding, which would otherwise start at the
                    // expected place and pass without moving anything.
                    body->setPosition(Vector(7, 8, 9));
                }
                else
                {
                    EXPECT_THROW(body->readCoreState(stream, 0, compressed), Exception) << what;
                    expectNear(body->getPosition(), Vector(7, 8, 9), 0.0f, what);
                }
            }
        }
    }
    // Nor may a fast state carry a body out while it is brought to the
    // present.
    RigidBody* body = serverBody("crate", translation(7, 8, 9), false);
    udpeer::BitStream fast;
    network::writeMatrix(fast, translation(9.95e5f, 0, 0), true);
    fast.writeVector(RigidBody::MAX_STATE_VELOCITY, 0.0f, 0.0f);
    fast.writeVector(0.0f, 0.0f, 0.0f);
    // The state is 1000 ms old, so the pose at 9.95e5 is first carried along x at high speed. The
    // limit therefore has to hold for the extrapolated position, not just for the one that was
    // sent, and must be checked before the body is changed.
    EXPECT_THROW(body->readCoreState(fast, clock_.now() - 1000, true), Exception);
    expectNear(body->getPosition(), Vector(7, 8, 9), 0.0f, "fast");
    expectNear(body->getLinearVel(), Vector(), 0.0f, "fast");
}

// A velocity far beyond what any simulator lets a body reach overflows the
// client's proxy steering into values the physics library aborts on.
TEST_F(RigidBodyTest, ExcessiveVelocitiesAreRefusedAndLeaveTheBody)
{
    struct Case
    {
        float speed;
        bool angular;
        bool accepted;
    };
    // The limit lies between 1e3 and 1e5 for both kinds of velocity, and the sign does not matter.
    const Case cases[] = {{1e3f, false, true},  {-1e3f, true, true},   {1e5f, false, false},
                          {-1e5f, true, false}, {3e38f, false, false}, {3e38f, true, false}};
    for (const Case& c : cases)
    {
        const std::string what = std::string(c.angular ? "angular " : "linear ") + std::to_string(c.speed);
        RigidBody* body = serverBody("crate", translation(7, 8, 9), false);
        udpeer::BitStream stream;
        network::writeMatrix(stream, translation(1, 2, 3), true);
        // Only one of the two vectors is non-zero, linear along x or angular about y, so a refusal
        // can be put down to that one. The pose differs from the body's own, to show if it was
        // applied too early.
        stream.writeVector(c.angular ? 0.0f : c.speed, 0.0f, 0.0f);
        stream.writeVector(0.0f, c.angular ? c.speed : 0.0f, 0.0f);
        if (c.accepted)
        {
            body->readCoreState(stream, 0, true);
            expectNear(c.angular ? body->getAngularVel() : body->getLinearVel(),
                       c.angular ? Vector(0, c.speed, 0) : Vector(c.speed, 0, 0), 1.0f, what);
        }
        else
        {
            EXPECT_THROW(body->readCoreState(stream, 0, true), Exception) << what;
            expectNear(body->getPosition(), Vector(7, 8, 9), 0.0f, what);
            expectNear(body->getLinearVel(), Vector(), 0.0f, what);
            expectNear(body->getAngularVel(), Vector(), 0.0f, what);
        }
    }
}

TEST_F(RigidBodyTest, ExtrapolationAdvancesByThePacketAge)
{
    RigidBody* body = serverBody("crate", Matrix(), false);
    // 0.6 per second over a step of 1/60 s takes off 0.6 / 60 = 0.01, so each step multiplies the
    // velocity by 0.99.
    GlobalParameters::instance().set<float>("physics.lin_dampening", 0.6f);
    // 45 ms is 2.7 steps, rounded up to 3. The speeds are 5.94, 5.8806 and about 5.8218, and their
    // sum divided by 60 gives x of about 0.294. In the gravity row each step damps first and then
    // adds -9.81 / 60, so the last step's share is undamped and vy ends near -0.486.
    const float step = 1.0f / 60.0f;
    // Three steps of 1/60 s for 45 ms, damping before each move.
    const float v1 = 6.0f * 0.99f, v2 = v1 * 0.99f, v3 = v2 * 0.99f;
    struct Case
    {
        const char* what;
        std::uint32_t age_ms; // 0: timestamp 0
        bool future;
        bool gravity;
        float x;
        float vx;
        float vy;
    };
    const Case cases[] = {
        {"timestamp 0", 0, false, false, 0.0f, 6.0f, 0.0f},
        {"not older than now", 0, true, false, 0.0f, 6.0f, 0.0f},
        {"45 ms", 45, false, false, (v1 + v2 + v3) * step, v3, 0.0f},
        {"45 ms with gravity", 45, false, true, (v1 + v2 + v3) * step, v3,
         -9.81f * step * (1.0f + 0.99f + 0.99f * 0.99f)},
    };
    for (const Case& c : cases)
    {
        Matrix pose;
        Vector vel(6, 0, 0);
        std::uint32_t timestamp = 0;
        if (c.future)
        {
            timestamp = clock_.now();
        }
        else if (c.age_ms)
        {
            timestamp = clock_.now() - c.age_ms;
        }
        // Pose and velocity are changed in place, so each case starts from new ones. A timestamp
        // equal to now has no age and changes nothing, and 0 means no timestamp, not a very old
        // one.
        body->extrapolate(pose, vel, Vector(), c.gravity, timestamp);
        EXPECT_NEAR(pose.getTranslation().x_, c.x, 1e-5f) << c.what;
        EXPECT_NEAR(vel.x_, c.vx, 1e-5f) << c.what;
        EXPECT_NEAR(vel.y_, c.vy, 1e-5f) << c.what;
    }

    // A stale timestamp is brought forward by the cap only, in steps.
    GlobalParameters::instance().set<float>("physics.lin_dampening", 0.0f);
    Matrix pose;
    Vector vel(6, 0, 0);
    // The age is 4000000000 ms, more than a signed 32-bit number can hold; taken as signed it
    // would be negative and look like the future. With damping off the distance is 6 times the
    // time covered, and whole steps may overshoot the cap by one.
    clock_.set(4000100000u);
    body->extrapolate(pose, vel, Vector(), false, 100000u);
    EXPECT_GE(pose.getTranslation().x_, 6.0f * RigidBody::MAX_EXTRAPOLATION_TIME - 1e-3f);
    EXPECT_LE(pose.getTranslation().x_, 6.0f * (RigidBody::MAX_EXTRAPOLATION_TIME + step) + 1e-3f);
}

TEST_F(RigidBodyTest, ExtrapolatedTurnFollowsThePhysics)
{
    // Set before the state is made, so that its simulator runs without gravity and the ball only
    // spins.
    GlobalParameters::instance().set<float>("physics.gravity", 0.0f);
    GameState weightless;
    std::unique_ptr<RigidBody> spinning =
        RigidBody::create("ball", "RigidBody", weightless.getSimulator(), false);
    spinning->setSleeping(false);
    // Without this the physics might put the body to rest before the half second is over.
    spinning->getTarget()->setAutoDisable(false);
    spinning->setAngularVel(Vector(0, 2.0f, 0));
    // 30 steps of 1/60 s at 2 rad/s turn the ball by 1 rad. The extrapolation below covers the
    // same 500 ms. One step turns it by 2 / 60, about 0.033, just inside the tolerance of 0.04.
    for (int i = 0; i < 30; ++i)
    {
        weightless.getSimulator()->frameMove(1.0f / 60.0f);
    }
    const Matrix simulated = spinning->getTransform(false);

    Matrix pose;
    Vector vel;
    spinning->extrapolate(pose, vel, Vector(0, 2.0f, 0), false, clock_.now() - 500);
    // One step of turn is the tolerance: the sense of rotation is what counts.
    expectNear(pose.getX(), simulated.getX(), 0.04f, "x axis");
    expectNear(pose.getZ(), simulated.getZ(), 0.04f, "z axis");
    // After 1 rad the z part of the x axis is -sin(1), about -0.84. This makes sure the ball
    // really turned, so that two unturned poses cannot agree by accident.
    EXPECT_LT(simulated.getX().z_, -0.5f);
}

TEST_F(RigidBodyTest, ClientCopyTakesInitValuesWithProxy)
{
    RigidBody* server_body = serverBody("timed", translation(1, 2, 3));
    server_body->setLinearVel(Vector(0, 0, 2));

    // clientCopy is not used here because the observers have to be in place before the init values
    // are read: the body is created during that read and announces itself then.
    std::unique_ptr<GameObject> object(
        dyn_class_loading::ClassLoader<GameObject>::instance().create("RigidBody"));
    object->setId(server_body->getId());
    auto* client_body = static_cast<RigidBody*>(object.get());
    std::vector<std::uint32_t> events;
    RegisteredFpGroup group;
    recordEvents(*client_body, group, events);
    udpeer::BitStream stream;
    server_body->writeInitValuesToBitstream(stream);
    client_body->readInitValuesFromBitstream(stream, &client_, 0);
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    EXPECT_EQ(events, (std::vector<std::uint32_t>{RBE_BODY_CREATED, RBE_INIT_VALUES_READ}));
    group.deregisterAll();

    ASSERT_NE(client_body->getProxy(), nullptr);
    // The two physics bodies differ in name only by the suffix, and both point back to the same
    // owner.
    EXPECT_EQ(client_body->getProxy()->getName(), client_body->getTarget()->getName() + "-proxy");
    EXPECT_EQ(client_body->getProxy()->getUserData(), client_body);
    // Only the proxy collides; the forced warp put it on the target.
    EXPECT_TRUE(allShapesIn(*client_body->getTarget(), nullptr));
    expectNear(client_body->getTransform(true).getTranslation(), Vector(1, 2, 3), 1e-3f);
    expectNear(client_body->getProxy()->getLinearVel(), Vector(0, 0, 2), 1e-3f);
    EXPECT_NEAR(client_body->getLifetime(), 5.0f, 1e-3f);
    // Ownership moves to the client state here. The raw pointer taken earlier stays valid, as the
    // object itself does not move.
    client_.addGameObject(std::move(object));

    // Static and client-side bodies get no proxy; a lifetime of 0 on the wire
    // removes the description's.
    EXPECT_EQ(clientCopy(*serverBody("statue", Matrix(), false))->getProxy(), nullptr);
    EXPECT_EQ(clientCopy(*serverBody("debris", Matrix()))->getProxy(), nullptr);
    RigidBody* timeless = serverBody("timed", Matrix());
    // The model brings a lifetime of 5, so the copy can only end up with 0 if the value from the
    // wire overrides it.
    timeless->setLifetime(0.0f);
    EXPECT_EQ(clientCopy(*timeless)->getLifetime(), 0.0f);
}

TEST_F(RigidBodyTest, InitValuesWithAPathAsNameAreRefused)
{
    for (const char* name : {"../crate", "models/crate", "/etc/passwd", ""})
    {
        udpeer::BitStream bad;
        // Two fields with all bits set stand where the init values have theirs ahead of the name.
        // The name comes last, so the refusal has to happen before any further data is read.
        bad.write(std::uint32_t(0xffffffff));
        bad.write(std::uint16_t(0xffff));
        network::writeToBitstream(bad, std::string(name));
        RigidBody body;
        EXPECT_THROW(body.readInitValuesFromBitstream(bad, &client_, 0), Exception) << name;
        // The physics body is built while the init values are read; no target means that the name
        // was turned down before that.
        EXPECT_EQ(body.getTarget(), nullptr) << name;
    }
}

TEST_F(RigidBodyTest, InitValuesWithABadLifetimeAreRefused)
{
    RigidBody* server_body = serverBody("crate", translation(0, 1, 0));
    for (float lifetime :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f})
    {
        udpeer::BitStream stream;
        // The record is put together by hand. The qualified call writes the base class part only,
        // since the override would add a lifetime of its own. The state follows, then a true bit,
        // then the bad lifetime.
        server_body->GameObject::writeInitValuesToBitstream(stream);
        server_body->writeStateToBitstream(stream, OST_BOTH);
        stream.write(true);
        stream.write(lifetime);
        RigidBody body;
        // Everything ahead of the lifetime is valid. -1 shows that a check for finite numbers
        // alone is not enough.
        EXPECT_THROW(body.readInitValuesFromBitstream(stream, &client_, 0), Exception) << lifetime;
        EXPECT_EQ(body.getLifetime(), 0.0f) << lifetime;
    }
}

TEST_F(RigidBodyTest, ProxyFollowsTheTargetAndWarpsWhenFarBehind)
{
    RigidBody* server_body = serverBody("crate", translation(0, 5, 0));
    RigidBody* client_body = clientCopy(*server_body);
    LogCapture log;

    // A state 45 ms old: the target is placed where the body is now.
    server_body->setTransform(translation(1, 5, 0));
    server_body->setLinearVel(Vector(6, 0, 0));
    // The clock moves on first, so that the timestamp below is well above 0, which would switch
    // extrapolation off.
    clock_.set(clock_.now() + 1000);
    send(*server_body, *client_body, OST_CORE, clock_.now() - 45);
    // 45 ms become 3 steps of 6 / 60 = 0.1 each, so the target lands at 1.3. The squared gap to
    // the proxy is 1.69, under the threshold of 9.
    expectNear(client_body->getPosition(), Vector(1.0f + 3.0f * 6.0f / 60.0f, 5, 0), 2e-3f, "target");
    // Within the threshold the proxy stays behind and is steered.
    expectNear(client_body->getTransform(true).getTranslation(), Vector(0, 5, 0), 1e-4f, "proxy before");
    EXPECT_FALSE(log.contains("warping proxy"));
    // Only the client object is stepped, not its simulator, so the target stays at 1.3 and the
    // proxy moves by interpolation alone: a quarter of the gap, 0.325.
    client_body->frameMove(1.0f / 60.0f);
    expectNear(client_body->getTransform(true).getTranslation(), Vector(1.3f * 0.25f, 5, 0), 2e-3f, "proxy");
    // Faster target: the proxy closes half the gap (speed_vel 0.5).
    expectNear(client_body->getProxy()->getLinearVel(), Vector(3, 0, 0), 2e-3f, "proxy speed");

    // A slower target is taken at once.
    server_body->setLinearVel(Vector(1, 0, 0));
    send(*server_body, *client_body, OST_CORE, 0);
    client_body->frameMove(1.0f / 60.0f);
    // The proxy was at speed 3. Closing half the gap would give 2, so a result of 1 shows that
    // slowing down is not smoothed.
    expectNear(client_body->getProxy()->getLinearVel(), Vector(1, 0, 0), 2e-3f, "slower");

    // Beyond the squared distance 9 a core state warps the proxy.
    server_body->setTransform(translation(10, 5, 0));
    // The proxy is near 0.49 by now, so the squared gap is about 90.
    send(*server_body, *client_body, OST_CORE, 0);
    expectNear(client_body->getTransform(true).getTranslation(), Vector(10, 5, 0), 2e-3f, "warped");
    EXPECT_TRUE(log.contains("warping proxy for crate ("));
    // Both kinds of warp log a similar line, and the word at its front tells them apart.
    EXPECT_FALSE(log.contains("Forced "));

    // A state with the extra part always snaps it.
    server_body->setTransform(translation(10.5f, 5, 0));
    // The gap is only 0.5, far below the threshold, so it is the extra part and not the distance
    // that causes this warp.
    send(*server_body, *client_body, OST_BOTH, 0);
    expectNear(client_body->getTransform(true).getTranslation(), Vector(10.5f, 5, 0), 2e-3f, "forced");
    EXPECT_TRUE(log.contains("Forced warping proxy for crate ("));
}

TEST_F(RigidBodyTest, ProxyTurnsHalfATurnWithoutCollapsing)
{
    GlobalParameters::instance().set<float>("physics.proxy_interpolation_speed_orientation", 0.5f);
    RigidBody* server_body = serverBody("crate", translation(0, 5, 0));
    RigidBody* client_body = clientCopy(*server_body);
    const float pi = 3.14159265f;
    // At half a turn the two x axes are opposite, and averaging the matrices would shrink them to
    // zero length. The values just beside pi make the shorter way round switch sides, and either
    // way is accepted.
    for (float yaw : {pi, pi - 0.001f, -pi + 0.001f})
    {
        // Both poses are set again for each angle, as the previous pass left the proxy turned.
        // Interpolation is then called directly, so that exactly one step is measured.
        client_body->getProxy()->setTransform(yawAt(0.0f, Vector(0, 5, 0)));
        client_body->getTarget()->setTransform(yawAt(yaw, Vector(0, 5, 0)));
        client_body->handleProxyInterpolation();
        const Matrix p = client_body->getTransform(true);
        EXPECT_NEAR(p.getX().length(), 1.0f, 1e-4f) << yaw;
        EXPECT_NEAR(p.getY().length(), 1.0f, 1e-4f) << yaw;
        EXPECT_NEAR(p.getZ().length(), 1.0f, 1e-4f) << yaw;
        // The unit lengths above do not rule out a mirrored or skewed matrix; a triple product of
        // 1 does.
        EXPECT_NEAR(dot(cross(p.getX(), p.getY()), p.getZ()), 1.0f, 1e-4f) << yaw;
        // Half way: a quarter turn about the vertical, whichever way round.
        EXPECT_NEAR(std::fabs(p.getX().z_), 1.0f, 2e-3f) << yaw;
        EXPECT_NEAR(p.getY().y_, 1.0f, 1e-4f) << yaw;
    }
    server_body->setSleeping(true);
}

TEST_F(RigidBodyTest, PushedBottomOfASleepingStackWakesItAll)
{
    serverBody("ground", translation(0, -0.5f, 0), false);
    std::vector<RigidBody*> stack;
    for (int i = 0; i < 3; ++i)
    {
        // The centres are at 0.49, 1.48 and 2.47, close enough for neighbours to touch, since the
        // wake-up spreads through contact.
        stack.push_back(serverBody("crate", translation(0, 0.49f + 0.99f * i, 0), false));
    }
    std::vector<std::uint32_t> events;
    RegisteredFpGroup group;
    for (RigidBody* crate : stack)
    {
        crate->addObserver([&events]() { events.push_back(RBE_WAKE_UP); }, RBE_WAKE_UP, group);
        EXPECT_TRUE(crate->isSleeping());
    }

    // Wakes the physics body behind the back of its owner, as a push would. No event comes until
    // updateSleepState notices the difference, moves the shapes and passes the wake-up on through
    // the stack.
    stack[0]->getTarget()->setSleeping(false);
    stack[0]->setLinearVel(Vector(0.5f, 0, 0));
    stack[0]->updateSleepState();
    // One event per crate: a crate reached from its neighbour must not report waking twice.
    EXPECT_EQ(events.size(), 3u);
    for (RigidBody* crate : stack)
    {
        EXPECT_FALSE(crate->isSleeping()) << *crate;
        EXPECT_TRUE(allShapesIn(*crate->getTarget(), server_.getSimulator()->getActorSpace())) << *crate;
    }
    for (int i = 0; i < 30; ++i)
    {
        server_.frameMove(1.0f / 60.0f);
    }
    // In free fall the top crate would drop about 1.23 in this half second, from 2.47 to 1.24.
    // Staying above 1.5 shows that the woken crates still carry each other.
    EXPECT_GT(stack[2]->getPosition().y_, 1.5f);
    group.deregisterAll();
}

TEST_F(RigidBodyTest, DeletingASupportWakesWhatRestsOnIt)
{
    RigidBody* bottom = serverBody("crate", translation(0, 0.5f, 0), false);
    RigidBody* top = serverBody("crate", translation(0, 1.49f, 0), false);
    LogCapture log;
    unsigned deletion_events = 0;
    RegisteredFpGroup group;
    bottom->addObserver([&deletion_events]() { ++deletion_events; }, GOE_SCHEDULED_FOR_DELETION, group);

    bottom->scheduleForDeletion();
    // Scheduling is allowed to happen twice, but the second call must neither raise the event
    // again nor repeat the clean-up.
    bottom->scheduleForDeletion();
    EXPECT_EQ(deletion_events, 1u);
    // A sleeping body is not moved by the physics, so the top crate would hang in the air if it
    // were not woken here.
    EXPECT_FALSE(top->isSleeping());
    // The shapes leave the collision space at once, although the object itself exists until the
    // state deletes it.
    EXPECT_TRUE(allShapesIn(*bottom->getTarget(), nullptr));
    group.deregisterAll();
    server_.deleteGameObject(bottom->getId());
    // A step after the deletion, to show that the simulator no longer depends on the deleted body.
    server_.frameMove(1.0f / 60.0f);
}

TEST_F(RigidBodyTest, LifetimeAndActivationPointsFireActivation)
{
    Scheduler& scheduler = Scheduler::instance();
    RigidBody* timed = serverBody("timed", Matrix(), false);
    EXPECT_NEAR(timed->getLifetime(), 5.0f, 1e-4f);
    std::vector<std::string> appendices;
    RegisteredFpGroup group;
    // The event data points to a std::string, which is copied because the pointer is only relied
    // on during the call.
    auto record = [&appendices](Observable*, void* data, std::uint32_t) {
        appendices.push_back(*static_cast<std::string*>(data));
    };
    timed->addObserver(record, RBE_ACTIVATED, group);

    // Setting it again reschedules the one event.
    scheduler.update(1.0f);
    // 1 s has passed, so the body is now due at 3 s instead of 5 s. The updates below reach 2.5 s,
    // too early, and then 3.5 s, when it fires.
    timed->setLifetime(2.0f);
    EXPECT_NEAR(timed->getLifetime(), 2.0f, 1e-4f);
    scheduler.update(1.5f);
    EXPECT_TRUE(appendices.empty());
    scheduler.update(1.0f);
    EXPECT_EQ(appendices, std::vector<std::string>{"td"});
    EXPECT_EQ(timed->getLifetime(), 0.0f);
    // Runs well past 5 s, when the first lifetime would have ended. A second entry would mean that
    // the old event was left in the scheduler.
    scheduler.update(10.0f);
    EXPECT_EQ(appendices.size(), 1u);

    RigidBody* breakable = serverBody("breakable", Matrix(), false);
    breakable->addObserver(record, RBE_ACTIVATED, group);
    // 4 points are not enough, and 6 more, 10 in all, are. The appendix reported is that of the
    // call that fires.
    breakable->applyActivationPoints(4, "a");
    EXPECT_EQ(appendices.size(), 1u);
    breakable->applyActivationPoints(6, "b");
    EXPECT_EQ(appendices.back(), "b");
    // Without points in its description a body never fires.
    RigidBody* crate = serverBody("crate", Matrix(), false);
    crate->addObserver(record, RBE_ACTIVATED, group);
    crate->applyActivationPoints(1000, "c");
    EXPECT_EQ(appendices.size(), 2u);
    group.deregisterAll();
}

TEST_F(RigidBodyTest, StaticChangesOnlyWhenDifferent)
{
    RigidBody* statue = serverBody("statue", Matrix(), false);
    std::vector<std::uint32_t> events;
    RegisteredFpGroup group;
    recordEvents(*statue, group, events);
    // The statue is already static, so this must do nothing, not even send an event.
    statue->setStatic(true);
    EXPECT_TRUE(events.empty());
    // Becoming movable also wakes the body, which is what takes its shapes to the actor space.
    statue->setStatic(false);
    EXPECT_EQ(events, std::vector<std::uint32_t>{RBE_WAKE_UP});
    EXPECT_TRUE(allShapesIn(*statue->getTarget(), server_.getSimulator()->getActorSpace()));
    statue->setStatic(true);
    EXPECT_TRUE(statue->isStatic());
    EXPECT_TRUE(allShapesIn(*statue->getTarget(), server_.getSimulator()->getStaticSpace()));
    group.deregisterAll();
}
