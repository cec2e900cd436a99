#include <memory>
#include <string>

#include <osg/Group>
#include <gtest/gtest.h>
#include <osg/Projection>

#include "LogCapture.h"
#include "TankHudTestSupport.h"
#include "app/ClientServices.h"
#include "hud/GameHudTankSoccer.h"
#include "hud/GameHudTankVexa.h"
#include "modes/GameLogicClientCommon.h"
#include "hud/HudTextureElement.h"
#include "hud/Minimap.h"
#include "hud/ModeTankHud.h"
#include "scene/NodeMasks.h"
#include "weapons/TankMine.h"

namespace
{

// The services the client program installs for its game modes, over the HUD
// test scene; the modes' own use of them is shown by the match tests.
class ClientServicesTest : public TankHudFixture
{
protected:
    void SetUp() override
    {
        TankHudFixture::SetUp();
        if (IsSkipped())
            return;
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("hud.minimap.map_extents", 200.0f);
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        installClientServices();
    }

    void TearDown() override
    {
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        TankMine::setVisibleMineOwner(udpeer::UNASSIGNED);
        TankHudFixture::TearDown();
    }

    static std::unique_ptr<TankHud> createHud(const std::string& file)
    {
        return GameLogicClientCommon::services().create_hud(nullptr, file);
    }
};

TEST_F(ClientServicesTest, EachHudFileGetsItsTankHudAndABrokenOneNone)
{
    std::unique_ptr<TankHud> hud = createHud("hud_tank.xml");
    auto* mode_hud = dynamic_cast<ModeTankHud*>(hud.get());
    ASSERT_NE(mode_hud, nullptr);
    EXPECT_NE(dynamic_cast<GameHudTankVexa*>(&mode_hud->getHud()), nullptr);
    hud.reset();

    hud = createHud("hud_tank_soccer.xml");
    mode_hud = dynamic_cast<ModeTankHud*>(hud.get());
    ASSERT_NE(mode_hud, nullptr);
    EXPECT_NE(dynamic_cast<GameHudTankSoccer*>(&mode_hud->getHud()), nullptr);
    hud.reset();

    // A description that cannot be read costs the overlay, not the level.
    LogCapture log;
    EXPECT_EQ(createHud("no_such_hud.xml"), nullptr);
    EXPECT_TRUE(log.contains("No tank HUD from no_such_hud.xml")) << log.text();
}

TEST_F(ClientServicesTest, TheModesCallsReachTheHudAndItsMinimap)
{
    std::unique_ptr<TankHud> hud = createHud("hud_tank.xml");
    ASSERT_NE(hud, nullptr);
    GameHudTank& inner = static_cast<ModeTankHud&>(*hud).getHud();
    Minimap& minimap = *inner.getMinimap();

    hud->setVisible(true);
    EXPECT_EQ(inner.getGroup()->getNodeMask(), NODE_MASK_VISIBLE);
    EXPECT_EQ(minimap.getRoot()->getNodeMask(), NODE_MASK_VISIBLE);
    hud->setVisible(false);
    EXPECT_EQ(inner.getGroup()->getNodeMask(), NODE_MASK_INVISIBLE);

    hud->setCrosshair("crosshair_primary_weapon1");
    ASSERT_NE(inner.getCrosshair(), nullptr);
    // Equipment this client's HUD has no crosshair for keeps the last one.
    {
        LogCapture log;
        hud->setCrosshair("crosshair_primary_weapon9");
        EXPECT_TRUE(log.contains("No crosshair crosshair_primary_weapon9")) << log.text();
    }
    EXPECT_EQ(inner.getCrosshair()->getElementName(), "crosshair_primary_weapon1");

    hud->setMapTexture("data/levels/none/minimap.dds", 514.0f);
    EXPECT_EQ(minimap.getMapSize(), 514.0f);
    EXPECT_EQ(minimap.getMapCentre().x_, 257.0f);

    Tank* tank = makeTank(pose(10, 10));
    EXPECT_FALSE(hud->hasIcon(tank));
    hud->addIcon(tank, "tank_hornet.dds");
    EXPECT_TRUE(hud->hasIcon(tank));
    hud->flashIcon(tank, 1.0f);
    hud->addFixedIcon("north.dds", pose(0, 100));
    hud->removeIcon(tank);
    EXPECT_FALSE(hud->hasIcon(tank));
    hud->removeIcon(tank);
    hud->addIcon(tank, "tank_hornet.dds");
    // Beaconstrike's territory outline and its flashing beacons.
    osg::ref_ptr<osg::Group> outline = new osg::Group;
    hud->addBackgroundNode(outline.get());
    ASSERT_EQ(outline->getNumParents(), 1u);
    EXPECT_EQ(outline->getParent(0)->getParent(0), minimap.getBackgroundGroup());
    hud->setIconFlashing(tank, true);
    hud->setIconFlashing(tank, false);
    hud->clearMinimap();
    EXPECT_EQ(outline->getNumParents(), 0u);
    EXPECT_FALSE(hud->hasIcon(tank));
    EXPECT_EQ(minimap.getIconGroup()->getNumChildren(), 0u);
    // A body the server's commands name (a team message's sender, a beacon
    // whose health changed) need not be on the minimap: it has nothing to
    // flash, and its flashing is no error to log for every command.
    {
        LogCapture log;
        hud->flashIcon(tank, 1.0f);
        hud->setIconFlashing(tank, true);
        EXPECT_TRUE(log.text().empty()) << log.text();
        EXPECT_FALSE(hud->hasIcon(tank));
    }
    // The level image stays for the next icons.
    EXPECT_EQ(minimap.getMapSize(), 514.0f);

    // Without a game logic behind the puppet master there is no score to
    // show: the frame's update leaves everything as it is.
    inner.update(0.1f);
}

TEST_F(ClientServicesTest, MineFiltersAndBodiesWithoutVisuals)
{
    GameLogicClientCommon::Services& s = GameLogicClientCommon::services();
    const udpeer::SystemAddress me(0x7F000001, 4000);
    s.set_mine_owner(me);
    EXPECT_EQ(TankMine::getVisibleMineOwner(), me);
    EXPECT_EQ(TankMine::getVisibleMineTeam(), 255);
    s.set_mine_team(1);
    EXPECT_EQ(TankMine::getVisibleMineTeam(), 1);
    EXPECT_EQ(TankMine::getVisibleMineOwner(), udpeer::UNASSIGNED);

    // A body drawn by nothing (a test body, or one whose visual is not made
    // yet) has no visual transform and counts each contact as its first.
    Tank* tank = makeTank(pose(3, 4));
    Matrix m;
    EXPECT_FALSE(s.visual_world_transform(tank, Vector(0, 0, 0), m));
    EXPECT_FALSE(s.visual_world_transform(nullptr, Vector(0, 0, 0), m));
    EXPECT_TRUE(s.hide_projectile(tank));
    EXPECT_TRUE(s.hide_projectile(tank));
    s.set_internal_view(tank, true);
    s.set_internal_view(nullptr, true);
    // The effects and the match summary are other parts' to install.
    EXPECT_FALSE(s.create_effect);
    EXPECT_FALSE(s.create_match_summary);
}

} // namespace
