/*
 * Checks how a controllable writes and reads its state, compares poses, is cloned into a second
 * simulator and appears on a client. A minimal concrete vehicle is registered by class name, so
 * the fixture can have it built from the "crate" description in the server's simulator and placed
 * at a pose. State and init values go from one vehicle through a bit stream into another, and the
 * receiver is then examined. The comparison and clone tests work on the objects directly.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "objects/Controllable.h"
#include "objects/GameState.h"
#include "WorldTestSupport.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"

using namespace world_test;

namespace
{

// The smallest concrete controllable, as the tank makes its replay copies.
class TestVehicle : public Controllable
{
public:
    TestVehicle() = default;
    std::string getType() const override { return "TestVehicle"; }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator* simulator) override
    {
        // The copying constructor is private, so std::make_unique can't reach it. The two setters
        // below, not the base class, give the copy the local control and location the clone test
        // expects.
        std::unique_ptr<Controllable> copy(new TestVehicle(*this, simulator));
        copy->setLocallyControlled(true);
        copy->setLocation(CL_CLIENT_PREDICTION);
        return copy;
    }

private:
    TestVehicle(const TestVehicle& other, physics::OdeSimulator* simulator) : Controllable(other, simulator)
    {}
};

// The name must equal the class name that vehicle() passes to RigidBody::create, which finds the
// class through this registration.
const dyn_class_loading::ClassRegistrar<GameObject, TestVehicle> registrar("TestVehicle");

class ControllableTest : public ::testing::Test
{
protected:
    std::unique_ptr<TestVehicle> vehicle(const Matrix& pose)
    {
        // The body isn't added to server_, so the caller owns it and must drop it while the
        // fixture's simulator exists; a test's local variables do so. The downcast holds only
        // because the class name asked for is TestVehicle.
        std::unique_ptr<RigidBody> body =
            RigidBody::create("crate", "TestVehicle", server_.getSimulator(), false);
        body->setTransform(pose);
        return std::unique_ptr<TestVehicle>(static_cast<TestVehicle*>(body.release()));
    }

    // Members are built in this order and destroyed in reverse, so parameters, folder and clock
    // are there for the whole life of both game states.
    WorldParameters parameters_;
    WorldFolder folder_;
    NetworkClock clock_;
    GameState server_;
    GameState client_;
};

} // namespace

TEST_F(ControllableTest, StateStartsWithThePredictionBit)
{
    std::unique_ptr<TestVehicle> sent = vehicle(translation(1, 2, 3));
    std::unique_ptr<TestVehicle> received = vehicle(Matrix());
    struct Case
    {
        unsigned type;
        bool first_bit;
        bool has_core;
    };
    // The prediction bit is the first one written, the top bit (0x80) of byte 0. OST_EXTRA alone
    // yields just that bit, so its stream isn't longer than 1 and no position is checked.
    for (const Case& c :
         {Case{OST_BOTH | OST_CLIENT_SIDE_PREDICTION, true, true}, Case{OST_BOTH, false, true},
          Case{OST_CORE, false, true}, Case{OST_EXTRA, false, false}})
    {
        udpeer::BitStream stream;
        sent->writeStateToBitstream(stream, c.type);
        ASSERT_GE(stream.getNumberOfBitsUsed(), 1u);
        EXPECT_EQ((stream.getData()[0] & 0x80) != 0, c.first_bit) << c.type;
        EXPECT_EQ(stream.getNumberOfBitsUsed() > 1, c.has_core) << c.type;
        // Back to the origin, so that the position read in an earlier case can't pass for this
        // one's.
        received->setPosition(Vector());
        received->readStateFromBitstream(stream, c.type, 0);
        EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u) << c.type;
        if (c.has_core)
        {
            EXPECT_NEAR((received->getPosition() - Vector(1, 2, 3)).length(), 0.0f, 1e-3f) << c.type;
        }
    }
}

TEST_F(ControllableTest, CompareStateJudgesPoses)
{
    LogCapture log;
    const float pi = 3.14159265f;
    struct Case
    {
        const char* what;
        Matrix a;
        Matrix b;
        bool same;
        const char* line; // logged when different
    };
    // The cases bracket the tolerances: between 0.01 and 0.02 for distance, between 0.001 and 0.01
    // for angle. Yaws of pi - 0.0005 and -pi + 0.0005 differ by about 6.282 as numbers but by only
    // 0.001 as rotations, so they must count as the same.
    const Case cases[] = {
        {"0.01 apart", translation(0, 0, 0), translation(0.01f, 0, 0), true, ""},
        {"0.02 apart", translation(0, 0, 0), translation(0.02f, 0, 0), false,
         "State different: state_diff_trans is "},
        {"turned 0.001", yawAt(0.0f, Vector()), yawAt(0.001f, Vector()), true, ""},
        {"turned 0.01", yawAt(0.0f, Vector()), yawAt(0.01f, Vector()), false,
         "State different: state_diff_rot is "},
        {"0.001 across half a turn", yawAt(pi - 0.0005f, Vector()), yawAt(-pi + 0.0005f, Vector()), true, ""},
        {"0.001 below half a turn", yawAt(pi - 0.001f, Vector()), yawAt(pi, Vector()), true, ""},
        {"0.01 across half a turn", yawAt(pi - 0.005f, Vector()), yawAt(-pi + 0.005f, Vector()), false,
         "State different: state_diff_rot is "},
    };
    std::unique_ptr<TestVehicle> a = vehicle(Matrix());
    std::unique_ptr<TestVehicle> b = vehicle(Matrix());
    for (const Case& c : cases)
    {
        a->setTransform(c.a);
        b->setTransform(c.b);
        // Without this, a line logged by an earlier case could satisfy the check below.
        log.clear();
        EXPECT_EQ(a->compareState(*b), c.same) << c.what;
        EXPECT_EQ(b->compareState(*a), c.same) << c.what;
        if (!c.same)
        {
            EXPECT_TRUE(log.contains(c.line)) << c.what << ": " << log.text();
        }
    }
}

TEST_F(ControllableTest, CloneLivesInTheOtherSimulatorWithClearedInput)
{
    std::unique_ptr<TestVehicle> original = vehicle(Matrix());
    original->setLocation(CL_SERVER);
    // Both fields get values other than the defaults, so finding defaults in the copy proves that
    // the input wasn't carried over.
    PlayerInput input;
    input.accelerate_ = true;
    input.fire_cannon_ = PlayerInput::KS_HELD;
    original->setPlayerInput(input);

    physics::OdeSimulator replay("replay");
    std::unique_ptr<Controllable> copy = original->clone(&replay);
    EXPECT_EQ(copy->getName(), "crate");
    EXPECT_EQ(copy->getId(), INVALID_GAMEOBJECT_ID);
    EXPECT_EQ(copy->getTarget()->getSimulator(), &replay);
    EXPECT_EQ(copy->getTarget()->getUserData(), copy.get());
    EXPECT_EQ(copy->getProxy(), nullptr);
    EXPECT_EQ(copy->getLifetime(), 0.0f);
    EXPECT_TRUE(copy->isLocallyControlled());
    EXPECT_EQ(copy->getLocation(), CL_CLIENT_PREDICTION);
    EXPECT_FALSE(copy->getPlayerInput().accelerate_);
    EXPECT_EQ(copy->getPlayerInput().fire_cannon_, PlayerInput::KS_UP);
    // The copy's target lives in replay, so the copy must go before that simulator does.
    copy.reset();
}

TEST_F(ControllableTest, NewClientCopyStartsWithItsProxyOnTheTarget)
{
    std::unique_ptr<TestVehicle> sent = vehicle(translation(0, 3, 0));
    sent->setSleeping(false);
    sent->setLinearVel(Vector(10, 0, 0));
    udpeer::BitStream stream;
    sent->writeInitValuesToBitstream(stream);

    TestVehicle received;
    // The packet is stamped 100 before the present. Taken as milliseconds, a speed of 10 covers 10
    // * 0.1 = 1 in that time, hence the lower bound of 0.9 on x below.
    clock_.set(clock_.now() + 1000);
    received.readInitValuesFromBitstream(stream, &client_, clock_.now() - 100);
    ASSERT_NE(received.getProxy(), nullptr);
    // The target was brought forward by the packet's age; the proxy is on it.
    EXPECT_GT(received.getPosition().x_, 0.9f);
    EXPECT_NEAR((received.getTransform(true).getTranslation() - received.getPosition()).length(), 0.0f,
                1e-5f);
}
