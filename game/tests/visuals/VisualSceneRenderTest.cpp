#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Program>

#include "ImageCompare.h"
#include "TankScene.h"
#include "client/ControllableVisual.h"
#include "client/RigidBodyVisual.h"
#include "client/TankVisual.h"
#include "client/TankVisualEffects.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"
#include "weapons/TankMine.h"

namespace
{

// A small level as the client sees it: the ground, a light
// and a heavy tank with turned turrets, a shell in flight between them and a
// mine with its layer's marker, every object mirrored from a server game
// state and drawn by its own visual.
class VisualSceneRenderTest : public TankScene
{
protected:
    void SetUp() override
    {
        TankScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Names would be drawn with whatever font the system offers.
        ControllableVisual::renderPlayerNames() = false;
    }

    void TearDown() override
    {
        ControllableVisual::renderPlayerNames() = true;
        TankMine::setVisibleMineOwner(udpeer::UNASSIGNED);
        TankScene::TearDown();
    }

    // The ground the terrain stands for: a sandy square at height 0, drawn
    // without shaders.
    static osg::ref_ptr<osg::Geode> makeFloor()
    {
        osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
        for (const auto& c :
             {osg::Vec3(-12, 0, -12), osg::Vec3(-12, 0, 12), osg::Vec3(12, 0, 12), osg::Vec3(12, 0, -12)})
            corners->push_back(c);
        osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
        normals->push_back(osg::Vec3(0, 1, 0));
        osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
        colours->push_back(osg::Vec4(0.62f, 0.58f, 0.45f, 1.0f));
        quad->setVertexArray(corners.get());
        quad->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
        quad->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
        quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
        quad->setUseDisplayList(false);
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(quad.get());
        geode->getOrCreateStateSet()->setAttributeAndModes(new osg::Program, osg::StateAttribute::ON);
        return geode;
    }
};

TEST_F(VisualSceneRenderTest, TwoTanksAShellAndAMineLookAsBefore)
{
    osg::ref_ptr<osg::Geode> floor = makeFloor();
    SceneManager::instance().getDefaultGroup()->addChild(floor.get());

    Tank* hornet = clientTank(at(Vector(-3.0f, 0.95f, -1.0f), 1.2f), "hornet");
    clientTank(at(Vector(3.0f, 1.05f, -3.0f), -0.9f), "brummbaer");

    RigidBody* shell = serverObject("projectile", "BallisticProjectile", at(Vector(0.0f, 1.8f, -1.5f)));
    shell->setLinearVel(Vector(30.0f, 2.0f, -10.0f));
    mirrorIntoClient(*shell);

    const udpeer::SystemAddress layer{0x7f000001u, 4000};
    auto* mine = static_cast<TankMine*>(serverObject("mine", "TankMine", at(Vector(0.5f, 0.25f, 2.0f))));
    mine->setOwner(layer);
    mirrorIntoClient(*mine);
    TankMine::setVisibleMineOwner(layer);

    // The hornet boosts. A first frame lets the update traversal place
    // everything.
    TankVisualEffects effects;
    effects.setBoostEffect(*hornet, true);
    lookFrom(Vector(0.0f, 7.0f, 11.0f), Vector(0.0f, 0.5f, -1.0f));
    renderFrame();
    osg::ref_ptr<osg::Image> image = renderFrame();

    EXPECT_EQ(compareWithReference(*image, referenceImage("game/tests/visuals/reference/visual_scene.png")),
              "");
    EXPECT_GT(SceneManager::instance().updateStatistics(), 500u);
    SceneManager::instance().getDefaultGroup()->removeChild(floor.get());
}

// The soccer tank with the ball in its claw beside the wrecks of a light
// and a heavy tank: the livery, the claw, the beam's collar on the barrel,
// and the burnt hulls with their turrets knocked askew.
TEST_F(VisualSceneRenderTest, TheSoccerTankAndTheWrecksLookAsBefore)
{
    osg::ref_ptr<osg::Geode> floor = makeFloor();
    SceneManager::instance().getDefaultGroup()->addChild(floor.get());

    clientTank(at(Vector(-2.5f, 0.95f, 1.0f), 0.5f), "dribbler");
    // The ball's radius of 1 m touches the claw's front 2.3 m ahead.
    Matrix ball = at(Vector(-2.5f, 0.0f, 1.0f), 0.5f);
    ball.setTranslation(ball.transformPoint(Vector(0.0f, 1.0f, -3.3f)));
    mirrorIntoClient(*serverObject("soccerball", "RigidBody", ball));
    mirrorIntoClient(*serverObject("hornet-d", "RigidBody", at(Vector(4.0f, 0.5f, 1.5f), -0.6f)));
    mirrorIntoClient(*serverObject("brummbaer-d", "RigidBody", at(Vector(2.0f, 0.6f, -5.0f), 2.2f)));

    lookFrom(Vector(0.0f, 7.0f, 11.0f), Vector(0.0f, 0.5f, -1.0f));
    renderFrame();
    osg::ref_ptr<osg::Image> image = renderFrame();

    EXPECT_EQ(compareWithReference(*image,
                                   referenceImage("game/tests/visuals/reference/soccer_tank_and_wrecks.png")),
              "");
    SceneManager::instance().getDefaultGroup()->removeChild(floor.get());
}

} // namespace
