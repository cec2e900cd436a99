/*
 * Pins down the behaviour that weapons inherit from WeaponSystem: ammunition, fire rate, the block
 * after a stop, heat and overheating, and the replicated state. A CountingWeapon on a bare
 * TestTank takes the place of a real weapon and counts the calls the base makes to it.
 * setFireButton and readState start and stop firing, Scheduler updates run the shots and the ends
 * of blocks and cooldowns, and frameMove applies the heat gained or lost over time. A test calls
 * just those it needs, so without frameMove a weapon does not cool. Settings come from
 * GlobalParameters by section name.
 */
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objects/Controllable.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "SavedGlobalParameters.h"
#include "Scheduler.h"
#include "weapons/WeaponSystem.h"
#include "weapons/WeaponSystemServer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/BitStream.h"

namespace
{

// A tank stands for the weapon's owner: what the weapon uses of it is the
// dirty flag, the local-control flag and the location.
class TestTank : public Controllable
{
public:
    std::unique_ptr<Controllable> clone(physics::OdeSimulator*) override { return nullptr; }
};

// Counts what the base hands to a concrete weapon.
class CountingWeapon : public WeaponSystem
{
public:
    explicit CountingWeapon(bool refires = true) : refires_(refires) {}
    int shots = 0;
    int overheats = 0;

protected:
    // Called by the base for each shot it lets through, both from the fire task and straight from
    // readState.
    void doFire() override { ++shots; }
    void onOverheated() override { ++overheats; }
    // Decides whether a key held through an overheat starts the weapon again by itself, see
    // AfterOverheatHeldCannonRefiresButMachineGunWantsFreshPress.
    bool refiresWhileHeld() const override { return refires_; }

private:
    bool refires_;
};

// The defaults give an unlimited weapon that fires twice a second and does not heat, so a test
// sets only the values it is about.
struct WeaponSettings
{
    unsigned max_ammo = 0;
    float fire_dt = 0.5f;
    float heating_per_shot = 0.0f;
    float heating_per_sec = 0.0f;
    float cooldown_per_sec = 0.0f;
    float cooldown_time = 1.0f;
    unsigned damage = 7;
};

// Overwrites the section in the global store. A weapon already set up with it takes over a new
// cooling rate or damage without another init.
void setWeapon(const std::string& section, const WeaponSettings& s)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>(section + ".max_ammo", s.max_ammo);
    p.set<float>(section + ".fire_dt", s.fire_dt);
    p.set<float>(section + ".heating_per_shot", s.heating_per_shot);
    p.set<float>(section + ".heating_per_sec", s.heating_per_sec);
    p.set<float>(section + ".cooldown_per_sec", s.cooldown_per_sec);
    p.set<float>(section + ".cooldown_time", s.cooldown_time);
    p.set<unsigned>(section + ".damage", s.damage);
}

struct StateBits
{
    std::uint32_t ammo;
    bool firing;
    bool shot;
    bool overheated;
};

// Must read in the order writeState uses: 32 bits of ammunition, then firing, shot and overheated.
// A stream that ends early fails the test.
StateBits readBits(udpeer::BitStream& stream)
{
    StateBits bits{};
    EXPECT_TRUE(stream.read(bits.ammo));
    EXPECT_TRUE(stream.read(bits.firing));
    EXPECT_TRUE(stream.read(bits.shot));
    EXPECT_TRUE(stream.read(bits.overheated));
    return bits;
}

// Builds by hand what a server would send, in the order of readBits. Reading uses a stream up, so
// tests build a new one for a repeat.
udpeer::BitStream makeState(std::uint32_t ammo, bool firing, bool shot, bool overheated)
{
    udpeer::BitStream stream;
    stream.write(ammo);
    stream.write(firing);
    stream.write(shot);
    stream.write(overheated);
    return stream;
}

// Time moves only through the scheduler's update, in steps of a quarter of a
// second unless a test says otherwise (exact in binary, so due times are
// exact). An event with delay d runs in the first update after which more than
// d seconds have passed: a 1 s event at the fifth quarter-second step. Every
// test checks that no assertion failed on its way.
class WeaponSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Failed assertions are printed to the standard output, so it is captured from here on and
        // searched in TearDown.
        testing::internal::CaptureStdout();
        WeaponSystem::debugSwitch() = false;
    }
    void TearDown() override
    {
        // The weapon goes before the output is fetched, so that assertions failing in its
        // destructor are found too.
        weapon_.reset();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Assertion failed"), std::string::npos);
        // The capture also swallowed the failure messages.
        if (HasFailure())
            std::cout << out;
    }

    CountingWeapon& make(const WeaponSettings& settings, bool refires = true,
                         const std::string& section = "gun")
    {
        setWeapon(section, settings);
        // Destroys the weapon of an earlier call, whose reference must not be used after this.
        weapon_ = std::make_unique<CountingWeapon>(refires);
        weapon_->init(&tank_, section);
        return *weapon_;
    }

    // Rounds up to whole steps: 0.75 s makes three updates at 0.25 s, 0.8 s would make four.
    static void advance(float seconds, float step = 0.25f)
    {
        for (float t = 0.0f; t < seconds; t += step)
            Scheduler::instance().update(step);
    }

    // The first step runs the tasks added since the last one.
    static void step(float dt = 0.25f) { Scheduler::instance().update(dt); }

    // Writing clears the shot and overheated latches, so a second call sees them off unless
    // something new has happened.
    StateBits written()
    {
        udpeer::BitStream stream;
        weapon_->writeState(stream);
        EXPECT_EQ(stream.getNumberOfBitsUsed(), 35u);
        return readBits(stream);
    }

    // First, so that the weapon sections the tests set or load go last.
    const SavedGlobalParameters saved_parameters_;
    // Declared before weapon_, so that the tank outlives the weapon pointing to it.
    TestTank tank_;
    std::unique_ptr<CountingWeapon> weapon_;
};

} // namespace

TEST_F(WeaponSystemTest, InitFillsAmmunitionAndUnlimitedWeaponsHoldOneUnit)
{
    struct Case
    {
        unsigned max_ammo;
        unsigned expected;
    };
    // Capacity 0 means unlimited and shows as 1 unit, the same count as a weapon that really holds
    // one; setAmmo tells them apart.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{5, 5}})
    {
        WeaponSettings s;
        s.max_ammo = c.max_ammo;
        CountingWeapon& w = make(s);
        EXPECT_EQ(w.getAmmo(), c.expected) << c.max_ammo;
        w.setAmmo(0);
        // Unlimited weapons ignore setAmmo; limited ones take it.
        EXPECT_EQ(w.getAmmo(), c.max_ammo == 0 ? 1u : 0u) << c.max_ammo;
        w.setAmmo(100);
        EXPECT_EQ(w.getAmmo(), c.max_ammo == 0 ? 1u : c.max_ammo) << "clamped to the capacity";
    }
}

TEST_F(WeaponSystemTest, ReInitRefillsButKeepsHeat)
{
    WeaponSettings s;
    s.max_ammo = 3;
    s.heating_per_shot = 0.25f;
    CountingWeapon& w = make(s);
    EXPECT_TRUE(w.setFireButton(true));
    step();
    // setFireButton returns whether the weapon is firing afterwards. The release also blocks the
    // weapon for one interval.
    EXPECT_TRUE(w.setFireButton(false) == false);
    EXPECT_EQ(w.getAmmo(), 2u);
    EXPECT_FLOAT_EQ(w.getHeat(), 0.25f);
    // init takes the ammunition from 2 back to 3 but leaves the heat and the pending end of the
    // block alone.
    w.init(&tank_, "gun");
    EXPECT_EQ(w.getAmmo(), 3u);
    EXPECT_FLOAT_EQ(w.getHeat(), 0.25f);
    EXPECT_TRUE(w.isBlocked()) << "tasks stay as they are";
}

TEST_F(WeaponSystemTest, HoldingFiresAtOnceThenEveryInterval)
{
    WeaponSettings s;
    s.max_ammo = 100;
    CountingWeapon& w = make(s);
    EXPECT_TRUE(w.setFireButton(true));
    step();
    EXPECT_EQ(w.shots, 1);
    // 0.5 s interval at 0.25 s steps: one shot every second step.
    std::vector<int> shots;
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE(w.setFireButton(true));
        step();
        shots.push_back(w.shots);
    }
    // With the step before the loop, shots fall on steps 1, 3, 5 and 7: four rounds gone from 100.
    EXPECT_EQ(shots, (std::vector<int>{1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(w.getAmmo(), 96u);
}

TEST_F(WeaponSystemTest, LastRoundStopsFiringAndIsReportedOnce)
{
    WeaponSettings s;
    s.max_ammo = 2;
    CountingWeapon& w = make(s);
    w.setFireButton(true);
    advance(0.75f);
    EXPECT_EQ(w.shots, 2);
    EXPECT_EQ(w.getAmmo(), 0u);
    EXPECT_FALSE(w.isFiring());
    EXPECT_FALSE(w.canFire());
    EXPECT_FALSE(w.setFireButton(true));

    // The weapon has stopped by now, yet the shot since the last write is still reported, so the
    // last round is not lost on clients.
    const StateBits first = written();
    EXPECT_EQ(first.ammo, 0u);
    EXPECT_FALSE(first.firing);
    EXPECT_TRUE(first.shot);
    const StateBits second = written();
    EXPECT_FALSE(second.shot) << "the shot latch is cleared by writing it";

    advance(5.0f);
    EXPECT_EQ(w.shots, 2) << "no shot without ammunition";
}

TEST_F(WeaponSystemTest, UnlimitedWeaponNeverRunsOut)
{
    CountingWeapon& w = make(WeaponSettings{});
    w.setFireButton(true);
    for (int i = 0; i < 40; ++i)
    {
        w.setFireButton(true);
        step();
    }
    EXPECT_EQ(w.shots, 20);
    EXPECT_EQ(w.getAmmo(), 1u);
    EXPECT_TRUE(w.isFiring());
}

TEST_F(WeaponSystemTest, StateHasExactBitsAndLatchesAreClearedByWriting)
{
    WeaponSettings s;
    // Four different bytes, so a wrong byte order would show. Two shots bring it to 0x01020303.
    s.max_ammo = 0x01020305;
    s.heating_per_shot = 0.5f;
    // Longer than the test runs, so the weapon is still overheated at the second write.
    s.cooldown_time = 10.0f;
    CountingWeapon& w = make(s);
    w.setFireButton(true);
    step();
    step();
    step(); // second shot: heat 1, overheat

    udpeer::BitStream stream;
    w.writeState(stream);
    ASSERT_EQ(stream.getNumberOfBitsUsed(), 35u);
    // ammo 0x01020303 little-endian, then firing 0, shot 1, overheated 1.
    const std::vector<std::uint8_t> expected{0x03, 0x03, 0x02, 0x01, 0x60};
    // The flags fill the fifth byte from the top bit down: 0, 1, 1 and five unused bits give 0110
    // 0000 = 0x60.
    EXPECT_EQ(std::vector<std::uint8_t>(stream.getData(), stream.getData() + 5), expected);

    udpeer::BitStream again;
    w.writeState(again);
    // The overheated bit is off although the weapon still is overheated: it reports the event, not
    // the condition.
    EXPECT_EQ(again.getData()[4], 0x00) << "latches are reported once";

    // A firing weapon's bit.
    WeaponSettings t;
    t.max_ammo = 9;
    CountingWeapon& v = make(t, true, "other");
    v.setFireButton(true);
    udpeer::BitStream firing;
    v.writeState(firing);
    // No step has run since the press, so all 9 rounds are left; firing alone sets the top bit,
    // 0x80.
    EXPECT_EQ(std::vector<std::uint8_t>(firing.getData(), firing.getData() + 5),
              (std::vector<std::uint8_t>{0x09, 0x00, 0x00, 0x00, 0x80}));
}

TEST_F(WeaponSystemTest, WeaponHeatingMoreThanOnePerShotNeverFires)
{
    WeaponSettings s;
    s.heating_per_shot = 1.5f;
    CountingWeapon& w = make(s);
    // A shot must fit under a heat of 1: 0 + 1.5 does not, even on a cold weapon.
    EXPECT_FALSE(w.canFire());
    EXPECT_FALSE(w.setFireButton(true));
    advance(2.0f);
    EXPECT_EQ(w.shots, 0);
}

TEST_F(WeaponSystemTest, OverheatStopsForTheCooldownTimeAtFullHeat)
{
    WeaponSettings s;
    s.heating_per_shot = 0.5f;
    // Takes effect in frameMove, which the test first calls after the overheat, so the two shots
    // add up to exactly 1.
    s.cooldown_per_sec = 0.25f;
    s.cooldown_time = 1.0f;
    CountingWeapon& w = make(s);
    w.setFireButton(true);
    step(); // shot 1, heat 0.5
    EXPECT_EQ(w.shots, 1);
    EXPECT_TRUE(w.setFireButton(true));
    step();
    EXPECT_TRUE(w.setFireButton(true));
    step(); // shot 2, heat 1: overheated
    EXPECT_EQ(w.shots, 2);
    EXPECT_EQ(w.overheats, 1);
    EXPECT_TRUE(w.isOverheated());
    EXPECT_FALSE(w.isFiring());
    EXPECT_FLOAT_EQ(w.getHeat(), 1.0f);
    EXPECT_TRUE(tank_.isDirty());
    EXPECT_TRUE(written().overheated);

    // Heat stays at 1 while overheated, however long frames run.
    for (int i = 0; i < 4; ++i)
    {
        w.frameMove(0.25f);
        EXPECT_FALSE(w.setFireButton(true));
        step();
    }
    EXPECT_FLOAT_EQ(w.getHeat(), 1.0f);
    EXPECT_TRUE(w.isOverheated());
    // The fifth step after the overheat. The event needs more than 1 s to pass, so the four steps
    // of the loop are not enough.
    step(); // more than 1 s after the overheat
    EXPECT_FALSE(w.isOverheated());
    EXPECT_EQ(w.overheats, 1);

    // Then it cools at the normal rate until one more shot fits.
    w.frameMove(1.0f);
    EXPECT_FLOAT_EQ(w.getHeat(), 0.75f);
    // 0.75 + 0.5 is above 1; at 0.5 the sum is exactly 1, which still fits.
    EXPECT_FALSE(w.canFire());
    w.frameMove(1.0f);
    EXPECT_FLOAT_EQ(w.getHeat(), 0.5f);
    EXPECT_TRUE(w.canFire());
}

TEST_F(WeaponSystemTest, AfterOverheatHeldCannonRefiresButMachineGunWantsFreshPress)
{
    for (bool refires : {true, false})
    {
        WeaponSettings s;
        s.heating_per_sec = 0.5f;
        s.cooldown_per_sec = 1.0f;
        s.cooldown_time = 0.5f;
        s.fire_dt = 0.25f;
        CountingWeapon& w = make(s, refires);
        // Firing heats 0.5 per second: overheated after 2 s of holding.
        for (int i = 0; i < 8; ++i)
        {
            w.setFireButton(true);
            step();
            // Adds 0.5 * 0.25 = 0.125, so the eighth frame reaches 1.
            w.frameMove(0.25f);
        }
        ASSERT_TRUE(w.isOverheated()) << refires;
        // The 0.5 s cooldown ends at the third quarter-second step.
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FALSE(w.setFireButton(true)) << refires;
            step();
        }
        ASSERT_FALSE(w.isOverheated()) << refires;
        w.frameMove(0.25f);
        EXPECT_FLOAT_EQ(w.getHeat(), 0.75f);
        // Still held: only the cannon starts again by itself.
        EXPECT_EQ(w.setFireButton(true), refires) << refires;
        if (!refires)
        {
            EXPECT_FALSE(w.setFireButton(true)) << "holding on does nothing";
            w.setFireButton(false);
            EXPECT_TRUE(w.setFireButton(true)) << "a fresh press fires again";
        }
    }
}

TEST_F(WeaponSystemTest, HeatReachesOneOnlyThroughTheClamp)
{
    WeaponSettings s;
    s.heating_per_sec = 0.999f;
    CountingWeapon& w = make(s);
    w.setFireButton(true);
    // No step runs, so there are no shots and the heat comes from time alone: 0.999, then 1.998
    // cut to 1.
    w.frameMove(1.0f);
    EXPECT_FALSE(w.isOverheated());
    EXPECT_NEAR(w.getHeat(), 0.999f, 1e-6f);
    w.frameMove(1.0f);
    EXPECT_TRUE(w.isOverheated());
    EXPECT_FLOAT_EQ(w.getHeat(), 1.0f);

    // Cooling has no lower bound of its own; the next check, after the heat
    // of the next shot is added, brings the value back to 0.
    WeaponSettings c;
    c.cooldown_per_sec = 2.0f;
    c.heating_per_shot = 0.25f;
    CountingWeapon& v = make(c, true, "cool");
    v.frameMove(1.0f);
    EXPECT_FLOAT_EQ(v.getHeat(), -2.0f);
    v.setFireButton(true);
    // The shot makes -2 + 0.25 = -1.75, which the check raises to 0. The next shot, two steps
    // later, then counts in full: 0.25.
    step();
    EXPECT_FLOAT_EQ(v.getHeat(), 0.0f);
    step();
    step();
    EXPECT_FLOAT_EQ(v.getHeat(), 0.25f);
}

// frameMove reads its two rates through the addresses the parameter store
// keeps: a changed rate counts at the next step, and a weapon set up again
// with another section takes that section's rates.
TEST_F(WeaponSystemTest, CoolingFollowsItsRateAndTheSectionOfTheLastInit)
{
    WeaponSettings s;
    s.cooldown_per_sec = 1.0f;
    CountingWeapon& w = make(s);
    w.frameMove(0.5f);
    EXPECT_FLOAT_EQ(w.getHeat(), -0.5f);

    GlobalParameters::instance().set<float>("gun.cooldown_per_sec", 3.0f);
    w.frameMove(0.5f);
    // -0.5 - 3 * 0.5 = -2: the new rate applies without another init.
    EXPECT_FLOAT_EQ(w.getHeat(), -2.0f);

    WeaponSettings other;
    other.cooldown_per_sec = 0.5f;
    setWeapon("other", other);
    // The heat carries over from the old section; the new rate takes it from -2 to -2.5 in one
    // second.
    w.init(&tank_, "other");
    w.frameMove(1.0f);
    EXPECT_FLOAT_EQ(w.getHeat(), -2.5f);
}

TEST_F(WeaponSystemTest, DebugSwitchStopsAllHeating)
{
    WeaponSettings s;
    s.heating_per_shot = 0.5f;
    s.heating_per_sec = 0.5f;
    CountingWeapon& w = make(s);
    // With normal heating, the second shot would already overheat this weapon.
    WeaponSystem::debugSwitch() = true;
    for (int i = 0; i < 20; ++i)
    {
        w.setFireButton(true);
        step();
        w.frameMove(0.25f);
    }
    WeaponSystem::debugSwitch() = false;
    EXPECT_EQ(w.shots, 10);
    EXPECT_FLOAT_EQ(w.getHeat(), 0.0f);
    EXPECT_FALSE(w.isOverheated());
}

TEST_F(WeaponSystemTest, QuickReleaseAndPressNeverFiresFasterThanTheFireRate)
{
    WeaponSettings s;
    s.fire_dt = 1.0f;
    CountingWeapon& w = make(s);
    w.setFireButton(true);
    step();
    EXPECT_EQ(w.shots, 1);
    // The release starts the 1 s block, which ends at the fifth step: four in the loop and one
    // after it.
    w.setFireButton(false);
    // Pressing again within the interval finds the weapon blocked.
    for (int i = 0; i < 4; ++i)
    {
        step();
        EXPECT_FALSE(w.setFireButton(true)) << i;
        // A refused press started nothing, so this release is no stop and does not prolong the
        // block.
        w.setFireButton(false);
    }
    EXPECT_EQ(w.shots, 1);
    step();
    EXPECT_FALSE(w.isBlocked());
    EXPECT_TRUE(w.setFireButton(true));
    step();
    EXPECT_EQ(w.shots, 2);
}

TEST_F(WeaponSystemTest, EachStopMovesTheEndOfTheBlock)
{
    WeaponSettings s;
    s.fire_dt = 1.0f;
    CountingWeapon& w = make(s);
    udpeer::BitStream firing = makeState(1, true, false, false);
    // readState starts firing even on a blocked weapon, unlike setFireButton, so this is the way
    // to get a second stop within a running block.
    w.readState(firing);
    step();
    EXPECT_EQ(w.shots, 1);
    udpeer::BitStream stopped = makeState(1, false, false, false);
    w.readState(stopped);
    step();
    step();
    // Started again while blocked: the fire task skips its shots.
    udpeer::BitStream again = makeState(1, true, false, false);
    w.readState(again);
    step();
    EXPECT_EQ(w.shots, 1);
    udpeer::BitStream stop_again = makeState(1, false, false, false);
    w.readState(stop_again);
    for (int i = 0; i < 4; ++i)
    {
        // The second stop comes three steps after the first. If the first end still held, the
        // block would be over at i = 2.
        EXPECT_TRUE(w.isBlocked()) << "one interval from the second stop, not the first: " << i;
        step();
    }
    step();
    EXPECT_FALSE(w.isBlocked());
}

TEST_F(WeaponSystemTest, ExtraStateIsMarkedOnStartStopOverheatAndAmmoChangeOnly)
{
    WeaponSettings s;
    CountingWeapon& w = make(s);
    tank_.clearDirty();
    w.setFireButton(true);
    EXPECT_TRUE(tank_.isDirty()) << "start";
    tank_.clearDirty();
    step();
    EXPECT_EQ(w.shots, 1);
    EXPECT_FALSE(tank_.isDirty()) << "a shot of an unlimited weapon changes nothing replicated";
    w.setFireButton(false);
    EXPECT_TRUE(tank_.isDirty()) << "stop";

    WeaponSettings limited;
    limited.max_ammo = 4;
    CountingWeapon& v = make(limited, true, "limited");
    tank_.clearDirty();
    v.setAmmo(4);
    EXPECT_FALSE(tank_.isDirty()) << "unchanged ammunition";
    v.setAmmo(3);
    EXPECT_TRUE(tank_.isDirty());
}

TEST_F(WeaponSystemTest, RemoteSingleShotPlaysOnceAndBlocks)
{
    CountingWeapon& w = make(WeaponSettings{});
    udpeer::BitStream state = makeState(1, false, true, false);
    w.readState(state);
    // The shot is played inside readState, without a scheduler step.
    EXPECT_EQ(w.shots, 1);
    EXPECT_FALSE(w.isFiring());
    EXPECT_TRUE(w.isBlocked());
    step();
    step();
    EXPECT_TRUE(w.isBlocked());
    step();
    EXPECT_FALSE(w.isBlocked()) << "blocked for one interval";
    EXPECT_EQ(w.shots, 1);

    // A weapon that was firing stops, blocks, and skips the shot.
    w.setFireButton(true);
    step();
    EXPECT_EQ(w.shots, 2);
    udpeer::BitStream again = makeState(1, false, true, false);
    w.readState(again);
    // A firing weapon plays shots from its own fire task, so playing the reported one as well
    // would show it twice.
    EXPECT_EQ(w.shots, 2);
    EXPECT_FALSE(w.isFiring());
    EXPECT_TRUE(w.isBlocked());
}

TEST_F(WeaponSystemTest, RemoteStateStartsStopsAndOverheats)
{
    WeaponSettings s;
    s.max_ammo = 10;
    CountingWeapon& w = make(s);
    // Ammunition is taken from the state, 7 and not the 10 from init; the firing flag then starts
    // the fire task, whose first shot runs in the next step.
    udpeer::BitStream start = makeState(7, true, false, false);
    w.readState(start);
    EXPECT_EQ(w.getAmmo(), 7u);
    EXPECT_TRUE(w.isFiring());
    step();
    EXPECT_EQ(w.shots, 1);

    udpeer::BitStream overheat = makeState(6, false, false, true);
    w.readState(overheat);
    EXPECT_TRUE(w.isOverheated());
    EXPECT_EQ(w.overheats, 1);
    // Remote overheating sets the heat to 1 whatever the weapon had reached itself.
    EXPECT_FLOAT_EQ(w.getHeat(), 1.0f);
    udpeer::BitStream repeated = makeState(6, false, false, true);
    w.readState(repeated);
    EXPECT_EQ(w.overheats, 1) << "an overheated weapon does not overheat again";
}

TEST_F(WeaponSystemTest, OwnLocallyControlledTankTakesOnlyTheAmmunition)
{
    WeaponSettings s;
    s.max_ammo = 10;
    CountingWeapon& w = make(s);
    // Local control and the client location together make readState ignore the flags; the last
    // part of the test changes the location alone and the firing flag counts again.
    tank_.setLocallyControlled(true);
    tank_.setLocation(CL_CLIENT);
    udpeer::BitStream state = makeState(4, true, true, true);
    w.readState(state);
    EXPECT_EQ(w.getAmmo(), 4u);
    EXPECT_FALSE(w.isFiring());
    EXPECT_FALSE(w.isOverheated());
    EXPECT_EQ(w.shots, 0);

    // The server's instance of a controlled tank replays the flags.
    tank_.setLocation(CL_SERVER);
    udpeer::BitStream server = makeState(4, true, false, false);
    w.readState(server);
    EXPECT_TRUE(w.isFiring());
}

TEST_F(WeaponSystemTest, ShortStatesAreReadSafely)
{
    WeaponSettings s;
    s.max_ammo = 10;
    CountingWeapon& w = make(s);
    LogCapture log;

    // Too short for the ammunition: nothing changes.
    udpeer::BitStream tiny;
    tiny.write(std::uint16_t(3));
    w.readState(tiny);
    EXPECT_EQ(w.getAmmo(), 10u);
    EXPECT_TRUE(log.contains("Weapon state of gun ends before its ammunition"));

    // Firing, then a state that ends after the firing bit: the shot bit counts as off.
    w.setFireButton(true);
    step();
    udpeer::BitStream cut;
    cut.write(std::uint32_t(5));
    // 33 bits: ammunition and the firing flag. The weapon was firing, so it stops as told, and the
    // absent shot flag must not add a shot.
    cut.write(false);
    w.readState(cut);
    EXPECT_EQ(w.getAmmo(), 5u);
    EXPECT_FALSE(w.isFiring());
    EXPECT_EQ(w.shots, 1);
    EXPECT_TRUE(log.contains("missing flags are off"));
}

TEST_F(WeaponSystemTest, DestroyedWeaponLeavesNoTaskBehind)
{
    WeaponSettings s;
    s.heating_per_shot = 0.5f;
    CountingWeapon& w = make(s);
    w.setFireButton(true);
    step();
    step();
    step(); // overheated and blocked
    ASSERT_TRUE(w.isOverheated());
    w.setFireButton(false);
    // A second weapon kept beside the first, so that a pending fire task is covered as well as the
    // ends of a cooldown and a block.
    auto firing = std::make_unique<CountingWeapon>();
    setWeapon("second", WeaponSettings{});
    firing->init(&tank_, "second");
    firing->setFireButton(true);
    weapon_.reset();
    firing.reset();
    // A task of a deleted weapon would touch freed memory here.
    advance(3.0f);
}

TEST_F(WeaponSystemTest, MissingSettingsThrowFromTheOperationThatNeedsThem)
{
    auto w = std::make_unique<CountingWeapon>();
    EXPECT_THROW(w->init(&tank_, "no_such_weapon"), ParamNotFoundException);
    // max_ammo is all that init needs, so this section passes it and fails later, at the first
    // setting that firing or damage asks for.
    GlobalParameters::instance().set<unsigned>("half_weapon.max_ammo", 3);
    w->init(&tank_, "half_weapon");
    EXPECT_THROW(w->canFire(), ParamNotFoundException);
    EXPECT_THROW(w->startFiring(), ParamNotFoundException);
    EXPECT_FALSE(w->isFiring()) << "a failed start leaves the weapon idle";
    EXPECT_THROW(w->getDamage(), ParamNotFoundException);
}

TEST_F(WeaponSystemTest, DamageAndSectionAndTank)
{
    WeaponSettings s;
    s.damage = 25;
    CountingWeapon& w = make(s, true, "mg");
    EXPECT_FLOAT_EQ(w.getDamage(), 25.0f);
    EXPECT_EQ(w.getSection(), "mg");
    EXPECT_EQ(w.getTank(), &tank_);
    // Read at the moment it is needed.
    GlobalParameters::instance().set<unsigned>("mg.damage", 30);
    EXPECT_FLOAT_EQ(w.getDamage(), 30.0f);
}

TEST_F(WeaponSystemTest, ServerProgramRegistersOnlyServerHalves)
{
    // Referring to the class keeps its registrar in the test program.
    WeaponSystemServer direct;
    EXPECT_EQ(direct.getType(), "WeaponSystemServer");
    auto& registry = dyn_class_loading::ClassLoader<WeaponSystem>::instance();
    std::unique_ptr<WeaponSystem> made(registry.create("WeaponSystemServer"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getType(), "WeaponSystemServer");
    EXPECT_EQ(WeaponSystem().getType(), "WeaponSystem");
    EXPECT_FALSE(registry.isRegistered("WeaponSystemClient"));
}

TEST_F(WeaponSystemTest, DummyWeaponRunsTheBaseMechanicsWithItsSection)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    // ctest sets the variable; without it the test stops here, before the path is built from a
    // null pointer.
    ASSERT_NE(source, nullptr) << "run through ctest";
    ASSERT_TRUE(
        GlobalParameters::instance().loadParameters(std::string(source) + "/data/config/weapon_systems.xml"));
    WeaponSystemServer dummy;
    dummy.init(&tank_, "dummy_weapon_system");
    EXPECT_EQ(dummy.getAmmo(), 1u);
    EXPECT_TRUE(dummy.setFireButton(true));
    advance(3.0f);
    // Three seconds of holding without frameMove: the shots alone must not overheat it.
    EXPECT_FALSE(dummy.isOverheated());
    dummy.setFireButton(false);
}
