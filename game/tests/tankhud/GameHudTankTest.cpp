/*
 * Checks the tank HUD at two levels. The static helpers for hit sectors, clock text and score text
 * are called with plain values, while whole HUDs are built from their xml files on a fixture and
 * read back element by element. Data flows from the shared data_ (tracked player, tank, scores,
 * time left) through update() into bars, texts and colours, so a test fills data_ first, then
 * updates, then compares. The update needs the score of a tracked player, which is why tests of
 * fading or texts call addTrackedPlayer before it.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Projection>

#include "LogCapture.h"
#include "TankHudTestSupport.h"
#include "hud/GameHudTankSoccer.h"
#include "hud/GameHudTankVexa.h"
#include "hud/HudAlphaBar.h"
#include "hud/HudBar.h"
#include "hud/HudTextElement.h"
#include "hud/Minimap.h"
#include "scene/NodeMasks.h"
#include "rules/Team.h"
#include "rules/TeamScore.h"
#include "weapons/WeaponSystem.h"

namespace
{

constexpr float PI = static_cast<float>(M_PI);

// Sources around a tank at the origin, in the body's frame: which sector
// and which markers light for a turret yaw.
TEST(HitMarkerTest, SectorsOfFortyFiveDegreesLightOneOrTwoMarkers)
{
    struct Case
    {
        const char* what;
        Vector q; // tank position - source, in the body frame
        float yaw;
        int sector;
        // Compared element by element, so order counts: sector 7 must give {3, 0}, not {0, 3}.
        // Even sectors light the single marker sector / 2, odd ones the two markers on either
        // side.
        std::vector<unsigned> markers;
    };
    const float d = 10.0f;
    // With the turret at 0.3 rad, a source along it must give sector 0. A yaw applied with the
    // wrong sign would add up to 0.6 rad and land in sector 7.
    const float s = std::sin(0.3f), c = std::cos(0.3f);
    // Sectors are centred on their directions, so sector 0 ends at 22.5 degrees, or 0.3927 rad.
    // The last two cases bracket that edge: 0.39 rad is still sector 0, 0.40 rad is already sector
    // 1.
    const std::vector<Case> cases = {
        {"ahead of the turret", {0, 0, d}, 0.0f, 0, {0}},
        {"behind", {0, 0, -d}, 0.0f, 4, {2}},
        {"from +x", {-d, 0, 0}, 0.0f, 2, {1}},
        {"from -x", {d, 0, 0}, 0.0f, 6, {3}},
        {"45 degrees toward +x", {-d, 0, d}, 0.0f, 1, {0, 1}},
        {"45 degrees toward -x", {d, 0, d}, 0.0f, 7, {3, 0}},
        {"135 degrees", {-d, 0, -d}, 0.0f, 3, {1, 2}},
        {"along the turned turret", {s * d, 0, c * d}, 0.3f, 0, {0}},
        {"against the turned turret", {-s * d, 0, -c * d}, 0.3f, 4, {2}},
        {"just short of the next sector", {-std::tan(0.39f) * d, 0, d}, 0.0f, 0, {0}},
        {"just past it", {-std::tan(0.40f) * d, 0, d}, 0.0f, 1, {0, 1}},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(GameHudTank::computeHitSector(k.q, k.yaw), k.sector) << k.what;
        // A sector of -1 means no direction and must not reach the cast, which would turn it into
        // a huge unsigned value.
        if (k.sector >= 0)
        {
            EXPECT_EQ(GameHudTank::markersForSector(static_cast<unsigned>(k.sector)), k.markers) << k.what;
        }
    }
}

// A hit from the tank's own place has no direction; before, acos gave a
// NaN that was turned into a marker index.
TEST(HitMarkerTest, AHitWithoutDirectionLightsNothing)
{
    EXPECT_EQ(GameHudTank::computeHitSector(Vector(0, 0, 0), 0.0f), -1);
    EXPECT_EQ(GameHudTank::computeHitSector(Vector(0, 0, 0), 1.0f), -1);
    const float nan = std::nanf("");
    // NaN compares unequal to zero, so a test for a zero-length offset alone would let it through.
    EXPECT_EQ(GameHudTank::computeHitSector(Vector(nan, 0, 1), 0.0f), -1);
    // Tiny but real offsets still have a side.
    EXPECT_EQ(GameHudTank::computeHitSector(Vector(0, 0, 1e-20f), 0.0f), 0);
}

TEST(TankHudTextTest, RemainingTimeAsMinutesAndSeconds)
{
    // Seconds are cut, not rounded: 249.5 is 4 minutes and 9.5 seconds and shows 4:09, and 59.99
    // stays at 0:59. Minutes are padded with spaces to three places, so the text keeps six
    // characters up to 999 minutes. Negative, NaN and infinite times all show zero.
    const std::vector<std::pair<float, std::string>> cases = {
        {249.5f, "  4:09"}, {600.0f, " 10:00"}, {59.99f, "  0:59"},        {6000.0f, "100:00"},
        {0.0f, "  0:00"},   {-3.0f, "  0:00"},  {std::nanf(""), "  0:00"}, {INFINITY, "  0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(GameHudTank::formatTime(seconds), text) << seconds;
}

TEST(TankHudTextTest, SoccerScoreKeepsItsWidthBelowTen)
{
    // A second score below ten is followed by two spaces; the first score gets no padding, as 10:9
    // shows.
    EXPECT_EQ(GameHudTankSoccer::formatScore(3, 7), "3:7  ");
    EXPECT_EQ(GameHudTankSoccer::formatScore(3, 12), "3:12");
    EXPECT_EQ(GameHudTankSoccer::formatScore(10, 9), "10:9  ");
}

// Adds upgrade prices to the HUD fixture. Only weapon1 and armor1 are priced here, and the bar
// test relies on speed having no price.
class GameHudTankTest : public TankHudFixture
{
protected:
    void SetUp() override
    {
        TankHudFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so the derived one has to stop
        // by itself.
        if (IsSkipped())
            return;
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("upgrade.cost.weapon1", 10);
        p.set<unsigned>("upgrade.cost.armor1", 20);
    }

    // Reads the first entry of the colour array. Without a filled Vec4Array the result is all
    // zeros, which also reads as alpha 0.
    static osg::Vec4 colourOf(const osg::Geometry& g)
    {
        const auto* c = dynamic_cast<const osg::Vec4Array*>(g.getColorArray());
        return c && !c->empty() ? (*c)[0] : osg::Vec4();
    }

    // Key of the tracked player; the score lookup must use the same address as addTrackedPlayer.
    const udpeer::SystemAddress me_{0x7F000001, 1234};
};

TEST_F(GameHudTankTest, BuildsItsTreeBelowTheHudRootHiddenUntilShown)
{
    // Held by pointer because the test destroys the HUD midway and then looks at what is left in
    // the scene.
    auto hud = std::make_unique<GameHudTankVexa>(nullptr, data_, "hud_tank.xml");
    osg::Group* group = hud->getGroup();
    EXPECT_EQ(group->getName(), "Hud root group");
    EXPECT_EQ(group->getChild(0)->getName(), "Hud root geode");
    // Asserted rather than expected, since getParent(0) below is only valid if a parent exists.
    ASSERT_EQ(group->getNumParents(), 1u);
    EXPECT_EQ(group->getParent(0)->getName(), "HUD root");
    unsigned markers = 0;
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        markers += group->getChild(i)->getName() == "HUD marker pos";
    EXPECT_EQ(markers, 4u);
    hud->setVisible(false);
    EXPECT_EQ(group->getNodeMask(), NODE_MASK_INVISIBLE);
    // The minimap has a root of its own, so hiding the HUD group alone would leave it on screen.
    EXPECT_EQ(hud->getMinimap()->getRoot()->getNodeMask(), NODE_MASK_INVISIBLE);
    hud->setVisible(true);
    EXPECT_EQ(group->getNodeMask(), NODE_MASK_VISIBLE);

    // Fetched while the HUD lives: the way to the root leads through group, which must not be used
    // after the reset.
    osg::Group* hud_root = group->getParent(0);
    const unsigned children = hud_root->getNumChildren();
    hud.reset();
    EXPECT_EQ(hud_root->getNumChildren(), children - 2) << "the HUD and its minimap left, nothing else";
}

TEST_F(GameHudTankTest, HitMarkersLightTowardTheSourceAndFadeInHalfASecond)
{
    addTrackedPlayer(me_);
    GameHudTankVexa hud(nullptr, data_, "hud_tank.xml");
    // Body unturned, turret straight: sources ahead, right, behind, left.
    const std::vector<std::pair<Vector, unsigned>> sources = {
        {{0, 0, -10}, 0}, {{10, 0, 0}, 1}, {{0, 0, 10}, 2}, {{-10, 0, 0}, 3}};
    for (const auto& [offset, marker] : sources)
    {
        // Markers stay lit until an update fades them, so the one lit in the previous round has to
        // be cleared.
        for (unsigned i = 0; i < 4; ++i)
            hud.setHitMarkerAlpha(i, 0.0f);
        // Source and tank share the shift (5, 0, 5), so only their difference may count. For the
        // offset (10, 0, 0) the tank minus source is (-10, 0, 0), which is sector 2 and thus
        // marker 1.
        hud.showHitMarkers(Vector(5, 0, 5) + offset, Vector(5, 0, 5), Matrix(), 0.0f);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(hud.getHitMarkerAlpha(i), i == marker ? 1.0f : 0.0f) << "marker " << i;
    }
    // The body turned half round: the same world source is now behind.
    for (unsigned i = 0; i < 4; ++i)
        hud.setHitMarkerAlpha(i, 0.0f);
    // Tank minus source is (0, 0, 10) in the world; half a turn of the body makes it (0, 0, -10),
    // which is sector 4 and marker 2.
    hud.showHitMarkers(Vector(0, 0, -10), Vector(0, 0, 0), pose(0, 0, PI), 0.0f);
    EXPECT_FLOAT_EQ(hud.getHitMarkerAlpha(2), 1.0f);
    // From the tank's own place nothing lights.
    hud.setHitMarkerAlpha(2, 0.0f);
    hud.showHitMarkers(Vector(1, 2, 3), Vector(1, 2, 3), Matrix(), 0.0f);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(hud.getHitMarkerAlpha(i), 0.0f);

    // Alpha drops by 2 per second: five steps of 0.05 s take 0.5, ten take 1. The eleventh step
    // would reach -0.1 and shows that the value stops at zero.
    hud.setHitMarkerAlpha(1, 1.0f);
    for (int i = 0; i < 5; ++i)
        hud.update(0.05f);
    EXPECT_NEAR(hud.getHitMarkerAlpha(1), 0.5f, 1e-5f);
    for (int i = 0; i < 5; ++i)
        hud.update(0.05f);
    EXPECT_NEAR(hud.getHitMarkerAlpha(1), 0.0f, 1e-5f);
    hud.update(0.05f);
    EXPECT_FLOAT_EQ(hud.getHitMarkerAlpha(1), 0.0f);
}

TEST_F(GameHudTankTest, WithoutATrackedPlayerScoreTheUpdateDoesNothing)
{
    GameHudTankVexa hud(nullptr, data_, "hud_tank.xml");
    hud.setHitMarkerAlpha(0, 1.0f);
    // A full second would fade the marker completely if the update ran, so an alpha still at 1
    // proves the early exit.
    hud.update(1.0f);
    EXPECT_FLOAT_EQ(hud.getHitMarkerAlpha(0), 1.0f);
    EXPECT_EQ(hud.getTimeText()->getText().createUTF8EncodedString(), "");
}

TEST_F(GameHudTankTest, BarsAndTextsFollowTheTrackedTank)
{
    Player& player = addTrackedPlayer(me_);
    Tank* tank = makeTank(pose(0, 0));
    player.setControllable(tank);
    tank->setMaxHitpoints(200);
    tank->setHitpoints(50, false);
    Tank::WeaponSlots weapons = tank->getWeaponSystems();
    // Each slot gets a different heat, so a bar reading the wrong slot shows up.
    weapons[0]->setHeat(0.2f);
    weapons[2]->setHeat(0.6f);
    weapons[3]->setHeat(0.25f);
    PlayerScore* score = data_.score_->getPlayerScore(me_);
    score->setKills(7);
    score->setUpgradePoints(5);
    data_.score_->setTimeLeft(249.5f);

    GameHudTankVexa hud(nullptr, data_, "hud_tank.xml");
    // Zero elapsed time refreshes the values without advancing any fade.
    hud.update(0.0f);
    EXPECT_FLOAT_EQ(hud.getHealthBar()->getValue(), 0.25f);
    // The reload bar shows readiness, 1 - 0.2 = 0.8, while the skill bars of this HUD show the
    // heat itself.
    EXPECT_FLOAT_EQ(hud.getReloadBar()->getValue(), 0.8f);
    EXPECT_FLOAT_EQ(hud.getSkill1Bar()->getValue(), 0.6f);
    EXPECT_FLOAT_EQ(hud.getSkill2Bar()->getValue(), 0.25f);
    EXPECT_EQ(hud.getScoreText()->getText().createUTF8EncodedString(), "7");
    EXPECT_EQ(hud.getHealthText()->getText().createUTF8EncodedString(), "50");
    EXPECT_EQ(hud.getTimeText()->getText().createUTF8EncodedString(), "  4:09");

    // Upgrades: 5 of 10 points for weapons; armor costs 20; speed has no level.
    EXPECT_FLOAT_EQ(hud.getUpgradeBar(0)->getValue(), 0.5f);
    // The light is switched by attaching it to the scene: no parent means off, one parent means
    // on.
    EXPECT_EQ(hud.getUpgradeLight(0)->getNumParents(), 0u);
    EXPECT_FLOAT_EQ(hud.getUpgradeBar(1)->getValue(), 0.25f);
    // An upgrade without a price is counted as costing 0xFFFF points, so its bar stays almost
    // empty and its light off.
    EXPECT_NEAR(hud.getUpgradeBar(2)->getValue(), 5.0f / 0xFFFF, 1e-7f);
    EXPECT_EQ(colourOf(*hud.getUpgradeBar(0)), osg::Vec4(1, 1, 1, 0.5f)) << "whitened by the update";
    score->setUpgradePoints(10);
    hud.update(0.0f);
    EXPECT_FLOAT_EQ(hud.getUpgradeBar(0)->getValue(), 1.0f);
    EXPECT_EQ(hud.getUpgradeLight(0)->getNumParents(), 1u);
    EXPECT_EQ(hud.getUpgradeLight(2)->getNumParents(), 0u);
    // Points can fall again when spent, and the light must then be detached, not just left from
    // the earlier update.
    score->setUpgradePoints(3);
    hud.update(0.0f);
    EXPECT_EQ(hud.getUpgradeLight(0)->getNumParents(), 0u);

    // The soccer HUD shows the skill's readiness instead of its heat.
    GameHudTankSoccer soccer(nullptr, data_, "hud_tank_soccer.xml");
    soccer.update(0.0f);
    // Same slot and heat as above, shown as 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(soccer.getSkill2Bar()->getValue(), 0.75f);
    EXPECT_FLOAT_EQ(soccer.getReloadBar()->getValue(), 0.8f);
    EXPECT_FLOAT_EQ(soccer.getHealthBar()->getValue(), 0.25f);
    // Leaves the player without a pointer to the tank before the fixture is torn down.
    player.setControllable(nullptr);
}

TEST_F(GameHudTankTest, HitFeedbackFlashesAndFades)
{
    addTrackedPlayer(me_);
    GameHudTankVexa hud(nullptr, data_, "hud_tank.xml");
    EXPECT_FLOAT_EQ(colourOf(*hud.getHitFeedback()).a(), 0.0f);
    hud.showHitFeedback();
    EXPECT_FLOAT_EQ(colourOf(*hud.getHitFeedback()).a(), 1.0f);
    // Fades at 2 per second like the hit markers, so 0.25 s leaves half. The following full second
    // would overshoot to -1.5 and must end at 0.
    hud.update(0.25f);
    EXPECT_NEAR(colourOf(*hud.getHitFeedback()).a(), 0.5f, 1e-6f);
    hud.update(1.0f);
    EXPECT_FLOAT_EQ(colourOf(*hud.getHitFeedback()).a(), 0.0f);
}

TEST_F(GameHudTankTest, AttitudeDisplayShowsTheNamedTankOnly)
{
    LogCapture log;
    GameHudTankVexa hud(nullptr, data_, "hud_tank.xml");
    // Counts the children of both transforms. The body transform is itself one of them, so a
    // loaded tank gives 1 + turret + body = 3.
    auto images = [&] {
        return hud.getTankOrientation()->getNumChildren() + hud.getBodyTransform()->getNumChildren();
    };
    // Empty: the two transforms only (the body transform is the orientation's child).
    EXPECT_EQ(images(), 1u);
    hud.setTankName("hornet");
    EXPECT_EQ(images(), 3u);
    // Child 0 is the body transform, so the turret comes after the body among the children.
    EXPECT_EQ(hud.getTankOrientation()->getChild(1)->getName(), "Turret");
    EXPECT_EQ(hud.getBodyTransform()->getChild(0)->getName(), "Body");
    // Scaled to the display's 76 pixels and moved to the lower-left corner
    // of its square, on which the images are centred: 150 pixels left of the
    // screen centre, 54 up.
    const osg::Matrix m = hud.getTankOrientation()->getMatrix();
    // Lengths are divided by 768 pixels, and x is measured from 0.5, the screen centre. OSG keeps
    // the translation in row 3 of the matrix.
    EXPECT_NEAR(m(0, 0), 76.0 / 768.0, 1e-6);
    EXPECT_NEAR(m(3, 0), 0.5 - 150.0 / 768.0, 1e-6);
    EXPECT_NEAR(m(3, 1), 54.0 / 768.0, 1e-6);
    hud.setTankName("");
    EXPECT_EQ(images(), 1u);
    // A name that is not a plain file name is refused with a log message, not an assertion, and
    // adds no images.
    hud.setTankName("../../etc");
    EXPECT_EQ(images(), 1u);
    EXPECT_TRUE(log.contains("not a plain file name")) << log.text();
    EXPECT_FALSE(log.contains("Assertion")) << log.text();
}

TEST_F(GameHudTankTest, CrosshairIsReplacedWithTheEquipment)
{
    GameHudTankVexa hud(nullptr, data_, "hud_tank.xml");
    // Counted before the first crosshair is set; two calls must add one drawable in total, because
    // the second replaces the first.
    const unsigned before = hud.getGeode()->getNumDrawables();
    hud.setCrosshair("crosshair_primary_weapon0");
    hud.setCrosshair("crosshair_primary_weapon2");
    EXPECT_EQ(hud.getGeode()->getNumDrawables(), before + 1);
    EXPECT_EQ(hud.getCrosshair()->getElementName(), "crosshair_primary_weapon2");
    EXPECT_TRUE(hud.getCrosshair()->hasTexture());
}

TEST_F(GameHudTankTest, SoccerScoreShowsBothTeams)
{
    addTrackedPlayer(me_);
    Team blue;
    Team red;
    blue.setId(0);
    red.setId(1);
    data_.score_->addTeam(&blue);
    data_.score_->addTeam(&red);
    // Team 0 is the left number of the score and team 1 the right one.
    data_.score_->getTeamScore(0)->setScore(3);
    data_.score_->getTeamScore(1)->setScore(7);
    data_.score_->setTimeLeft(59.99f);
    GameHudTankSoccer hud(nullptr, data_, "hud_tank_soccer.xml");
    hud.update(0.1f);
    EXPECT_EQ(hud.getScoreText()->getText().createUTF8EncodedString(), "3:7  ");
    EXPECT_EQ(hud.getTimeText()->getText().createUTF8EncodedString(), "  0:59");
}

TEST_F(GameHudTankTest, MissingHudFileFailsTheConstruction)
{
    // The type of the exception is left open; only a constructor that returns normally fails the
    // test.
    EXPECT_ANY_THROW(GameHudTankVexa(nullptr, data_, "no_such_hud.xml"));
}

} // namespace
