// The beacon's visual on the shipped beacon models, in the scene of the
// rendering tests (under Xvfb): driven frame by frame at fixed simulation
// times, its phase groups, bobbing, spin, health bar and heal group.

#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>

#include "GlobalParameters.h"
#include "VisualTestScene.h"
#include "beaconstrike/Beacon.h"
#include "visuals/BeaconVisual.h"
#include "hud/HudBar.h"
#include "scene/NodeMasks.h"
#include "scene/OsgNodeWrapper.h"
#include "models/OvmOsgVisitor.h"
#include "scene/SceneManager.h"
#include "scene/SceneGraphUtils.h"
#include "physics/OdeRigidBody.h"

namespace
{

class BeaconVisualTest : public VisualTestScene
{
protected:
    void SetUp() override
    {
        // The GL driver draws on this thread: driver threads still ending
        // while the leak checker stops the process at exit may have crashed its
        // tracer (seen rarely; not reproduced since). Read when the first
        // context is made.
        setenv("LP_NUM_THREADS", "0", 0);
        VisualTestScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        GlobalParameters& p = GlobalParameters::instance();
        // The beacon's settings from the server's file, the bar's look from
        // the HUD's.
        ASSERT_TRUE(p.loadParameters("config_server.xml"));
        ASSERT_TRUE(p.loadParameters("data/config/hud.xml"));
    }

    Beacon* clientBeacon(const std::string& model, std::uint8_t team, const Vector& at)
    {
        auto* beacon = mirrorIntoClient<Beacon>(*serverObject(model, "Beacon", this->at(at)));
        beacon->setTeamId(team);
        return beacon;
    }
    static BeaconVisual* visualOf(Beacon& beacon)
    {
        return dynamic_cast<BeaconVisual*>(static_cast<GameObjectVisual*>(beacon.getUserData()));
    }
    // One update traversal of the model at the simulation time.
    static void frame(BeaconVisual& visual, double time)
    {
        osg::ref_ptr<osg::NodeVisitor> visitor = new osg::NodeVisitor(osg::NodeVisitor::UPDATE_VISITOR);
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setSimulationTime(time);
        visitor->setFrameStamp(stamp.get());
        visual(visual.getModelNode(), visitor.get());
    }
    // Which of the three phase parts the model shows.
    static std::string phase(BeaconVisual& visual)
    {
        std::string shown;
        for (const char* part : {"halo_deployed", "halo_hovering", "cap_not_deployed"})
            for (osg::Node* node : SceneGraphUtils::findNodesByName(part, visual.getModelNode()))
                if (node->getNodeMask() != 0 && node->getNodeMask() != NODE_MASK_INVISIBLE)
                    shown += std::string(shown.empty() ? "" : ",") + part;
        return shown;
    }
};

TEST_F(BeaconVisualTest, PhaseGroupsFollowTheBeaconsState)
{
    Beacon* beacon = clientBeacon("beacon_attacker", TEAM_ATTACKER, Vector(10, 1, 10));
    BeaconVisual* visual = visualOf(*beacon);
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(visual->getType(), "BeaconVisual");
    ASSERT_NE(visual->getRotateTransform(), nullptr);
    EXPECT_EQ(visual->getRotateTransform()->getName(), "rotate-LocalTransform");
    // Dispensed and inside its radius still counts as not deployed.
    EXPECT_EQ(beacon->getState(), BS_DISPENSED);
    EXPECT_EQ(phase(*visual), "cap_not_deployed");
    beacon->setInsideRadius(false);
    EXPECT_EQ(phase(*visual), "cap_not_deployed");
    beacon->setInsideRadius(true);
    // Rising fires none of the four events; the groups follow at the next.
    beacon->startRising();
    EXPECT_EQ(phase(*visual), "cap_not_deployed");
    beacon->fireEvent(BE_HOVERING_CHANGED);
    EXPECT_EQ(phase(*visual), "halo_hovering");
    beacon->setDeployed(true);
    EXPECT_EQ(phase(*visual), "halo_deployed");
    // Picked up inside the territory it counts as hovering; outside, not
    // deployed.
    beacon->setState(true);
    beacon->setInsideRadius(true);
    EXPECT_EQ(phase(*visual), "halo_hovering");
    beacon->setInsideRadius(false);
    EXPECT_EQ(phase(*visual), "cap_not_deployed");
}

TEST_F(BeaconVisualTest, AtFixedFrameStampsTheAttackersBeaconBobsAndSpinsAndShowsItsHealth)
{
    Beacon* beacon = clientBeacon("beacon_attacker", TEAM_ATTACKER, Vector(10, 1, 10));
    Beacon* defender = clientBeacon("beacon_defender", TEAM_DEFENDER, Vector(30, 1, 10));
    BeaconVisual* visual = visualOf(*beacon);
    BeaconVisual* still = visualOf(*defender);
    ASSERT_TRUE(visual && still);
    beacon->setDeployed(true);
    defender->setDeployed(true);
    const float base_y = beacon->getTarget()->getPosition().y_;

    for (double t : {0.0, 0.25, 1.0, 2.5})
    {
        SCOPED_TRACE(t);
        frame(*visual, t);
        frame(*still, t);
        EXPECT_NEAR(visual->getOsgWrapper()->getPosition().y_, base_y + 0.05f * std::sin(2.0f * float(t)),
                    1e-5f);
        EXPECT_NEAR(still->getOsgWrapper()->getPosition().y_, defender->getTarget()->getPosition().y_, 1e-5f);
        // The crown turns by -2 rad per second about the vertical.
        const osg::Matrixd expected = osg::Matrixd::rotate(-2.0 * t, osg::Vec3d(0, 1, 0));
        const osg::Matrixd& spun = visual->getRotateTransform()->getMatrix();
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(spun(i, j), expected(i, j), 1e-5);
        // Full health: no bar.
        EXPECT_EQ(visual->getHealthBarGeode()->getNodeMask(), NODE_MASK_INVISIBLE);
    }

    // Damaged: the bar shows the remaining share; carried: hidden again.
    beacon->setHitpoints(int(beacon->getMaxHitpoints() / 4), false);
    frame(*visual, 3.0);
    EXPECT_EQ(visual->getHealthBarGeode()->getNodeMask(), NODE_MASK_VISIBLE);
    EXPECT_FLOAT_EQ(visual->getHealthBar()->getValue(), 0.25f);
    beacon->setState(true);
    frame(*visual, 3.1);
    EXPECT_EQ(visual->getHealthBarGeode()->getNodeMask(), NODE_MASK_INVISIBLE);
    // Lying free it does not bob.
    beacon->setState(false);
    frame(*visual, 0.25);
    EXPECT_NEAR(visual->getOsgWrapper()->getPosition().y_, beacon->getTarget()->getPosition().y_, 1e-5f);
}

TEST_F(BeaconVisualTest, ABeaconWithoutHitpointsToLoseShowsAnEmptyBar)
{
    Beacon* beacon = clientBeacon("beacon_attacker", TEAM_ATTACKER, Vector(10, 1, 10));
    BeaconVisual* visual = visualOf(*beacon);
    ASSERT_NE(visual, nullptr);
    beacon->setHitpoints(0, false);
    beacon->setMaxHitpoints(0);
    frame(*visual, 1.0);
    EXPECT_EQ(visual->getHealthBar()->getValue(), 0.0f);
}

TEST_F(BeaconVisualTest, TheExplosionStartsWhereTheModelStandsEvenAsTheBeaconGoes)
{
    Beacon* beacon = clientBeacon("beacon_attacker", TEAM_ATTACKER, Vector(10, 1, 10));
    BeaconVisual* visual = visualOf(*beacon);
    ASSERT_NE(visual, nullptr);
    frame(*visual, 0.0);
    const Vector where = visual->getOsgWrapper()->getPosition();
    std::vector<std::pair<std::string, Vector>> spawned;
    const OvmOsgVisitor::EffectFactory saved = OvmOsgVisitor::getEffectFactory();
    OvmOsgVisitor::setEffectFactory(
        [&](const std::string& name, const Vector& position, const Vector&, bool, osg::Group* parent) {
            EXPECT_EQ(parent, SceneManager::instance().getRootNode());
            spawned.emplace_back(name, position);
            return std::pair<osg::ref_ptr<osg::Node>, osg::ref_ptr<osg::Node>>();
        });
    // The server reports the explosion and removes the beacon in one go.
    osg::ref_ptr<BeaconVisual> keep = visual;
    visual->explode();
    beacon->scheduleForDeletion();
    OvmOsgVisitor::setEffectFactory(saved);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].first, "beacon_explosion");
    EXPECT_EQ(spawned[0].second, where);
}

TEST_F(BeaconVisualTest, TheHealGroupShowsWhileTheBeaconHeals)
{
    Beacon* beacon = clientBeacon("beacon_defender", TEAM_DEFENDER, Vector(10, 1, 10));
    BeaconVisual* visual = visualOf(*beacon);
    ASSERT_NE(visual, nullptr);
    auto band_shown = [&] {
        for (osg::Node* node : SceneGraphUtils::findNodesByName("heal_band", visual->getModelNode()))
            return node->getNodeMask() != 0 && node->getNodeMask() != NODE_MASK_INVISIBLE;
        return false;
    };
    frame(*visual, 0.0);
    EXPECT_FALSE(beacon->isHealing());
    EXPECT_FALSE(band_shown());
    // Healing shows from a heal value of one whole hitpoint per step.
    beacon->setHitpoints(int(beacon->getMaxHitpoints() / 2), false);
    beacon->setHealParameters(5.0f, 0.0f);
    beacon->startHealing();
    ASSERT_TRUE(beacon->isHealing());
    frame(*visual, 0.1);
    EXPECT_TRUE(band_shown());
    beacon->setHealParameters(0.0f, 0.0f);
    beacon->stopHealing();
    frame(*visual, 0.2);
    EXPECT_FALSE(band_shown());
}

} // namespace
