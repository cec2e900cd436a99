#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>

#include "TankScene.h"
#include "scene/EnableGroupVisitor.h"
#include "scene/NodeMasks.h"
#include "scene/NodeUserData.h"
#include "scene/OsgConversions.h"
#include "visuals/TankVisual.h"
#include "visuals/TankVisualEffects.h"
#include "physics/OdeRigidBody.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"

namespace
{

// A hornet mirrored from a server tank.
class TankVisualTest : public TankScene
{
protected:
    static TankVisual* visualOf(const Tank& tank) { return TankVisualEffects::getVisual(tank); }

    // One frame of the visual's update at the simulation time.
    static void frame(TankVisual& visual, double time)
    {
        osg::ref_ptr<osg::NodeVisitor> visitor = new osg::NodeVisitor(osg::NodeVisitor::UPDATE_VISITOR);
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setSimulationTime(time);
        visitor->setFrameStamp(stamp.get());
        visual(visual.getModelNode(), visitor.get());
    }
};

// The hornet's wheel rays: front left, front right, rear left, rear right.
TEST_F(TankVisualTest, TheWheelTableFollowsTheModelAndTheTanksParameters)
{
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    TankVisual* visual = visualOf(*tank);
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(visual->getType(), "TankVisual");
    const std::vector<WheelVisual>& wheels = visual->getWheels();
    ASSERT_EQ(wheels.size(), 4u);
    struct Expected
    {
        float x, z, steer;
        bool handbraked;
    };
    const Expected expected[4] = {{-1.3f, -1.5f, 1.0f, false},
                                  {1.3f, -1.5f, 1.0f, false},
                                  {-1.3f, 1.5f, 0.0f, true},
                                  {1.3f, 1.5f, 0.0f, true}};
    for (std::size_t i = 0; i < wheels.size(); ++i)
    {
        SCOPED_TRACE("wheel" + std::to_string(i + 1));
        const WheelVisual& w = wheels[i];
        EXPECT_NEAR(w.getRadius(), 0.45f, 1e-3f);
        EXPECT_EQ(w.getSteerFactor(), expected[i].steer);
        EXPECT_EQ(w.isHandbraked(), expected[i].handbraked);
        // Along the wheel's outer edge, pointing down, as long as the radius.
        const Vector start = w.getRayOffset().getTranslation();
        EXPECT_NEAR(start.x_, expected[i].x, 1e-3f);
        EXPECT_NEAR(start.y_, -0.6f, 1e-3f);
        EXPECT_NEAR(start.z_, expected[i].z, 1e-3f);
        EXPECT_NEAR((w.getRayOffset().getZ() - Vector(0, -1, 0)).length(), 0.0f, 1e-5f);
        EXPECT_NEAR(w.getBottomPoint().y_, -1.05f, 1e-3f);
        ASSERT_NE(w.getTransform(), nullptr);
    }
    // The turret, the barrel and the machine gun got their own transforms.
    EXPECT_NE(visual->getTurretTransform(), nullptr);
    EXPECT_NE(visual->getBarrelTransform(), nullptr);
    EXPECT_EQ(visual->getNumMgTransforms(), 1u);
}

// Wheels spring up by how far the ground reaches into them, never more than
// their radius, and roll only with ground under them.
TEST_F(TankVisualTest, WheelsSpringAndRollOnlyOnTheGround)
{
    struct Case
    {
        float depth; // of the wheels' bottom below the ground
        float compression;
        bool rolls;
    };
    const Case cases[] = {{-0.3f, 0.0f, false}, {0.2f, 0.2f, true}, {0.8f, 0.45f, true}};
    float x = 0.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        x += 10.0f;
        Tank* tank = clientTank(at(Vector(x, 1.05f - c.depth, 10)));
        tank->setLinearVel(Vector(0, 0, -5));
        TankVisual* visual = visualOf(*tank);
        frame(*visual, 0.1);
        for (const WheelVisual& w : visual->getWheels())
        {
            EXPECT_NEAR(w.getCompression(), c.compression, 1e-3f);
            // 5 m/s for 0.1 s on a wheel of 0.45 m.
            EXPECT_NEAR(w.getRollAngle(), c.rolls ? 5.0f * 0.1f / 0.45f : 0.0f, 1e-3f);
            const osg::Vec3d lift = w.getTransform()->getMatrix().getTrans();
            EXPECT_NEAR(lift.y(), c.compression, 1e-3f);
        }
    }
}

TEST_F(TankVisualTest, TheHandbrakeStopsOnlyTheWheelsMarkedForIt)
{
    Tank* tank = clientTank(at(Vector(10, 0.95f, 10)));
    tank->setLinearVel(Vector(0, 0, -5));
    tank->getPlayerInput().handbrake_ = PlayerInput::KS_HELD;
    TankVisual* visual = visualOf(*tank);
    frame(*visual, 0.1);
    for (const WheelVisual& w : visual->getWheels())
        EXPECT_EQ(w.getRollAngle() == 0.0f, w.isHandbraked());
}

TEST_F(TankVisualTest, TheMachineGunSpinsUpAndDownInHalfASecond)
{
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    TankVisual* visual = visualOf(*tank);
    visual->setMgFiring(true);
    const float rising[] = {5, 10, 15, 20, 25, 25};
    double t = 0.0;
    for (float expected : rising)
    {
        t += 0.1;
        frame(*visual, t);
        EXPECT_NEAR(visual->getMgSpinSpeed(), expected, 1e-3f) << t;
    }
    EXPECT_GT(visual->getMgAngle(), 0.0f);
    visual->setMgFiring(false);
    const float falling[] = {20, 15, 10, 5, 0, 0};
    for (float expected : falling)
    {
        t += 0.1;
        frame(*visual, t);
        EXPECT_NEAR(visual->getMgSpinSpeed(), expected, 1e-3f) << t;
    }
    // Stopped where it was: no further turn once the speed is 0.
    const float stopped = visual->getMgAngle();
    frame(*visual, t + 0.1);
    EXPECT_EQ(visual->getMgAngle(), stopped);
}

TEST_F(TankVisualTest, SmokeShowsOnADamagedLivingTankSeenFromOutside)
{
    // "tank.hp_smoking_threshold" is 25 in the game's settings.
    struct Case
    {
        int hitpoints;
        bool internal;
        bool smoking;
    };
    const Case cases[] = {
        {100, false, false}, {25, false, true}, {1, false, true}, {0, false, false}, {20, true, false}};
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    TankVisual* visual = visualOf(*tank);
    for (const Case& c : cases)
    {
        tank->setHitpoints(c.hitpoints, false);
        visual->setInternalView(c.internal);
        visual->updateSmoke();
        EXPECT_EQ(visual->isSmokeShown(), c.smoking) << c.hitpoints << (c.internal ? " inside" : "");
    }
}

TEST_F(TankVisualTest, OnlyDrivingForwardThrowsDust)
{
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    TankVisual* visual = visualOf(*tank);
    tank->setLinearVel(Vector(0, 0, -4));
    visual->updateWheelDirt();
    EXPECT_NEAR(visual->getWheelDirtRate(), 60.0f, 1e-3f);
    EXPECT_NEAR(visual->getWheelDirtSpeed(), 1.6f, 1e-3f);
    tank->setLinearVel(Vector(0, 0, 7));
    visual->updateWheelDirt();
    EXPECT_EQ(visual->getWheelDirtRate(), 0.0f);
}

// The inside view hides the outside of the tank; the weapons' groups show
// and hide parts of the model.
TEST_F(TankVisualTest, GroupsSwitchTheModelsParts)
{
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    TankVisual* visual = visualOf(*tank);
    SceneManager& scene = SceneManager::instance();
    const auto mask = [&](const char* name) {
        const std::vector<osg::Node*> found = scene.findNodesByName(name, visual->getModelNode());
        return found.empty() ? 0u : found.front()->getNodeMask();
    };
    EXPECT_EQ(mask("body"), NODE_MASK_VISIBLE);
    visual->setInternalView(true);
    EXPECT_TRUE(visual->isInternalView());
    EXPECT_EQ(mask("body"), NODE_MASK_INVISIBLE);
    EXPECT_EQ(mask("barrel_mesh"), NODE_MASK_VISIBLE);
    visual->setInternalView(false);
    EXPECT_EQ(mask("body"), NODE_MASK_VISIBLE);

    TankVisualEffects effects;
    effects.setBoostEffect(*tank, true);
    EXPECT_EQ(mask("boost_flame"), NODE_MASK_VISIBLE);
    effects.setBoostEffect(*tank, false);
    EXPECT_EQ(mask("boost_flame"), NODE_MASK_INVISIBLE);
    effects.setFiringEffects(*tank, "mg_effects", true);
    EXPECT_EQ(mask("mg_flash"), NODE_MASK_VISIBLE);
    effects.setFiringEffects(*tank, "mg_effects", false);
    EXPECT_EQ(mask("mg_flash"), NODE_MASK_INVISIBLE);
}

// A weapon's muzzle glow shows while it fires, seen from outside only: from
// the driver's seat it would hang beside the camera with no gun around it.
TEST_F(TankVisualTest, MuzzleGlowsShowWhileFiringAndOnlyFromOutside)
{
    struct Case
    {
        const char* group;
        const char* glow;
    };
    const Case cases[] = {
        {"mg_effects", "mg_flash"}, {"flame_effects", "flame_glow"}, {"laser_effects", "laser_glow"}};
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    TankVisual* visual = visualOf(*tank);
    SceneManager& scene = SceneManager::instance();
    TankVisualEffects effects;
    for (const Case& c : cases)
    {
        const std::vector<osg::Node*> found = scene.findNodesByName(c.glow, visual->getModelNode());
        ASSERT_EQ(found.size(), 1u) << c.glow;
        const auto mask = [&] { return found.front()->getNodeMask(); };
        effects.setFiringEffects(*tank, c.group, true);
        EXPECT_EQ(mask(), NODE_MASK_VISIBLE) << c.glow;
        visual->setInternalView(true);
        EXPECT_EQ(mask(), NODE_MASK_INVISIBLE) << c.glow << " inside";
        visual->setInternalView(false);
        EXPECT_EQ(mask(), NODE_MASK_VISIBLE) << c.glow;
        effects.setFiringEffects(*tank, c.group, false);
        EXPECT_EQ(mask(), NODE_MASK_INVISIBLE) << c.glow;
    }
}

} // namespace

namespace
{

// A point given in the barrel's frame, in the world: where the weapons'
// effects start.
TEST_F(TankVisualTest, TheWorldTransformIsTheBarrelsWithTheOffset)
{
    const Matrix pose = at(Vector(10, 5, 10), 0.7f);
    Tank* tank = clientTank(pose);
    TankVisual* visual = visualOf(*tank);
    const Matrix muzzle = visual->getWorldTransform(Vector(0, 0, -2));
    // The hornet's barrel turns about (0, 0.8, -0.3) of the hull.
    const Vector expected = pose.transformPoint(Vector(0, 0.8f, -2.3f));
    EXPECT_NEAR((muzzle.getTranslation() - expected).length(), 0.0f, 1e-2f);
    EXPECT_NEAR((muzzle.getZ() - pose.getZ()).length(), 0.0f, 1e-3f);
}

} // namespace
