/*
 * Checks single beacons without a boundary server: their states, events, hitpoints, team and
 * network form. The tests play the server's part by calling setInsideRadius() themselves. State
 * changes that take time run on the scheduler, which advance() moves on, while decay comes from
 * direct update() calls and falling from simulator steps. Events reach a shared list through
 * observers, so a test clears that list, or starts recording late, to leave out the events of its
 * own preparation.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "BeaconstrikeTestSupport.h"
#include "physics/OdeCollisionSpace.h"
#include "udpeer/BitStream.h"

using namespace beaconstrike_test;

namespace
{

class BeaconTest : public BeaconstrikeFixture
{
protected:
    void SetUp() override
    {
        BeaconstrikeFixture::SetUp();
        load();
    }

    // Records the beacon's events from 7 on, in order.
    void record(Beacon& beacon)
    {
        // Relies on the event numbers between these two being consecutive. Each lambda captures
        // its number by value, because the loop variable changes and is gone by the time an event
        // fires.
        for (std::uint32_t event = BE_INSIDE_RADIUS_CHANGED; event <= BE_HITPOINTS_CRITICAL; ++event)
            beacon.addObserver([this, event]() { events_.push_back(event); }, event, observers_);
    }

    std::vector<std::uint32_t> events_;
    RegisteredFpGroup observers_;
};

TEST_F(BeaconTest, PutDownInsideItRisesHoversAndDeploysOnTheSchedulersClock)
{
    std::unique_ptr<Beacon> beacon = makeBeacon(Vector(10, 2, 10));
    record(*beacon);
    beacon->setState(false);
    ASSERT_EQ(BS_DROPPED, beacon->getState());
    // Drops what the change to the dropped state may have recorded, so that the list below starts
    // with the rise.
    events_.clear();

    beacon->startRising();
    EXPECT_EQ(BS_RISING, beacon->getState());
    EXPECT_FALSE(beacon->isInvincible());
    EXPECT_NEAR(1.0f, beacon->getLinearVel().y_, 1e-4f);
    // The steps add up to 0.9, 1.1, 3.9 and 4.1 s. They bracket the start of hovering at about 1 s
    // and the deployment at about 4 s, both counted from startRising().
    advance(0.9f);
    EXPECT_EQ(BS_RISING, beacon->getState()) << "rises for the stop-hover delay";
    EXPECT_TRUE(events_.empty());
    advance(0.2f);
    EXPECT_EQ(BS_HOVERING, beacon->getState());
    EXPECT_EQ(std::vector<std::uint32_t>({BE_HOVERING_CHANGED}), events_);
    EXPECT_NEAR(0.0f, beacon->getLinearVel().length(), 1e-4f);
    advance(2.8f); // 3.9 s after it started rising
    EXPECT_EQ(BS_HOVERING, beacon->getState());
    EXPECT_FALSE(beacon->isStatic());
    advance(0.2f);
    EXPECT_EQ(BS_DEPLOYED, beacon->getState());
    EXPECT_TRUE(beacon->isStatic());
    EXPECT_EQ(-1, beacon->getPendingTask());
    // The hovering event comes twice, once when hovering starts and once when deploying ends it.
    // Rising has no event in this list.
    EXPECT_EQ(std::vector<std::uint32_t>({BE_HOVERING_CHANGED, BE_HOVERING_CHANGED, BE_DEPLOYED_CHANGED}),
              events_);
}

TEST_F(BeaconTest, LosingTheTerritoryWhileHoveringDropsItAtOnce)
{
    std::unique_ptr<Beacon> beacon = makeBeacon(Vector(10, 2, 10));
    beacon->setState(false);
    beacon->startRising();
    // 1.5 s falls between the start of hovering and the deployment, so a deploy task is still
    // pending.
    advance(1.5f);
    ASSERT_EQ(BS_HOVERING, beacon->getState());
    record(*beacon);

    // The beacon counts as inside from the start, so this is a real change and fires its event
    // first. The drop follows within the same call, without waiting for the scheduler.
    beacon->setInsideRadius(false);
    EXPECT_EQ(BS_DROPPED, beacon->getState());
    EXPECT_EQ(-1, beacon->getPendingTask());
    EXPECT_EQ(std::vector<std::uint32_t>({BE_INSIDE_RADIUS_CHANGED, BE_HOVERING_CHANGED}), events_);
    // Gravity is back: it falls.
    const float height = beacon->getPosition().y_;
    // Half a second of physics. If the beacon still hovered without gravity, its height would stay
    // the same.
    for (int i = 0; i < 30; ++i)
        pm_->getGameState()->getSimulator()->frameMove(1.0f / 60.0f);
    EXPECT_LT(beacon->getPosition().y_, height - 0.5f);
    // Goes well past the moment, about 4 s after the rise began, when the deployment would have
    // been due.
    advance(5.0f);
    EXPECT_EQ(BS_DROPPED, beacon->getState()) << "the cancelled deploy never comes";
}

TEST_F(BeaconTest, HitpointThresholdsFireTheirEventsOnce)
{
    struct Case
    {
        std::vector<int> hitpoints;
        std::vector<std::uint32_t> events;
        std::int32_t level;
    };
    // Each case starts at 100 hitpoints. A fall from 100 to 20 reports only the critical event and
    // skips the damaged one. A recovery from 20 to 60 changes the level to damaged without an
    // event, while 95 reports high. In the last case 86 is still silent, 84 crosses the threshold
    // and 80 does not report it again.
    const std::vector<Case> cases = {
        {{80, 20, 95}, {BE_HITPOINTS_DAMAGED, BE_HITPOINTS_CRITICAL, BE_HITPOINTS_HIGH}, Beacon::DL_HEALTHY},
        {{40, 60}, {BE_HITPOINTS_DAMAGED}, Beacon::DL_DAMAGED},
        {{20, 60}, {BE_HITPOINTS_CRITICAL}, Beacon::DL_DAMAGED},
        {{86, 84, 80}, {BE_HITPOINTS_DAMAGED}, Beacon::DL_DAMAGED},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Beacon> beacon = makeBeacon(Vector(10, 2, 10));
        beacon->setState(false);
        ASSERT_EQ(100u, beacon->getHitpoints());
        events_.clear();
        record(*beacon);
        for (int hp : c.hitpoints)
            beacon->setHitpoints(hp, true);
        EXPECT_EQ(c.events, events_) << c.hitpoints.size() << " changes from " << c.hitpoints.front();
        EXPECT_EQ(c.level, beacon->getDamageLevel());
        // Ends this case's registrations while its beacon still exists; the next case records a
        // new one.
        observers_.deregisterAll();
    }
}

TEST_F(BeaconTest, FixedBeaconsIgnoreDamageAndCannotBeCarried)
{
    std::unique_ptr<Beacon> beacon = makeBeacon(Vector(10, 2, 10), TEAM_DEFENDER);
    beacon->makeFixed();
    ASSERT_EQ(BS_FIXED, beacon->getState());
    EXPECT_TRUE(beacon->isStatic());
    beacon->dealDamage(50, player(1), HD_SIDE);
    // Setting the hitpoints directly must be ignored as well, not just damage dealt by a player.
    beacon->setHitpoints(0, true);
    EXPECT_EQ(100u, beacon->getHitpoints());
    // Trying to carry it fails an assertion, which is logged, and the state stays as it was.
    beacon->setState(true);
    EXPECT_EQ(BS_FIXED, beacon->getState());
    EXPECT_TRUE(log_.contains("!c || state_ != BS_FIXED")) << log_.text();
}

TEST_F(BeaconTest, OnlyTheTwoTeamsOrNobodyAreStored)
{
    // Each pair holds the team that is set and the team that must be stored. 2 is the first number
    // past the two teams.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> cases = {
        {0, 0}, {1, 1}, {2, INVALID_TEAM_ID}, {7, INVALID_TEAM_ID}, {INVALID_TEAM_ID, INVALID_TEAM_ID}};
    std::unique_ptr<Beacon> beacon = makeBeacon(Vector(10, 2, 10));
    for (const auto& c : cases)
    {
        beacon->setTeamId(c.first);
        EXPECT_EQ(c.second, beacon->getTeamId()) << unsigned(c.first);
    }
}

TEST_F(BeaconTest, ADroppedBeaconDecaysAtItsRateWhateverTheTickRate)
{
    // Rate 5 per second: at the usual tick rates a tick's share is below
    // one hitpoint, and the shares must add up.
    const std::vector<std::pair<float, unsigned>> cases = {{0.05f, 40}, {0.1f, 20}, {0.25f, 8}, {1.0f, 2}};
    // Each case covers 2 s, so 10 hitpoints go and 90 remain. Ticks of 0.05 s take 0.25 each;
    // cutting every share down to a whole number would leave 100 there, and 92 with ticks of 0.25
    // s, where 1.25 would count as 1.
    for (const auto& c : cases)
    {
        std::unique_ptr<Beacon> beacon = makeBeacon(Vector(10, 2, 10));
        beacon->setState(false);
        for (unsigned tick = 0; tick < c.second; ++tick)
            beacon->update(c.first);
        EXPECT_EQ(90u, beacon->getHitpoints()) << "tick " << c.first << " s";
    }
    // Only dropped ones decay.
    std::unique_ptr<Beacon> dispensed = makeBeacon(Vector(10, 2, 10));
    // A new beacon is in the dispensed state, so a full second costs it nothing.
    dispensed->update(1.0f);
    EXPECT_EQ(100u, dispensed->getHitpoints());
}

TEST_F(BeaconTest, TheReplicatedStateRoundTripsAndABadOneChangesNothing)
{
    std::unique_ptr<Beacon> source = makeBeacon(Vector(10, 2, 10));
    source->setState(false);
    source->setHitpoints(70, true);
    source->setInsideRadius(false);
    udpeer::BitStream stream;
    source->writeStateToBitstream(stream, OST_EXTRA);

    // The mirror starts dispensed, with 100 hitpoints and inside the radius. It differs from the
    // source in all three values, so none of the checks can pass without the read.
    std::unique_ptr<Beacon> mirror = makeBeacon(Vector(10, 2, 10));
    mirror->readStateFromBitstream(stream, OST_EXTRA, 0);
    EXPECT_EQ(BS_DROPPED, mirror->getState());
    EXPECT_EQ(70u, mirror->getHitpoints());
    EXPECT_FALSE(mirror->isInsideRadius());

    const std::vector<std::uint8_t> states = {7, 200};
    for (std::uint8_t state : states)
    {
        // Built by hand in the order the reader expects, a flag and then the state byte. The
        // exception must come before the target takes over anything.
        udpeer::BitStream bad;
        bad.write(true);
        bad.write(state);
        std::unique_ptr<Beacon> target = makeBeacon(Vector(10, 2, 10));
        EXPECT_THROW(target->readStateFromBitstream(bad, OST_EXTRA, 0), Exception);
        EXPECT_EQ(BS_DISPENSED, target->getState());
        EXPECT_EQ(100u, target->getHitpoints());
    }
    // Ends after the flag, so the state byte is missing.
    udpeer::BitStream short_state;
    short_state.write(true);
    std::unique_ptr<Beacon> target = makeBeacon(Vector(10, 2, 10));
    EXPECT_THROW(target->readStateFromBitstream(short_state, OST_EXTRA, 0), Exception);
}

TEST_F(BeaconTest, InitValuesCarryTheTeamAndTheFixedFlag)
{
    std::unique_ptr<Beacon> source = makeBeacon(Vector(10, 2, 10), TEAM_DEFENDER);
    source->makeFixed();
    udpeer::BitStream stream;
    source->writeInitValuesToBitstream(stream);
    std::unique_ptr<GameObject> object = GameObject::create("", "Beacon", false);
    // The cast holds because the object was created under the type name Beacon. object keeps the
    // ownership.
    auto* mirror = static_cast<Beacon*>(object.get());
    // Team and fixed state can only come from this stream, as nothing else sets them on the
    // mirror.
    mirror->readInitValuesFromBitstream(stream, pm_->getGameState(), RigidBody::getNetworkTime());
    EXPECT_EQ(TEAM_DEFENDER, mirror->getTeamId());
    EXPECT_EQ(BS_FIXED, mirror->getState());
    EXPECT_TRUE(mirror->isStatic());
}

} // namespace
