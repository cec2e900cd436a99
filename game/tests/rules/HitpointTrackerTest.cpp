/*
 * Checks how a hitpoint tracker takes damage, heals, names an assisting attacker and carries its
 * state across a bit stream, and how a hit point is sorted into front, rear or side. The fixture
 * holds one wounded-at-will tracker and counts its change events, while trackers built inside
 * single tests give independent cases or a short lifetime. Healing and the collision lock-out run
 * as work on the shared scheduler, so nothing of theirs moves until a test calls step(). Tests
 * reset the event count after their preparation, because many setters notify as well.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "tanks/HitpointTracker.h"
#include "LogCapture.h"
#include "Matrix.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "Vector.h"
#include "udpeer/BitStream.h"

namespace
{

// The host number holds the first octet in its low byte, so 0x0100007F prints as 127.0.0.1. These
// three differ by port alone, which makes the port part of an attacker's identity.
const udpeer::SystemAddress KILLER(0x0100007Fu, 3001);
const udpeer::SystemAddress ATTACKER_A(0x0100007Fu, 3002);
const udpeer::SystemAddress ATTACKER_B(0x0100007Fu, 3003);

// A tracker at full health of 100 that has left spawn protection, with every
// change event counted. Time passes only through step().
class HitpointTrackerTest : public ::testing::Test
{
protected:
    HitpointTrackerTest()
    {
        // The maximum must come before the hitpoints, since setHitpoints clamps to it. The
        // observer is added last so that the notifications of this setup are not counted and
        // events_ starts at 0.
        tracker_.setMaxHitpoints(100);
        tracker_.setHitpoints(100, false);
        tracker_.setInvincible(false);
        tracker_.getEventSource().addObserver([this] { ++events_; }, HTE_CHANGED, observers_);
    }

    // Advances the one scheduler shared by the trackers in the process, so a step also runs work
    // left by a tracker other than tracker_.
    void step(float seconds) { Scheduler::instance().update(seconds); }

    // Gives 0 both for an attacker without a record and for one whose record holds no damage; a
    // test that must tell these apart looks at getAttackers() itself.
    std::uint32_t bookedFor(const udpeer::SystemAddress& attacker) const
    {
        for (const HitpointTracker::AttackerRecord& record : tracker_.getAttackers())
            if (record.attacker == attacker)
                return record.damage;
        return 0;
    }

    LogCapture log_;
    HitpointTracker tracker_;
    // Members are destroyed in reverse order, so the registrations go before the tracker whose
    // event source they observe.
    RegisteredFpGroup observers_;
    int events_ = 0;
};

TEST_F(HitpointTrackerTest, SetHitpointsClampsAndNotifiesOnlyChanges)
{
    struct Case
    {
        int start;
        int value;
        bool notify;
        std::uint32_t expected;
        int expected_events;
    };
    const Case cases[] = {
        {30, -5, true, 0, 1},    // below zero is zero
        {30, 500, true, 100, 1}, // above the maximum is the maximum
        {30, 30, true, 30, 0},   // unchanged: no event
        {30, 40, false, 40, 0},  // quiet change
        {30, 0, true, 0, 1},
    };
    for (const Case& c : cases)
    {
        // The starting value is set quietly and the counter cleared afterwards, so only the second
        // call can account for the events compared below.
        tracker_.setHitpoints(c.start, false);
        events_ = 0;
        tracker_.setHitpoints(c.value, c.notify);
        EXPECT_EQ(c.expected, tracker_.getHitpoints()) << c.start << " set to " << c.value;
        EXPECT_EQ(c.expected_events, events_) << c.start << " set to " << c.value;
    }
}

TEST_F(HitpointTrackerTest, FullHealthForgetsTheAttackers)
{
    // The hit leaves 80 hitpoints and one record. Raising them to 99 keeps the record, as that is
    // still below the maximum; 500 is clamped to 100, and reaching the maximum is what clears the
    // list.
    tracker_.dealDamage(20, ATTACKER_A, HD_SIDE);
    tracker_.setHitpoints(99, true);
    EXPECT_EQ(1u, tracker_.getAttackers().size());
    tracker_.setHitpoints(500, true);
    EXPECT_EQ(100u, tracker_.getHitpoints());
    EXPECT_TRUE(tracker_.getAttackers().empty());
}

TEST_F(HitpointTrackerTest, WeaponDamageAppliesShieldAndArmourZones)
{
    struct Case
    {
        const char* what;
        int hitpoints;
        int damage;
        bool shield;
        int direction;
        float front;
        float rear;
        std::uint32_t expected_hitpoints;
        std::uint32_t expected_booked;
    };
    // Fractions are cut off, not rounded: 25 on rear armour of 1.5 is 37.5, so 37 is booked and 63
    // remain. Booked damage is what was really lost, hence 50 and not 80 for the overkill. A
    // negative factor would give -25, which ends as 0 and leaves the 60 hitpoints alone.
    const Case cases[] = {
        {"plain side hit", 100, 25, false, HD_SIDE, 0.5f, 2.0f, 75, 25},
        {"shield, then front armour", 100, 25, true, HD_FRONT, 0.5f, 1.0f, 97, 3},
        {"rear armour", 100, 25, false, HD_REAR, 0.5f, 1.5f, 63, 37},
        {"unknown direction leaves it", 100, 25, false, 7, 0.5f, 2.0f, 75, 25},
        {"overkill books the rest only", 50, 80, false, HD_SIDE, 1.0f, 1.0f, 0, 50},
        {"negative armour heals nobody", 60, 25, false, HD_FRONT, -1.0f, 1.0f, 60, 0},
    };
    for (const Case& c : cases)
    {
        // A new tracker for each case keeps shield, armour factors and attacker records from
        // carrying over into the next one.
        HitpointTracker tracker;
        tracker.setMaxHitpoints(100);
        tracker.setHitpoints(c.hitpoints, false);
        tracker.setInvincible(false);
        tracker.setShield(c.shield);
        tracker.setArmorFactors(c.front, c.rear);
        tracker.dealDamage(c.damage, ATTACKER_A, c.direction);
        EXPECT_EQ(c.expected_hitpoints, tracker.getHitpoints()) << c.what;
        // Stops the test before the index below could run past an empty list. It also shows that a
        // hit reduced to 0 by armour still leaves a record for its attacker.
        ASSERT_EQ(1u, tracker.getAttackers().size()) << c.what;
        EXPECT_EQ(c.expected_booked, tracker.getAttackers()[0].damage) << c.what;
    }
}

TEST_F(HitpointTrackerTest, WeaponDamageIgnoredWhenNothingToDo)
{
    tracker_.dealDamage(0, ATTACKER_A, HD_SIDE);
    tracker_.dealDamage(-10, ATTACKER_A, HD_SIDE);
    EXPECT_EQ(100u, tracker_.getHitpoints());

    tracker_.setInvincible(true);
    events_ = 0;
    tracker_.dealDamage(30, ATTACKER_A, HD_SIDE);
    EXPECT_EQ(100u, tracker_.getHitpoints());

    tracker_.setInvincible(false);
    // Sets up a dead tracker. Clearing the counter afterwards matters because the flag change just
    // before has notified; from here a hit must raise no event and book no attacker.
    tracker_.setHitpoints(0, false);
    events_ = 0;
    tracker_.dealDamage(30, ATTACKER_A, HD_SIDE);
    EXPECT_EQ(0u, tracker_.getHitpoints());
    EXPECT_EQ(0, events_);
    EXPECT_TRUE(tracker_.getAttackers().empty());
}

TEST_F(HitpointTrackerTest, DamageIsBookedPerAddressAndPortInOrderOfFirstHit)
{
    tracker_.dealDamage(10, ATTACKER_B, HD_SIDE);
    tracker_.dealDamage(5, ATTACKER_A, HD_SIDE);
    tracker_.dealDamage(7, ATTACKER_B, HD_SIDE);
    // Same port as ATTACKER_B but another host, so it must get a record of its own instead of
    // adding to B's.
    const udpeer::SystemAddress other_host(0x0200007Fu, ATTACKER_B.port);
    tracker_.dealDamage(1, other_host, HD_SIDE);

    const std::vector<HitpointTracker::AttackerRecord>& attackers = tracker_.getAttackers();
    // B hit first and stays first, its 10 and 7 merged into 17; A's hit in between does not split
    // them. The four hits add up to 23, which leaves 77.
    ASSERT_EQ(3u, attackers.size());
    EXPECT_EQ(ATTACKER_B, attackers[0].attacker);
    EXPECT_EQ(17u, attackers[0].damage);
    EXPECT_EQ(ATTACKER_A, attackers[1].attacker);
    EXPECT_EQ(other_host, attackers[2].attacker);
    EXPECT_EQ(77u, tracker_.getHitpoints());
}

TEST_F(HitpointTrackerTest, AssistantIsTheEarliestLargestOtherAttacker)
{
    // The three hits total 120. With the usual 100 hitpoints the last one would be booked as only
    // 10, and the tie between A and B that this test needs would be gone.
    tracker_.setMaxHitpoints(200);
    tracker_.setHitpoints(200, false);
    tracker_.dealDamage(30, ATTACKER_A, HD_SIDE);
    tracker_.dealDamage(60, KILLER, HD_SIDE);
    tracker_.dealDamage(30, ATTACKER_B, HD_SIDE);

    // Starts at a value getAssistant does not return here, so an output left unwritten would show.
    // A and B both did 30 and the earlier record wins; the killer's 60 is skipped as a candidate
    // and serves as the divisor, giving 30 / 60 = 0.5.
    float ratio = -1.0f;
    EXPECT_EQ(ATTACKER_A, tracker_.getAssistant(KILLER, ratio));
    EXPECT_FLOAT_EQ(0.5f, ratio);
    EXPECT_TRUE(
        log_.contains("top assistant 127.0.0.1:3002 has done 50% of the killer's (127.0.0.1:3001) damage.\n"))
        << log_.text();
}

TEST_F(HitpointTrackerTest, AssistantWithoutKillerDamageOrWithoutOthers)
{
    // Nobody has hit yet, so there is neither an assistant nor killer damage to divide by. The
    // ratio must still be written, as 0.
    float ratio = -1.0f;
    EXPECT_EQ(udpeer::UNASSIGNED, tracker_.getAssistant(KILLER, ratio));
    EXPECT_EQ(0.0f, ratio);

    // The killer now has the only record, and a killer is never its own assistant.
    tracker_.dealDamage(40, KILLER, HD_SIDE);
    ratio = -1.0f;
    EXPECT_EQ(udpeer::UNASSIGNED, tracker_.getAssistant(KILLER, ratio));
    EXPECT_EQ(0.0f, ratio);

    // The killer never hit: the assistant is known, the ratio is 0.
    ratio = -1.0f;
    // The roles are swapped: KILLER's 40 makes it the assistant of ATTACKER_A, who has booked
    // nothing. The ratio is 0 instead of a division by zero.
    EXPECT_EQ(KILLER, tracker_.getAssistant(ATTACKER_A, ratio));
    EXPECT_EQ(0.0f, ratio);
}

TEST_F(HitpointTrackerTest, CollisionDamageFollowsTheSpeedRamp)
{
    // The arguments are the threshold speed, the minimum and the maximum damage. Between threshold
    // and full speed the damage rises linearly: 12.5 of 20 is (12.5 - 5) / (20 - 5) = 0.5 of the
    // way, so 10 + 0.5 * 40 = 30.
    tracker_.setCollisionDamage(5.0f, 10.0f, 50.0f);
    struct Case
    {
        float speed;
        float full;
        float expected;
    };
    const Case cases[] = {
        {2.0f, 20.0f, 10.0f},  // below the threshold: the minimum
        {5.0f, 20.0f, 10.0f},  // at the threshold
        {12.5f, 20.0f, 30.0f}, // half way
        {20.0f, 20.0f, 50.0f}, // at full damage speed
        {30.0f, 20.0f, 50.0f}, // beyond it
        {5.0f, 5.0f, 10.0f},   // threshold, full speed and speed coincide
    };
    for (const Case& c : cases)
    {
        const float damage = tracker_.computeCollisionDamage(c.speed, c.full);
        // Guards the last case above, where full speed equals the threshold and the ramp has no
        // width: a plain interpolation would compute 0 / 0 there.
        EXPECT_TRUE(std::isfinite(damage)) << c.speed << " of " << c.full;
        EXPECT_FLOAT_EQ(c.expected, damage) << c.speed << " of " << c.full;
    }
}

TEST_F(HitpointTrackerTest, CollisionDamageIsScaledBookedAndLockedOutBriefly)
{
    // Equal minimum and maximum take the speed out of the sum: each impact is worth 10 times its
    // factor. The first one, with 1.5, costs 15 and starts the lock-out.
    tracker_.setCollisionDamage(0.0f, 10.0f, 10.0f);
    tracker_.dealCollisionDamage(3.0f, 20.0f, ATTACKER_A, 1.5f);
    EXPECT_EQ(85u, tracker_.getHitpoints());
    EXPECT_EQ(15u, bookedFor(ATTACKER_A));
    EXPECT_FALSE(tracker_.isCollisionDamageEnabled());

    // Still inside the lock-out, so the next impact is dropped. The second step brings the time
    // since the first hit to 0.11 seconds, by which the lock-out has ended and a hit takes 10 from
    // 85.
    step(0.05f);
    tracker_.dealCollisionDamage(3.0f, 20.0f, ATTACKER_A, 1.0f);
    EXPECT_EQ(85u, tracker_.getHitpoints()) << "a second impact within the lock-out counts";

    step(0.06f);
    EXPECT_TRUE(tracker_.isCollisionDamageEnabled());
    tracker_.dealCollisionDamage(3.0f, 20.0f, ATTACKER_A, 1.0f);
    EXPECT_EQ(75u, tracker_.getHitpoints());
    // Lets the lock-out begun by the last impact run out before the tracker is destroyed.
    step(0.2f);
}

TEST_F(HitpointTrackerTest, CollisionDamageIgnoredWhenDisabledInvincibleOrNothing)
{
    tracker_.setCollisionDamage(0.0f, 10.0f, 10.0f);

    // Switches off the same flag that the lock-out uses, so this impact is dropped although none
    // came before it.
    tracker_.setCollisionDamageEnabled(false);
    tracker_.dealCollisionDamage(3.0f, 20.0f, ATTACKER_A, 1.0f);
    EXPECT_EQ(100u, tracker_.getHitpoints());
    tracker_.setCollisionDamageEnabled(true);

    tracker_.setInvincible(true);
    tracker_.dealCollisionDamage(3.0f, 20.0f, ATTACKER_A, 1.0f);
    EXPECT_EQ(100u, tracker_.getHitpoints());
    tracker_.setInvincible(false);

    // A damage that truncates to 0 neither books nor locks out; a negative
    // factor does not heal.
    tracker_.setHitpoints(50, false);
    // 10 * 0.05 is 0.5 and truncates to 0, while 10 * -2 would be -20. Starting from 50 leaves
    // room for a wrongful gain to show, which full health would hide.
    tracker_.dealCollisionDamage(3.0f, 20.0f, ATTACKER_A, 0.05f);
    tracker_.dealCollisionDamage(3.0f, 20.0f, ATTACKER_A, -2.0f);
    EXPECT_EQ(50u, tracker_.getHitpoints());
    EXPECT_TRUE(tracker_.getAttackers().empty());
    EXPECT_TRUE(tracker_.isCollisionDamageEnabled());
}

TEST_F(HitpointTrackerTest, HealingAcceleratesAndStopsAtFullHealth)
{
    // The heal value starts at 0.5 and grows by 1 in each period, before it is applied; the whole
    // part is added. So the periods give 1.5, 2.5, 3.5 and 4.5, adding 1, 2, 3 and 4 hitpoints:
    // 91, 93, 96, 100.
    tracker_.setHealParameters(0.5f, 10.0f);
    tracker_.setHitpoints(90, false);
    events_ = 0;

    tracker_.startHealing();
    // The task is running, but with a heal value of only 0.5 the tracker does not report healing
    // yet. Observers hear of it after the first period, when the value is 1.5.
    EXPECT_FALSE(tracker_.isHealing());
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_FLOAT_EQ(1.5f, tracker_.getHealValue());
    EXPECT_EQ(91u, tracker_.getHitpoints());
    EXPECT_TRUE(tracker_.isHealing());
    EXPECT_EQ(1, events_) << "healing became visible";

    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_FLOAT_EQ(2.5f, tracker_.getHealValue());
    EXPECT_EQ(93u, tracker_.getHitpoints());
    EXPECT_EQ(1, events_) << "intermediate hitpoints raise no event";

    step(HitpointTracker::HEAL_PERIOD); // +3 = 96
    step(HitpointTracker::HEAL_PERIOD); // +4 = 100, healing ends
    EXPECT_EQ(100u, tracker_.getHitpoints());
    EXPECT_FALSE(tracker_.isHealing());
    EXPECT_FLOAT_EQ(0.5f, tracker_.getHealValue());
    EXPECT_EQ(2, events_) << "visible healing stopped";

    // The heal value has fallen back to its start and the task has ended, so a further period
    // changes nothing.
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_EQ(100u, tracker_.getHitpoints());
}

TEST_F(HitpointTrackerTest, HealingNeedsAWoundedLivingObjectAndDamageStopsIt)
{
    // Without an increment each period adds a steady 2, which makes a task too many visible as 54
    // instead of 52.
    tracker_.setHealParameters(2.0f, 0.0f);

    tracker_.startHealing(); // at full health
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_FALSE(tracker_.isHealing());

    tracker_.setHitpoints(0, false);
    tracker_.startHealing(); // dead
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_EQ(0u, tracker_.getHitpoints());

    tracker_.setHitpoints(50, false);
    tracker_.startHealing();
    tracker_.startHealing(); // a second start adds no second task
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_EQ(52u, tracker_.getHitpoints());

    events_ = 0;
    // A hit ends running healing before its own effect is reported, so one call raises two events.
    // The step below proves that the task is gone: 42 stays 42.
    tracker_.dealDamage(10, ATTACKER_A, HD_SIDE);
    EXPECT_EQ(42u, tracker_.getHitpoints());
    EXPECT_EQ(2, events_) << "healing stopped, hitpoints changed";
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_EQ(42u, tracker_.getHitpoints());
}

TEST_F(HitpointTrackerTest, InvincibilityRestoresHealthAndEveryFlagChangeNotifies)
{
    // Becoming invincible refills the hitpoints from 40 to 100, which is one event, and changes
    // the flag, which is the other.
    tracker_.setHitpoints(40, false);
    events_ = 0;
    tracker_.setInvincible(true);
    EXPECT_EQ(100u, tracker_.getHitpoints());
    EXPECT_EQ(2, events_);

    events_ = 0;
    tracker_.setInvincible(false);
    tracker_.setShield(true);
    // Setting a flag to the value it already has notifies too, unlike setHitpoints, so three calls
    // make three events.
    tracker_.setShield(true);
    EXPECT_EQ(3, events_);
    EXPECT_TRUE(tracker_.isShieldActive());
    EXPECT_FALSE(tracker_.isInvincible());
}

// Pins the layout byte by byte: 32 bits of hitpoints, lowest byte first, then one bit each for
// invincible, shield and healing, filled from the top of the fifth byte. Invincible and healing
// give 0x80 + 0x20 = 0xA0. Writer and reader must agree on it, so a change of order or width
// breaks this test.
TEST_F(HitpointTrackerTest, StateHasAnExactWireForm)
{
    struct Case
    {
        std::uint32_t hitpoints;
        bool invincible;
        bool shield;
        bool healing;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {0x01020304u, false, false, false, {0x04, 0x03, 0x02, 0x01, 0x00}},
        {0x01020304u, true, false, true, {0x04, 0x03, 0x02, 0x01, 0xA0}},
        {7, false, true, false, {0x07, 0x00, 0x00, 0x00, 0x40}},
        {0, true, true, false, {0x00, 0x00, 0x00, 0x00, 0xC0}},
        {0x80, false, true, true, {0x80, 0x00, 0x00, 0x00, 0x60}},
    };
    for (const Case& c : cases)
    {
        HitpointTracker writer;
        // The maximum must exceed 0x01020304, or setHitpoints would clamp the value and the bytes
        // would differ. The reader needs the same room below.
        writer.setMaxHitpoints(0x02000000u);
        // startHealing is called in each case, and the starting heal value decides the bit: at 1
        // the tracker counts as healing without a step, at 0 it does not.
        writer.setHealParameters(c.healing ? 1.0f : 0.0f, 0.0f);
        writer.setHitpoints(static_cast<int>(c.hitpoints), false);
        // Has to come before setInvincible, which may fill the hitpoints up: at full health
        // healing does not start.
        writer.startHealing();
        writer.setInvincible(c.invincible);
        writer.setShield(c.shield);
        // setInvincible(true) has raised the hitpoints to the maximum, so the value to be sent is
        // put back.
        if (c.invincible)
            writer.setHitpoints(static_cast<int>(c.hitpoints), false);

        udpeer::BitStream stream;
        writer.writeState(stream);
        EXPECT_EQ(35u, stream.getNumberOfBitsUsed());
        const std::vector<std::uint8_t> bytes(stream.getData(),
                                              stream.getData() + stream.getNumberOfBytesUsed());
        EXPECT_EQ(c.bytes, bytes) << "hitpoints " << c.hitpoints;

        HitpointTracker reader;
        reader.setMaxHitpoints(0x02000000u);
        reader.setHitpoints(1, false);
        // Takes the hitpoints as sent even when the invincible bit is set, where
        // setInvincible(true) would have filled them up.
        reader.readState(stream);
        EXPECT_EQ(c.hitpoints, reader.getHitpoints());
        EXPECT_EQ(c.invincible, reader.isInvincible());
        EXPECT_EQ(c.shield, reader.isShieldActive());
        EXPECT_EQ(c.healing, reader.isHealing());
        EXPECT_EQ(0u, stream.getNumberOfUnreadBits());
    }
}

TEST_F(HitpointTrackerTest, TruncatedStateThrowsAndChangesNothing)
{
    // Each field differs from the fixture's present state, so applying even one of them before the
    // throw would be seen.
    udpeer::BitStream full;
    full.write(std::uint32_t(20));
    full.write(true);
    full.write(true);
    full.write(true);
    // Tries each proper prefix of the 35 bits. From 32 bits on the hitpoints are complete and only
    // flags are lacking, so the tracker must read the whole state before it changes anything.
    for (std::size_t bits = 0; bits < full.getNumberOfBitsUsed(); ++bits)
    {
        udpeer::BitStream stream;
        stream.writeBits(full.getData(), bits, false);
        events_ = 0;
        EXPECT_THROW(tracker_.readState(stream), Exception) << bits << " bits";
        EXPECT_EQ(100u, tracker_.getHitpoints());
        EXPECT_FALSE(tracker_.isInvincible());
        EXPECT_FALSE(tracker_.isShieldActive());
        EXPECT_FALSE(tracker_.isHealing());
        EXPECT_EQ(0, events_);
    }
}

TEST_F(HitpointTrackerTest, ReadStateDrivesTheClientsOwnHealing)
{
    tracker_.setHealParameters(0.5f, 10.0f);
    // Builds a state in the field order of writeState: hitpoints, invincible, shield, healing.
    auto state = [](std::uint32_t hitpoints, bool healing) {
        udpeer::BitStream stream;
        stream.write(hitpoints);
        stream.write(false);
        stream.write(false);
        stream.write(healing);
        return stream;
    };

    udpeer::BitStream healing = state(50, true);
    events_ = 0;
    // The whole state raises a single event. Healing starts from a value of 1 here, not from the
    // 0.5 configured above, so it shows without waiting; the first period raises it to 2 and 50
    // becomes 52.
    tracker_.readState(healing);
    EXPECT_EQ(50u, tracker_.getHitpoints());
    EXPECT_EQ(1, events_);
    EXPECT_TRUE(tracker_.isHealing()) << "shown at once";
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_FLOAT_EQ(2.0f, tracker_.getHealValue());
    EXPECT_EQ(52u, tracker_.getHitpoints());

    // Already healing: the one task goes on from 1.0.
    udpeer::BitStream again = state(52, true);
    // The value drops from 2 back to 1 and no second task is added, so the next period gives 52 +
    // 2 = 54.
    tracker_.readState(again);
    EXPECT_FLOAT_EQ(1.0f, tracker_.getHealValue());
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_FLOAT_EQ(2.0f, tracker_.getHealValue());
    EXPECT_EQ(54u, tracker_.getHitpoints());

    // A state without the healing bit ends the local task; otherwise the step below would lift the
    // hitpoints above 60.
    udpeer::BitStream stopped = state(60, false);
    tracker_.readState(stopped);
    EXPECT_FALSE(tracker_.isHealing());
    step(HitpointTracker::HEAL_PERIOD);
    EXPECT_EQ(60u, tracker_.getHitpoints());
}

TEST_F(HitpointTrackerTest, StateBeyondAnyIntMeansFullHealth)
{
    udpeer::BitStream stream;
    // As a signed 32-bit int this would be -16, which clamping would turn into 0 and so into a
    // dead object. The reader has to catch it before any such conversion.
    stream.write(std::uint32_t(0xFFFFFFF0u));
    stream.write(false);
    stream.write(false);
    stream.write(false);
    tracker_.setHitpoints(10, false);
    tracker_.readState(stream);
    EXPECT_EQ(100u, tracker_.getHitpoints());
}

TEST_F(HitpointTrackerTest, DestructionEndsTaskEventAndConsoleVariable)
{
    // A negative index means not found. The fixture's tracker is alive already, so the next one
    // registers its variable under the name with (1).
    const int before = Console::instance().findVariable("heal_increment(1)");
    EXPECT_LT(before, 0);
    {
        HitpointTracker doomed;
        EXPECT_GE(Console::instance().findVariable("heal_increment(1)"), 0) << "second tracker, second name";
        doomed.setMaxHitpoints(100);
        doomed.setHitpoints(50, false);
        doomed.setInvincible(false);
        doomed.setHealParameters(1.0f, 1.0f);
        doomed.setCollisionDamage(0.0f, 5.0f, 5.0f);
        // This impact leaves a lock-out pending and the call after it a heal task, so both are
        // outstanding when the scope ends. The hit only counts because invincibility was switched
        // off, and healing only starts because the tracker is wounded.
        doomed.dealCollisionDamage(1.0f, 2.0f, ATTACKER_A, 1.0f);
        doomed.startHealing();
    }
    EXPECT_LT(Console::instance().findVariable("heal_increment(1)"), 0);
    // Would reach the destroyed tracker if its task or event were left.
    step(HitpointTracker::HEAL_PERIOD);
    step(HitpointTracker::HEAL_PERIOD);
}

TEST(CalcHitDirectionTest, FrontAndRearConesAlongTheHullAxis)
{
    // 0.7071 is the cosine of 45 degrees, the half angle of both cones. An offset of (5, 0, -4)
    // has 4 / sqrt(41), about 0.62, along the axis and so counts as a side hit; (1, 0, -5) has
    // about 0.98 and is a front hit.
    GlobalParameters::instance().set<float>("server.logic.armor_cone_cos", 0.7071f);
    Matrix transform;
    transform.loadIdentity();
    // Away from the origin, so the direction has to come from the hit point relative to the object
    // and not from the hit point alone.
    const Vector position(10.0f, 0.0f, 20.0f);
    transform.setTranslation(position);

    struct Case
    {
        Vector offset;
        int expected;
    };
    // The z row points backwards: -z is the front.
    const Case cases[] = {
        {Vector(0.0f, 0.0f, -5.0f), HD_FRONT},
        {Vector(1.0f, 0.0f, -5.0f), HD_FRONT},
        {Vector(0.0f, 0.0f, 5.0f), HD_REAR},
        {Vector(-1.0f, 1.0f, 5.0f), HD_REAR},
        {Vector(5.0f, 0.0f, 0.0f), HD_SIDE},
        {Vector(5.0f, 0.0f, -4.0f), HD_SIDE}, // outside the 45 degree cone
        {Vector(0.0f, 0.0f, 0.0f), HD_SIDE},  // no direction at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, calcHitDirection(transform, position + c.offset))
            << c.offset.x_ << " " << c.offset.y_ << " " << c.offset.z_;

    // Turned half round about y, the front faces +z.
    Matrix turned;
    turned.loadCoordRotation(3.14159265f, 1);
    turned.setTranslation(position);
    EXPECT_EQ(HD_FRONT, calcHitDirection(turned, position + Vector(0.0f, 0.0f, 5.0f)));
}

} // namespace
