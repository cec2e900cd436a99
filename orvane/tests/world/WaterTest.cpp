/*
 * Steps small simulated worlds holding water volumes and a ball, and compares the ball's in-water
 * flag with where the ball is. A test first calls makeState, then places its objects through add
 * and advances the world with frameMove in steps of 1/60 s. The world owns the bodies; the tests
 * hold plain pointers to them.
 */
#include <memory>

#include <gtest/gtest.h>

#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "objects/RigidBody.h"
#include "objects/Water.h"
#include "WorldTestSupport.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"

using namespace world_test;

namespace
{

class WaterTest : public ::testing::Test
{
protected:
    // Needs makeState to have run, since the body is created with that world's simulator. The
    // returned pointer is borrowed: it dangles once the object is deleted or the world replaced.
    RigidBody* add(const std::string& model, const std::string& class_name, const Vector& position, bool wake)
    {
        std::unique_ptr<RigidBody> body = RigidBody::create(model, class_name, state_->getSimulator(), false);
        body->setPosition(position);
        if (wake)
        {
            body->setSleeping(false);
            // With auto-disable left on, ODE could put a slow body to sleep and stop moving it in
            // the middle of a test.
            body->getTarget()->setAutoDisable(false);
        }
        return static_cast<RigidBody*>(state_->addGameObject(std::move(body)));
    }

    void makeState(float gravity)
    {
        // Set before the world is constructed, so that the new gravity is already there for its
        // constructor.
        GlobalParameters::instance().set<float>("physics.gravity", gravity);
        state_.reset(new GameState());
    }

    WorldParameters parameters_;
    WorldFolder folder_;
    // Declared last and so destroyed first, while the two members above still exist.
    std::unique_ptr<GameState> state_;
};

} // namespace

TEST_F(WaterTest, InitNamesTheShapesAndInstallsTheCallback)
{
    makeState(9.81f);
    RigidBody* pool = add("pool2", "Water", Vector(), false);
    EXPECT_EQ(pool->getType(), "Water");
    // Also keeps the loop below from passing on an empty list.
    ASSERT_EQ(pool->getTarget()->getGeoms().size(), 2u);
    for (const auto& geom : pool->getTarget()->getGeoms())
    {
        EXPECT_EQ(geom->getName(), "water");
        EXPECT_NE(geom->getCollisionCallback(), nullptr);
    }
}

TEST_F(WaterTest, FallingBallIsInWaterOnlyWhileInside)
{
    makeState(9.81f);
    add("pool", "Water", Vector(0, 0, 0), false); // spans y -2 .. 2
    RigidBody* ball = add("ball", "RigidBody", Vector(0, 3.5f, 0), true);

    bool was_in_water = false;
    bool left_water = false;
    for (int i = 0; i < 240 && !left_water; ++i)
    {
        state_->frameMove(1.0f / 60.0f);
        const float y = ball->getPosition().y_;
        const bool in_water = ball->getTarget()->isInWater();
        // Between 1 and 3 on either side neither answer is demanded: there the ball may be
        // touching the surface at y 2 or -2.
        if (y < 1.0f && y > -1.0f)
        {
            EXPECT_TRUE(in_water) << "at y " << y;
        }
        if (y > 3.0f || y < -3.0f)
        {
            EXPECT_FALSE(in_water) << "at y " << y;
        }
        was_in_water = was_in_water || in_water;
        left_water = y < -3.0f;
    }
    EXPECT_TRUE(was_in_water);
    // No contact held it: it fell through the whole volume.
    EXPECT_TRUE(left_water);
}

TEST_F(WaterTest, OverlappingWaterShapesKeepTheFlagUntilTheLastIsLeft)
{
    makeState(0.0f);
    // Boxes of x -3.5 .. 0.5 and -1.5 .. 3.5: one volume of water to a ball.
    add("pool2", "Water", Vector(0, 0, 0), false);
    RigidBody* ball = add("ball", "RigidBody", Vector(-2.5f, 0, 0), true);
    ball->setLinearVel(Vector(6, 0, 0));

    // 120 frames are 2 s, which at 6 units a second carry the ball from -2.5 to about 9.5. It
    // leaves the first box well before x 3.8, so a flag cleared by that first exit would fail
    // here.
    for (int i = 0; i < 120; ++i)
    {
        state_->frameMove(1.0f / 60.0f);
        const float x = ball->getPosition().x_;
        const bool in_water = ball->getTarget()->isInWater();
        if (x < 3.8f)
        {
            EXPECT_TRUE(in_water) << "at x " << x;
        }
        else if (x > 4.2f)
        {
            EXPECT_FALSE(in_water) << "at x " << x;
        }
    }
    // A ball stuck in the water would never reach the dry branch above; this rules that out.
    EXPECT_GT(ball->getPosition().x_, 6.0f);
}

TEST_F(WaterTest, DeletedBodyLeavesNoRecordBehind)
{
    makeState(0.0f);
    add("pool", "Water", Vector(0, 0, 0), false);
    RigidBody* ball = add("ball", "RigidBody", Vector(0, 0, 0), true);
    state_->frameMove(1.0f / 60.0f);
    ASSERT_TRUE(ball->getTarget()->isInWater());
    // Deleted while still in the water; `ball` must not be used from here on.
    state_->deleteGameObject(ball->getId());

    // A new body in the same place starts dry and gets wet by its own touch.
    RigidBody* other = add("ball", "RigidBody", Vector(10, 0, 0), true);
    EXPECT_FALSE(other->getTarget()->isInWater());
    other->setPosition(Vector(0, 0, 0));
    state_->frameMove(1.0f / 60.0f);
    EXPECT_TRUE(other->getTarget()->isInWater());
    other->setPosition(Vector(10, 0, 0));
    state_->frameMove(1.0f / 60.0f);
    EXPECT_FALSE(other->getTarget()->isInWater());
}
