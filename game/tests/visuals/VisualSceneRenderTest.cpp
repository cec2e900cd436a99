#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Program>
#include <osgText/Text>

#include "ImageCompare.h"
#include "GlobalParameters.h"
#include "TankScene.h"
#include "app/ClientServices.h"
#include "models/ControllableVisual.h"
#include "modes/GameLogicClientCommon.h"
#include "models/RigidBodyVisual.h"
#include "visuals/TankVisual.h"
#include "visuals/TankVisualEffects.h"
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
        // Only the label test draws names.
        ControllableVisual::renderPlayerNames() = false;
        installClientServices();
    }

    void TearDown() override
    {
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        ControllableVisual::renderPlayerNames() = true;
        TankMine::setVisibleMineOwner(udpeer::UNASSIGNED);
        TankScene::TearDown();
    }

    // The scene on the floor seen from the eye, against the reference image:
    // a first frame lets the update traversal place everything.
    static std::string lookAndCompare(const Vector& eye, const Vector& target, const std::string& reference)
    {
        osg::ref_ptr<osg::Geode> floor = makeFloor();
        SceneManager::instance().getDefaultGroup()->addChild(floor.get());
        lookFrom(eye, target);
        renderFrame();
        osg::ref_ptr<osg::Image> image = renderFrame();
        SceneManager::instance().getDefaultGroup()->removeChild(floor.get());
        return compareWithReference(*image, referenceImage("game/tests/visuals/reference/" + reference));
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

// A player's tank as the client game logic labels it: the player's name over
// the tank in the team's colour.
TEST_F(VisualSceneRenderTest, ATanksLabelNamesItsPlayerInTheTeamsColour)
{
    ControllableVisual::renderPlayerNames() = true;

    const Matrix pose = at(Vector(0.0f, 0.95f, 0.0f), 0.6f);
    Tank* tank = clientTank(pose, "hornet");
    ASSERT_TRUE(GlobalParameters::instance().loadParameters("data/config/teams.xml"));
    const Color team = *GlobalParameters::instance().get<Color>("team_tdm_b.color");
    ASSERT_TRUE(GameLogicClientCommon::services().label_controllable(tank, "Alice", &team));
    osgText::Text* label = TankVisualEffects::getVisual(*tank)->getLabelText();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText().createUTF8EncodedString(), "Alice");
    EXPECT_EQ(label->getColor(), osg::Vec4(team.r_, team.g_, team.b_, team.a_));

    // Seen from a few metres: just over the turret, in letters of the
    // largest height a label takes, far smaller than the tank.
    const osg::Vec3 place = label->getPosition();
    const Vector top = pose.transformPoint(Vector(place.x(), place.y(), place.z()));
    EXPECT_EQ(
        lookAndCompare(top + Vector(0.0f, 1.5f, 7.0f), top - Vector(0.0f, 1.0f, 0.0f), "tank_label.png"), "");
}

// The same tank carrying two sets of equipment, as two players chose them:
// the splash cannon's muzzle brake, the machine gun, the mine rack and the
// boost's pipes beside the heavy gun's sleeve, the laser, the missile pod and
// the shield's dome.
TEST_F(VisualSceneRenderTest, OneTankWithTwoSetsOfEquipmentSideBySide)
{
    const struct
    {
        float x;
        const char* sections[4];
    } tanks[] = {{-2.3f, {"primary_weapon0", "secondary_weapon0", "first_skill0", "second_skill2"}},
                 {2.3f, {"primary_weapon2", "secondary_weapon2", "first_skill2", "second_skill1"}}};
    const char* const slots[4] = {"primary_weapon", "secondary_weapon", "first_skill", "second_skill"};
    for (const auto& t : tanks)
    {
        Tank* tank = clientTank(at(Vector(t.x, 0.95f, 0.0f), 1.1f), "hornet");
        for (int slot = 0; slot < 4; ++slot)
            ASSERT_TRUE(
                GameLogicClientCommon::services().show_equipment(tank, slots[slot], t.sections[slot]));
    }

    EXPECT_EQ(lookAndCompare(Vector(0.0f, 5.0f, -7.5f), Vector(0.0f, 0.8f, 0.0f), "tank_equipment.png"), "");
}

// A flamethrower and a laser firing: the pilot flame at the nozzle and the
// laser's glowing lens, the groups the weapons' settings name.
TEST_F(VisualSceneRenderTest, AFlamethrowerAndALaserFiring)
{
    const struct
    {
        float x;
        const char* equipment;
        const char* weapon;
    } tanks[] = {{-2.3f, "secondary_weapon1", "flamethrower"}, {2.3f, "secondary_weapon2", "laser"}};
    TankVisualEffects effects;
    for (const auto& t : tanks)
    {
        Tank* tank = clientTank(at(Vector(t.x, 0.95f, 0.0f), 0.3f), "hornet");
        ASSERT_TRUE(GameLogicClientCommon::services().show_equipment(tank, "secondary_weapon", t.equipment));
        effects.setFiringEffects(
            *tank, *GlobalParameters::instance().get<std::string>(std::string(t.weapon) + ".effect_group"),
            true);
    }

    EXPECT_EQ(lookAndCompare(Vector(0.0f, 3.5f, -7.0f), Vector(0.0f, 1.0f, 0.0f), "flame_and_laser.png"), "");
}

} // namespace
