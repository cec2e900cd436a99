/*
 * Places beacons on a generated level and checks which of them a BeaconBoundaryServer links,
 * counts as inside their team's territory and reports as connections. A test adds beacons in a
 * chosen state, calls update() to work out links and territory, then reads the results from the
 * beacons and the server. The fixture owns the beacons while the server works with plain pointers
 * to them, so a beacon has to leave the server before it is destroyed. Positions are in metres,
 * with y as the height.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "BeaconstrikeTestSupport.h"
#include "physics/OdeCollisionSpace.h"

using namespace beaconstrike_test;

namespace
{

// The flat test level, with a wall of terrain 20 m high across x = 64 m for
// z from 80 m on.
class BeaconBoundaryTest : public BeaconstrikeFixture
{
protected:
    void SetUp() override
    {
        BeaconstrikeFixture::SetUp();
        // 65 by 65 samples, 2 m apart, stored row by row with z as the row. Row 40 therefore lies
        // at z = 80 m, and columns 31 to 33 lie at x = 62, 64 and 66 m.
        std::vector<float> heights(65 * 65, 0.0f);
        for (unsigned z = 40; z < 65; ++z)
            for (unsigned x = 31; x <= 33; ++x)
                heights[z * 65 + x] = 20.0f;
        // The level is written first, then the walled height map is saved into its directory, and
        // load() runs last so that it finds both.
        writeLevel("walled", rules_test::startPos(10, 10));
        terrain::TerrainData terrain;
        terrain.setHeights(65, 65, 2.0f, heights);
        terrain.save("data/levels/walled/terrain.hm");
        load("RecordingDeathmatch", "walled");
        boundary_ =
            std::make_unique<BeaconBoundaryServer>(pm_->getGameState()->getSimulator()->getStaticSpace());
    }
    void TearDown() override
    {
        // The server goes first because it holds pointers to the beacons, and the beacons go
        // before the base fixture takes down the game they were made in.
        boundary_.reset();
        beacons_.clear();
        BeaconstrikeFixture::TearDown();
    }

    enum Kind
    {
        FIXED,
        DEPLOYED,
        DROPPED
    };
    // Puts the new beacon in the wanted state before the server gets it. beacons_ stays the owner,
    // and the returned pointer survives later calls because a growing vector moves the unique_ptr,
    // not the beacon. The id is the vector's new size, so ids run from 1 and start over after
    // beacons_.clear().
    Beacon* add(const Vector& at, Kind kind, std::uint8_t team = TEAM_ATTACKER)
    {
        beacons_.push_back(makeBeacon(at, team));
        Beacon* beacon = beacons_.back().get();
        beacon->setId(std::uint16_t(beacons_.size()));
        if (kind == FIXED)
            beacon->makeFixed();
        else if (kind == DEPLOYED)
            beacon->setDeployed(true);
        else
            beacon->setState(false);
        boundary_->addBeacon(beacon);
        return beacon;
    }
    // Looks only from a's neighbours to b, so a test of a mutual link has to ask both ways round.
    static bool linked(const Beacon* a, const Beacon* b)
    {
        for (const Beacon* n : a->getNeighbours())
            if (n == b)
                return true;
        return false;
    }

    std::vector<std::unique_ptr<Beacon>> beacons_;
    std::unique_ptr<BeaconBoundaryServer> boundary_;
};

TEST_F(BeaconBoundaryTest, BeaconsTouchWithinTheTerritoryRadiusPlusTheBodyRadiusWhateverTheirHeights)
{
    const float reach = RADIUS + BODY_RADIUS;
    struct Case
    {
        float distance;
        float height;
        bool touch;
    };
    // Pairs 5 cm inside and 5 cm outside the reach, at several heights. The beacon 25 m up must
    // still touch, so only the distance along the ground may count.
    const std::vector<Case> cases = {{reach - 0.05f, 1.0f, true},  {reach + 0.05f, 1.0f, false},
                                     {reach - 0.05f, 25.0f, true}, {reach + 0.05f, 25.0f, false},
                                     {reach - 0.05f, 8.0f, true},  {5.0f, 1.0f, true}};
    for (const Case& c : cases)
    {
        Beacon* fixed = add(Vector(20, 1, 20), FIXED);
        // The factors 0.6 and 0.8 keep the ground distance exact, since 0.36 + 0.64 = 1. For 5 m
        // the beacon stands 3 m along x and 4 m along z from the fixed one.
        Beacon* deployed = add(Vector(20 + c.distance * 0.6f, c.height, 20 + c.distance * 0.8f), DEPLOYED);
        boundary_->update();
        EXPECT_EQ(c.touch, linked(fixed, deployed)) << c.distance << " m apart, at height " << c.height;
        EXPECT_EQ(c.touch, linked(deployed, fixed));
        EXPECT_EQ(c.touch, deployed->isInsideRadius());
        EXPECT_TRUE(fixed->isInsideRadius());
        // Both must leave the server before clear() destroys them; the next case then starts with
        // an empty server.
        boundary_->deleteBeacon(fixed);
        boundary_->deleteBeacon(deployed);
        beacons_.clear();
    }
}

TEST_F(BeaconBoundaryTest, AWallOfTerrainKeepsBeaconsApartButATankOrABeaconInBetweenDoesNot)
{
    // Across the wall: 10 m apart, well within reach.
    Beacon* west = add(Vector(58, 1, 100), FIXED);
    Beacon* east = add(Vector(68, 1, 100), DEPLOYED);
    boundary_->update();
    EXPECT_FALSE(linked(west, east));
    EXPECT_FALSE(east->isInsideRadius());
    EXPECT_TRUE(boundary_->getConnections().empty());

    // South of the wall's end, with a body and another beacon on the line.
    Beacon* a = add(Vector(40, 1, 40), FIXED);
    // These two stand 12 m apart on flat ground, with the dropped beacon at x = 46 m and the body
    // at x = 48 m between them.
    Beacon* b = add(Vector(52, 1, 40), DEPLOYED);
    add(Vector(46, 1, 40), DROPPED, TEAM_DEFENDER);
    std::unique_ptr<RigidBody> tank =
        RigidBody::create("blocker", "RigidBody", pm_->getGameState()->getSimulator(), false);
    Matrix pose;
    pose.setTranslation(Vector(48, 1, 40));
    tank->setTransform(pose);
    boundary_->update();
    EXPECT_TRUE(linked(a, b));
    EXPECT_TRUE(b->isInsideRadius());
    EXPECT_TRUE(boundary_->hasLineOfSight(a, b->getPosition()));
    EXPECT_FALSE(boundary_->hasLineOfSight(west, east->getPosition()));
}

TEST_F(BeaconBoundaryTest, AChainIsWalkedBeforeItsConnectionsAreListed)
{
    Beacon* f = add(Vector(10, 1, 20), FIXED);
    Beacon* d1 = add(Vector(28, 1, 20), DEPLOYED);
    Beacon* d2 = add(Vector(46, 1, 20), DEPLOYED);
    boundary_->update();
    // Neighbours are 18 m apart and the ends 36 m, so only d1 can bring d2 into the territory. The
    // farther link, ids 2 and 3, is listed before 1 and 2, and each pair starts with the beacon
    // nearer the fixed one. The comparison depends on both orders.
    const std::vector<BeaconBoundaryServer::Connection> expected = {{d1->getId(), d2->getId()},
                                                                    {f->getId(), d1->getId()}};
    EXPECT_EQ(expected, boundary_->getConnections());
    for (Beacon* beacon : {f, d1, d2})
        EXPECT_TRUE(beacon->isInsideRadius());
}

TEST_F(BeaconBoundaryTest, ABeaconThatIsNotStaticIsInsideButExtendsTheTerritoryNoFurther)
{
    Beacon* f = add(Vector(10, 1, 20), FIXED);
    Beacon* dropped = add(Vector(28, 1, 20), DROPPED);
    // 18 m from the dropped beacon but 36 m from the fixed one, so it would be inside only if a
    // dropped beacon passed the territory on.
    Beacon* beyond = add(Vector(46, 1, 20), DROPPED);
    boundary_->update();
    EXPECT_TRUE(dropped->isInsideRadius());
    EXPECT_FALSE(beyond->isInsideRadius());
    EXPECT_TRUE(boundary_->getConnections().empty()) << "only static pairs are drawn";
    EXPECT_TRUE(linked(f, dropped));
}

TEST_F(BeaconBoundaryTest, AnotherTeamsTerritoryIsNotOnesOwn)
{
    add(Vector(10, 1, 20), FIXED, TEAM_ATTACKER);
    // 15 m from the attackers' fixed beacon, a distance that would count if both were on one team.
    Beacon* foreign = add(Vector(25, 1, 20), DEPLOYED, TEAM_DEFENDER);
    boundary_->update();
    EXPECT_FALSE(foreign->isInsideRadius());
    EXPECT_EQ(BS_DROPPED, foreign->getState()) << "outside its territory it cannot stay deployed";
}

TEST_F(BeaconBoundaryTest, CoveringCountsStaticBeaconsOfATeamOnly)
{
    Beacon* base = add(Vector(60, 1, 20), FIXED, TEAM_DEFENDER);
    // At 30 m from the base this one is too far to cover it. Only the deployed attacker, 15 m
    // away, can set the flag.
    add(Vector(30, 1, 20), FIXED, TEAM_ATTACKER);
    Beacon* attacker = add(Vector(45, 1, 20), DEPLOYED, TEAM_ATTACKER);
    add(Vector(70, 1, 20), DROPPED, TEAM_ATTACKER);
    Beacon* nobody = add(Vector(75, 1, 20), FIXED, INVALID_TEAM_ID);
    boundary_->update();
    // If update() had dropped this beacon, the flag below would have nothing to come from.
    ASSERT_EQ(BS_DEPLOYED, attacker->getState());
    BeaconBoundaryServer::TeamFlags flags = boundary_->coveringTeams(base->getBodyGeom());
    EXPECT_TRUE(flags[TEAM_ATTACKER]);
    EXPECT_FALSE(flags[2]);
    EXPECT_FALSE(flags[3]);
    EXPECT_EQ(INVALID_TEAM_ID, nobody->getTeamId());

    // Without the deployed one, the dropped attacker beacon covers nothing.
    boundary_->deleteBeacon(attacker);
    // No update() is needed after the deletion: the query already answers without the deleted
    // beacon. The dropped attacker is only 10 m from the base, so its state and not its distance
    // rules it out.
    flags = boundary_->coveringTeams(base->getBodyGeom());
    EXPECT_FALSE(flags[TEAM_ATTACKER]);
}

TEST_F(BeaconBoundaryTest, DeletingABeaconThatIsNotThereChangesNothing)
{
    Beacon* a = add(Vector(10, 1, 20), FIXED);
    Beacon* b = add(Vector(20, 1, 20), DEPLOYED);
    std::unique_ptr<Beacon> stranger = makeBeacon(Vector(30, 1, 20));
    // The stranger was never added. The failed assertion is logged and the call returns, leaving
    // the list and its order as they were.
    boundary_->deleteBeacon(stranger.get());
    EXPECT_TRUE(log_.contains("Assertion")) << log_.text();
    EXPECT_EQ(std::vector<Beacon*>({a, b}), boundary_->getBeacons());
    boundary_->deleteBeacon(a);
    EXPECT_EQ(std::vector<Beacon*>({b}), boundary_->getBeacons());
}

} // namespace
