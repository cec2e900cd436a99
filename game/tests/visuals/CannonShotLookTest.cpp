#include <gtest/gtest.h>
#include <osg/MatrixTransform>
#include <osgDB/WriteFile>

#include "ImageCompare.h"
#include "TankScene.h"
#include "physics/OdeRigidBody.h"
#include "scene/OsgConversions.h"
#include "scene/SceneManager.h"
#include "visuals/ProjectileVisual.h"

namespace
{
// Shells fired into the scene with their smoke trails.
class CannonShotLookTest : public EffectTankScene
{};

GameObjectVisual* visualOf(const GameObject& object)
{
    return static_cast<GameObjectVisual*>(object.getUserData());
}

Matrix drawnTransform(const GameObject& shell)
{
    auto* visual = dynamic_cast<ProjectileVisual*>(visualOf(shell));
    EXPECT_NE(visual, nullptr);
    if (!visual || !visual->getModelNode())
        return Matrix();
    return toMatrix(static_cast<osg::MatrixTransform*>(visual->getModelNode())->getMatrix());
}

// Drawn as fired: the model turned nose first along the flight, at its own
// size (a pure rotation), rolled so that its x axis stays level.
void expectNoseFirst(const Matrix& drawn, const Vector& velocity, const Vector& position)
{
    Vector flight = velocity;
    flight.normalize();
    EXPECT_NEAR((-drawn.getZ() - flight).length(), 0.0f, 1e-3f) << "drawn along " << -drawn.getZ();
    for (const Vector& axis : {drawn.getX(), drawn.getY(), drawn.getZ()})
        EXPECT_NEAR(axis.length(), 1.0f, 1e-3f) << "scaled by " << axis.length();
    EXPECT_NEAR(dot(drawn.getX(), drawn.getY()), 0.0f, 1e-3f);
    EXPECT_NEAR(drawn.getX().y_, 0.0f, 1e-3f) << "rolled";
    EXPECT_NEAR((drawn.getTranslation() - position).length(), 0.0f, 1e-2f);
}

// A shell fired as the server fires the cannon: it starts at the barrel's
// pose with the muzzle speed along the barrel plus the firing tank's own
// speed, and the client learns of it from its init values. From the first
// frame it is drawn nose first where it is, at its model's size; a body
// turned about any axis (a spin it picked up) leaves the drawing as it is.
TEST_F(CannonShotLookTest, AShellIsDrawnNoseFirstAtItsOwnSizeFromItsFirstFrame)
{
    struct Case
    {
        float yaw;
        float pitch;
        Vector tank_velocity;
    };
    const Case cases[] = {{0.0f, 0.0f, Vector(0, 0, 0)},
                          {0.9f, 0.25f, Vector(6, 0, -3)},
                          {-2.4f, -0.1f, Vector(0, 0, 12)},
                          {2.0f, 1.5f, Vector(0, 0, 0)}};
    float x = -20.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << ", pitch " << c.pitch);
        x += 10.0f;
        Matrix yaw, pitch, barrel;
        yaw.loadCoordRotation(c.yaw, 1);
        pitch.loadCoordRotation(c.pitch, 0);
        yaw.multiply(barrel, pitch);
        barrel.setTranslation(Vector(x, 1.75f, 0.0f));
        const Vector velocity = -barrel.getZ() * 150.0f + c.tank_velocity;
        RigidBody* fired = serverObject("projectile", "BallisticProjectile", barrel);
        fired->setLinearVel(velocity);
        auto* shell = mirrorIntoClient<RigidBody>(*fired);
        renderFrame();
        expectNoseFirst(drawnTransform(*shell), velocity, barrel.getTranslation());

        ASSERT_NE(shell->getProxy(), nullptr);
        Matrix spin, turned;
        spin.loadCoordRotation(1.3f, 0);
        shell->getProxy()->getTransform().multiply(turned, spin);
        shell->getProxy()->setTransform(turned);
        renderFrame();
        expectNoseFirst(drawnTransform(*shell), velocity, barrel.getTranslation());
    }
}

// The shell seen by the tank it flies at, from a metre ahead of it: the
// orange nose over the front of the grey body, at the shell's own size.
TEST_F(CannonShotLookTest, TheIncomingShellSeenHeadOnLooksAsBefore)
{
    RigidBody* fired = serverObject("projectile", "BallisticProjectile", at(Vector(0.0f, 2.0f, -10.0f)));
    fired->setLinearVel(Vector(0.0f, 0.0f, 150.0f));
    mirrorIntoClient<RigidBody>(*fired);
    lookFrom(Vector(0.2f, 2.15f, -8.9f), Vector(0.0f, 2.0f, -10.0f));
    renderFrame();
    const osg::ref_ptr<osg::Image> image = renderFrame();
    EXPECT_EQ(compareWithReference(*image, referenceImage("game/tests/visuals/reference/incoming_shell.png")),
              "");
}

// The firing tank's own view sits at the barrel, where the shell starts:
// the shell flies straight along the line of sight. Until it has flown
// clear its model is left out of that view, whose middle then shows what it
// showed before the shot (the tail of a shell at 2.7 m was a dark square
// over the crosshair); once drawn, it stays drawn, even brought back close.
TEST_F(CannonShotLookTest, FromItsLaunchPointAShellIsDrawnOnlyOnceItHasFlownClear)
{
    Matrix barrel;
    barrel.loadCoordRotation(0.05f, 0);
    barrel.setTranslation(Vector(0.0f, 1.75f, 0.0f));
    SceneManager::instance().getCamera().setTransform(barrel);
    renderFrame();
    // Outside the working folder (the source tree), which the image reader
    // also searches for a file name it cannot find where it is told.
    const std::string before = testing::TempDir() + "own_shell_before.png";
    ASSERT_TRUE(osgDB::writeImageFile(*renderFrame(), before));

    const Vector velocity = -barrel.getZ() * 40.0f;
    RigidBody* fired = serverObject("projectile", "BallisticProjectile", barrel);
    fired->setLinearVel(velocity);
    auto* shell = mirrorIntoClient<RigidBody>(*fired);
    auto* visual = dynamic_cast<ProjectileVisual*>(visualOf(*shell));
    ASSERT_NE(visual, nullptr);
    ASSERT_NE(shell->getProxy(), nullptr);
    auto fly = [&](float metres) {
        Matrix pose = barrel;
        pose.setTranslation(barrel.getTranslation() - barrel.getZ() * metres);
        shell->getProxy()->setTransform(pose);
        return renderFrame();
    };
    // The middle of the view, where the crosshair is, held strictly.
    const ImageRegion middle{"middle", SCENE_TEST_WIDTH / 2 - 20, SCENE_TEST_HEIGHT / 2 - 20, 40,
                             40,       {24, 0.005, 2.0}};
    const ImageTolerance rest{24, 0.005, 2.0};
    for (const float metres : {0.0f, 0.7f, 2.7f, 5.0f, 9.5f})
    {
        SCOPED_TRACE(testing::Message() << metres << " m out");
        const osg::ref_ptr<osg::Image> frame = fly(metres);
        EXPECT_TRUE(visual->isHeldBack());
        EXPECT_EQ(compareRegionsWithReference(*frame, before, rest, {middle}), "");
    }
    // Past the distance, and brought back: the tail shows in the middle.
    fly(ProjectileVisual::HELD_BACK_FLIGHT + 0.5f);
    EXPECT_FALSE(visual->isHeldBack());
    const osg::ref_ptr<osg::Image> close = fly(2.7f);
    EXPECT_NE(compareRegionsWithReference(*close, before, rest, {middle}), "");
    EXPECT_EQ(
        compareWithReference(*close, referenceImage("game/tests/visuals/reference/own_shell_close.png")), "");
}

// Who sees a shell from its launch: an eye at most LAUNCH_VIEW_RADIUS from
// it that the shell does not fly at. A shell coming at the eye, one at rest
// or one fired farther off is seen from the start.
TEST(ProjectileLaunchViewTest, OnlyAnEyeAtTheLaunchThatTheShellLeavesSeesItFromItsLaunch)
{
    struct Case
    {
        Vector eye;
        Vector velocity;
        bool seen_from_launch;
    };
    const Vector launch(10.0f, 2.0f, 5.0f);
    const float radius = ProjectileVisual::LAUNCH_VIEW_RADIUS;
    const Case cases[] = {
        {launch + Vector(0.0f, 0.0f, 0.7f), Vector(0.0f, 0.0f, -40.0f), true},
        {launch + Vector(0.0f, 0.0f, radius - 0.1f), Vector(0.0f, 0.0f, -40.0f), true},
        {launch + Vector(0.0f, 0.0f, radius + 0.1f), Vector(0.0f, 0.0f, -40.0f), false},
        {launch, Vector(0.0f, 0.0f, -40.0f), true},
        {launch + Vector(0.5f, 0.0f, 0.0f), Vector(0.0f, 0.0f, -40.0f), true},
        {launch + Vector(0.0f, 0.0f, -1.1f), Vector(0.0f, 0.0f, -40.0f), false},
        {launch + Vector(0.0f, 0.0f, 0.7f), Vector(0.0f, 0.0f, 0.0f), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectileVisual::seenFromLaunch(c.eye, launch, c.velocity), c.seen_from_launch)
            << "eye " << c.eye.x_ << ", " << c.eye.y_ << ", " << c.eye.z_ << ", velocity " << c.velocity.z_;
}

} // namespace
