/*
 * Tests how projectiles and mines look on the client. The orientation test calls the static matrix
 * function directly, without a scene. The scene tests create an object on the server side, set its
 * velocity or its owner and team, and only then mirror it into the client, so that the copy starts
 * with those values. They then run the visual's update callback by hand and read the result from
 * the scene graph: the model node's matrix or a node mask.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>

#include "VisualTestScene.h"
#include "visuals/BallisticProjectileVisual.h"
#include "visuals/MissileVisual.h"
#include "scene/NodeMasks.h"
#include "scene/OsgConversions.h"
#include "hud/HudTextureElement.h"
#include "visuals/TankMineVisual.h"
#include "weapons/TankMine.h"

namespace
{

// The static cast relies on the user data being a GameObjectVisual. The dynamic cast then gives
// null for a visual of another kind, so callers assert on the result before using it.
template<class V>
V* visualOf(const GameObject& object)
{
    return dynamic_cast<V*>(static_cast<GameObjectVisual*>(object.getUserData()));
}

// Calls the visual as the update callback of its own model node, so one update runs without
// rendering a frame. The visitor is reference counted and is held by a ref_ptr for the length of
// the call.
void updateOnce(RigidBodyVisual& visual)
{
    osg::ref_ptr<osg::NodeVisitor> visitor = new osg::NodeVisitor(osg::NodeVisitor::UPDATE_VISITOR);
    visual(visual.getModelNode(), visitor.get());
}

bool finite(const Matrix& m)
{
    for (const Vector& row : {m.getX(), m.getY(), m.getZ(), m.getTranslation()})
        if (!std::isfinite(row.x_) || !std::isfinite(row.y_) || !std::isfinite(row.z_))
            return false;
    return true;
}

// The model's -z axis points along the flight; a shell at rest keeps the
// body's own orientation instead of a rotation made from no direction.
TEST(ProjectileOrientationTest, TheNosePointsAlongTheVelocity)
{
    Matrix pose;
    // The turn matters for the case at rest: an identity result would have a z axis about 0.3 away
    // from this one and fail the 1e-6 check.
    pose.loadCoordRotation(0.3f, 1);
    pose.setTranslation(Vector(1, 2, 3));
    // The last two fly straight up and down, where the cross product of the flight with the y axis
    // is zero and gives no sideways axis. The third has length 13, so its nose must point along
    // (3, -4, 12) / 13.
    const Vector velocities[] = {Vector(0, 0, -10), Vector(10, 0, 0), Vector(3, -4, 12), Vector(0, 20, 0),
                                 Vector(0, -20, 0)};
    for (const Vector& v : velocities)
    {
        const Matrix m = ProjectileVisual::orientAlongVelocity(pose, v);
        ASSERT_TRUE(finite(m)) << v;
        Vector direction = v;
        direction.normalize();
        EXPECT_NEAR((-m.getZ() - direction).length(), 0.0f, 1e-5f) << v;
        // The nose check alone would accept a model that is stretched or skewed along its other
        // axes.
        EXPECT_NEAR(m.getX().length(), 1.0f, 1e-5f) << v;
        EXPECT_NEAR(dot(m.getX(), m.getY()), 0.0f, 1e-5f) << v;
        EXPECT_NEAR((m.getTranslation() - pose.getTranslation()).length(), 0.0f, 1e-6f) << v;
    }
    const Matrix at_rest = ProjectileVisual::orientAlongVelocity(pose, Vector(0, 0, 0));
    ASSERT_TRUE(finite(at_rest));
    EXPECT_NEAR((at_rest.getZ() - pose.getZ()).length(), 0.0f, 1e-6f);
}

class ProjectileVisualTest : public VisualTestScene
{
protected:
    void SetUp() override
    {
        VisualTestScene::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function, so it has
        // to be tested here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The flight sound's name, among the weapons' sounds.
        ASSERT_TRUE(GlobalParameters::instance().loadParameters("data/config/weapon_systems.xml"));
        // The sound names the visuals play.
        ASSERT_TRUE(GlobalParameters::instance().loadParameters("data/config/sounds.xml"));
        // The mine's marker is a HUD element.
        ASSERT_TRUE(GlobalParameters::instance().loadParameters("data/config/hud.xml"));
    }
};

TEST_F(ProjectileVisualTest, ShellsAndMissilesFlyNoseFirst)
{
    struct Case
    {
        const char* model;
        const char* class_name;
        const char* visual;
    };
    const Case cases[] = {{"projectile", "BallisticProjectile", "BallisticProjectileVisual"},
                          {"missile", "Missile", "MissileVisual"}};
    float x = 0.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.class_name);
        x += 5.0f;
        RigidBody* server = serverObject(c.model, c.class_name, at(Vector(x, 3, 0)));
        // Off all three axes, so a nose left along a coordinate axis cannot pass.
        server->setLinearVel(Vector(20, 5, -10));
        auto* body = mirrorIntoClient<RigidBody>(*server);
        auto* visual = visualOf<ProjectileVisual>(*body);
        ASSERT_NE(visual, nullptr);
        EXPECT_EQ(visual->getType(), c.visual);
        updateOnce(*visual);
        const Matrix placed =
            toMatrix(static_cast<osg::MatrixTransform*>(visual->getModelNode())->getMatrix());
        // Taken from the client's body, the one the visual draws, rather than from the numbers
        // given to the server.
        Vector flight = body->getLinearVel();
        flight.normalize();
        EXPECT_NEAR((-placed.getZ() - flight).length(), 0.0f, 1e-3f);
        // The client logic hides a shell that hit.
        visual->setVisible(false);
        EXPECT_EQ(visual->getModelNode()->getNodeMask(), NODE_MASK_INVISIBLE);
    }
}

// The marker above a mine: its layer sees it in deathmatch, the layer's team
// in the team modes, nobody else.
TEST_F(ProjectileVisualTest, OnlyTheLayerOrItsTeamSeesTheMineMarker)
{
    // The two differ only in their second number, so a match on the first alone would show the
    // marker to the wrong player.
    const udpeer::SystemAddress layer{0x7f000001u, 4000};
    const udpeer::SystemAddress other{0x7f000001u, 4001};
    auto* server = static_cast<TankMine*>(serverObject("mine", "TankMine", at(Vector(0, 0.25f, 0))));
    server->setOwner(layer);
    server->setTeamId(1);
    auto* mine = mirrorIntoClient<TankMine>(*server);
    auto* visual = visualOf<TankMineVisual>(*mine);
    ASSERT_NE(visual, nullptr);
    ASSERT_NE(visual->getWarningGeode(), nullptr);
    EXPECT_EQ(visual->getWarningGeode()->getNodeMask(), NODE_MASK_INVISIBLE) << "hidden until updated";
    // Drawn from the HUD's data, as the other HUD elements are.
    ASSERT_EQ(visual->getWarningGeode()->getNumDrawables(), 1u);
    const auto* sign = dynamic_cast<const HudTextureElement*>(visual->getWarningGeode()->getDrawable(0));
    ASSERT_NE(sign, nullptr);
    EXPECT_EQ(sign->getElementName(), "mine_warning");
    EXPECT_EQ(sign->getTextureFile(), "data/textures/hud/mine_warning.tga");
    EXPECT_TRUE(sign->hasTexture());

    // A row uses either owner or team, as by_team says; the other field is a filler. Shown rows
    // are followed by hidden ones, so the marker must also be switched off again. The third row
    // must show although the owner set just before it was another player.
    struct Case
    {
        const char* who;
        bool by_team;
        udpeer::SystemAddress owner;
        std::uint8_t team;
        bool shown;
    };
    const Case cases[] = {{"the layer", false, layer, 0, true},
                          {"another player", false, other, 0, false},
                          {"the layer's team", true, udpeer::UNASSIGNED, 1, true},
                          {"the other team", true, udpeer::UNASSIGNED, 2, false},
                          {"nobody's team", true, udpeer::UNASSIGNED, TankMine::NO_TEAM, false}};
    for (const Case& c : cases)
    {
        if (c.by_team)
            TankMine::setVisibleMineTeam(c.team);
        else
            TankMine::setVisibleMineOwner(c.owner);
        // The setters change static state of TankMine; the marker's mask is checked after the
        // visual has run an update with it.
        updateOnce(*visual);
        EXPECT_EQ(visual->getWarningGeode()->getNodeMask(), c.shown ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE)
            << c.who;
    }
    // The viewer's identity is static and would outlast this test, so the last case's choice is
    // replaced by no owner.
    TankMine::setVisibleMineOwner(udpeer::UNASSIGNED);
}

} // namespace
