/*
 * Exercises the game state as the owner of its objects: how it numbers them, replaces and deletes
 * them, steps them with scaled time, and builds a collision shape from terrain. The fixture gives
 * each test a new state, and small helpers produce the objects and terrain that are moved into it.
 * Rigid bodies are created in that state's simulator first and added afterwards, so a single
 * frameMove call drives both objects and physics. Tests keep the raw pointer returned by
 * addGameObject, which is of use only while the state still holds the object.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "objects/GameObject.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "RegisteredFpGroup.h"
#include "objects/RigidBody.h"
#include "WorldTestSupport.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "terrain/TerrainData.h"

using namespace world_test;

namespace
{

using Steps = std::vector<std::pair<std::uint16_t, float>>;

// Notes every step it takes.
class SteppedObject : public GameObject
{
public:
    // The list is held by reference and has to outlive the last frameMove call. It need not
    // outlive the object: the fixture's state goes after the test's local list.
    explicit SteppedObject(Steps& steps) : steps_(steps) {}
    void frameMove(float dt) override { steps_.push_back({getId(), dt}); }

private:
    Steps& steps_;
};

// With the default id the state picks one when the object is added; any other id is kept.
std::unique_ptr<GameObject> object(std::uint16_t id = INVALID_GAMEOBJECT_ID)
{
    std::unique_ptr<GameObject> o(new GameObject());
    o->setId(id);
    return o;
}

std::unique_ptr<terrain::TerrainData> flatTerrain(float height)
{
    std::unique_ptr<terrain::TerrainData> t(new terrain::TerrainData());
    std::vector<float> samples(8 * 8, height);
    samples[0] = height - 1.0f; // some relief, so the bounds differ
    t->setHeights(8, 8, 2.0f, samples);
    return t;
}

class GameStateTest : public ::testing::Test
{
protected:
    // Declared ahead of the state, so both are in place when it is constructed and still there
    // when it is destroyed.
    WorldParameters parameters_;
    WorldFolder folder_;
    GameState state_;
};

} // namespace

TEST_F(GameStateTest, IdsAreHandedOutInOrderAndRestartAfterDeleteAll)
{
    EXPECT_EQ(state_.addGameObject(object())->getId(), 0);
    EXPECT_EQ(state_.addGameObject(object())->getId(), 1);
    // Asking for the next id uses it up: this call takes 2, so the object added next gets 3 and no
    // object has id 2.
    EXPECT_EQ(state_.getNextId(), 2);
    EXPECT_EQ(state_.addGameObject(object())->getId(), 3);
    EXPECT_EQ(state_.getGameObjects().size(), 3u);
    EXPECT_EQ(state_.getGameObject(2), nullptr);

    state_.deleteAllGameObjects();
    EXPECT_TRUE(state_.getGameObjects().empty());
    // An object that brings its id keeps it and leaves the counter alone.
    EXPECT_EQ(state_.addGameObject(object(7))->getId(), 7);
    EXPECT_EQ(state_.addGameObject(object())->getId(), 0);
    EXPECT_NE(state_.getGameObject(7), nullptr);
}

TEST_F(GameStateTest, CounterSkipsIdsInUseAndTheInvalidId)
{
    state_.addGameObject(object(0));
    state_.addGameObject(object(1));
    EXPECT_EQ(state_.addGameObject(object())->getId(), 2);
    EXPECT_EQ(state_.getNextId(), 3);

    // Each call consumes one id. The loop ends once 0xfffd has been taken, which leaves 0xfffe for
    // the next object. Id 3 was consumed above but never given to an object, so it is free after
    // the wrap.
    while (state_.getNextId() != 0xfffd)
    {}
    EXPECT_EQ(state_.addGameObject(object())->getId(), 0xfffe);
    // 0xffff is never handed out, and after the wrap the ids in use (0, 1
    // and 2) are skipped.
    EXPECT_EQ(state_.addGameObject(object())->getId(), 3);
}

TEST_F(GameStateTest, TakenIdReplacesAndDeletesTheOldObject)
{
    LogCapture log;
    std::unique_ptr<RigidBody> old_body =
        RigidBody::create("crate", "RigidBody", state_.getSimulator(), false);
    old_body->setId(5);
    unsigned deletions = 0;
    RegisteredFpGroup group;
    old_body->addObserver([&deletions]() { ++deletions; }, GOE_SCHEDULED_FOR_DELETION, group);
    state_.addGameObject(std::move(old_body));
    ASSERT_EQ(state_.getSimulator()->getBodies().size(), 1u);

    // Adding under a taken id has to run the old object's deletion, seen here as one event, and
    // not merely overwrite the entry.
    GameObject* replacement = state_.addGameObject(object(5));
    EXPECT_EQ(state_.getGameObject(5), replacement);
    EXPECT_EQ(deletions, 1u);
    // The old body has left the physics world instead of lingering there.
    EXPECT_TRUE(state_.getSimulator()->getBodies().empty());
    EXPECT_TRUE(log.contains("An already existing object was added to the gamestate:  (5). Existing: (5;"));
}

TEST_F(GameStateTest, DeletingTwiceDeletesOnce)
{
    LogCapture log;
    unsigned deletions = 0;
    RegisteredFpGroup group;
    GameObject* o = state_.addGameObject(object(5));
    o->addObserver([&deletions]() { ++deletions; }, GOE_SCHEDULED_FOR_DELETION, group);
    state_.deleteGameObject(5);
    EXPECT_EQ(deletions, 1u);
    EXPECT_EQ(state_.getGameObject(5), nullptr);
    EXPECT_FALSE(log.contains("Tried to delete nonexisting game object"));
    // No object has this id any more, so the call only leaves a message in the log.
    state_.deleteGameObject(5);
    EXPECT_TRUE(log.contains("Tried to delete nonexisting game object 5.\n"));
}

TEST_F(GameStateTest, StepsObjectsInIdOrderWithTheScaledTime)
{
    GlobalParameters::instance().set<float>("physics.time_scale", 0.5f);
    Steps steps;
    // Added out of order on purpose: the recorded steps must come back as 2, 5, 9.
    for (std::uint16_t id : {9, 2, 5})
    {
        std::unique_ptr<GameObject> o(new SteppedObject(steps));
        o->setId(id);
        state_.addGameObject(std::move(o));
    }
    std::unique_ptr<RigidBody> body = RigidBody::create("crate", "RigidBody", state_.getSimulator(), false);
    // A created body sleeps, and gravity would not move it. Awake, it gains -9.81 * 0.01 in this
    // step.
    body->setSleeping(false);
    RigidBody* falling = static_cast<RigidBody*>(state_.addGameObject(std::move(body)));

    state_.frameMove(0.02f);
    EXPECT_EQ(steps, (Steps{{2, 0.01f}, {5, 0.01f}, {9, 0.01f}}));
    // The physics took the same scaled step.
    EXPECT_NEAR(falling->getLinearVel().y_, -9.81f * 0.01f, 1e-4f);
    // The parameters are one shared instance, so the scale is put back to 1.
    GlobalParameters::instance().set<float>("physics.time_scale", 1.0f);
}

TEST_F(GameStateTest, HeightfieldIsRebuiltForEachLevel)
{
    EXPECT_EQ(state_.createHeightfieldGeom(nullptr), nullptr);
    state_.setTerrainData(flatTerrain(1.0f), 3);
    ASSERT_NE(state_.getHeightfieldGeom(), nullptr);
    EXPECT_EQ(state_.getHeightfieldGeom()->getCategory(), 3u);

    // A ball dropped on the terrain comes to rest on it.
    std::unique_ptr<RigidBody> body = RigidBody::create("ball", "RigidBody", state_.getSimulator(), false);
    // The ball falls from 3 to a rest height of 1.5, which takes about 0.55 s; the loop runs 120
    // steps of 1/60 s, or 2 s, leaving time to settle.
    body->setPosition(Vector(7, 3, 7));
    body->setSleeping(false);
    RigidBody* ball = static_cast<RigidBody*>(state_.addGameObject(std::move(body)));
    for (int i = 0; i < 120; ++i)
    {
        state_.frameMove(1.0f / 60.0f);
    }
    EXPECT_NEAR(ball->getPosition().y_, 1.5f, 0.1f);

    // Only the collision shape goes with the objects; the terrain data stays. The ball pointer
    // must not be used after this.
    state_.deleteAllGameObjects();
    EXPECT_EQ(state_.getHeightfieldGeom(), nullptr);
    ASSERT_NE(state_.getTerrainData(), nullptr);
    EXPECT_EQ(state_.getTerrainData()->getResX(), 8u);

    state_.setTerrainData(flatTerrain(2.0f), 4);
    ASSERT_NE(state_.getHeightfieldGeom(), nullptr);
    EXPECT_EQ(state_.getHeightfieldGeom()->getCategory(), 4u);
    // A second terrain without emptying the state replaces the shape.
    state_.setTerrainData(flatTerrain(3.0f), 4);
    EXPECT_NE(state_.getHeightfieldGeom(), nullptr);

    // The same call gave null at the start, when there was no terrain. The caller owns this shape,
    // separate from the state's own.
    std::unique_ptr<physics::OdeHeightfieldGeom> replay_shape = state_.createHeightfieldGeom(nullptr);
    EXPECT_NE(replay_shape, nullptr);
}
