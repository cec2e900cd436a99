/*
 * Drives the shield and boost skills through real tanks, from the key press to the damage taken,
 * the top speed and the state a mirrored tank receives. The fixture writes the settings of both
 * skills and a tank with a slot for each, so the tests make their tanks after SetUp. Helpers set
 * the key, move the weapon's heat and then update the Scheduler, which runs the tasks a press
 * leaves behind. The shield's end is such a task, while the boost ends on release or overheat.
 */
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "TankTestSupport.h"
#include "weapons/BoostServer.h"
#include "Exception.h"
#include "Scheduler.h"
#include "weapons/ShieldServer.h"
#include "weapons/WeaponSystem.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/BitStream.h"
#include "udpeer/SystemAddress.h"

using namespace tank_test;

namespace
{

struct SkillSettings
{
    float fire_dt;
    float heating_per_sec;
    float cooldown_per_sec;
    float cooldown_time;
};

// Writes a full weapon section. Ammunition capacity 0 makes the skill unlimited, and with no heat
// per shot, heating_per_sec is the one way it can overheat. Sections live in the global store, so
// a second call with the same name overwrites the first.
void setSkill(const std::string& section, const SkillSettings& s)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>(section + ".max_ammo", 0);
    p.set<float>(section + ".fire_dt", s.fire_dt);
    p.set<float>(section + ".heating_per_shot", 0.0f);
    p.set<float>(section + ".heating_per_sec", s.heating_per_sec);
    p.set<float>(section + ".cooldown_per_sec", s.cooldown_per_sec);
    p.set<float>(section + ".cooldown_time", s.cooldown_time);
    p.set<unsigned>(section + ".damage", 0);
}

constexpr float SHIELD_DURATION = 5.0f;
constexpr float BOOST_MAX_SPEED = 30.0f; // the fixture's "boost.max_speed"

// Tanks carrying the shield in slot 1 and the boost in slot 2. Time passes
// only through the scheduler.
class ShieldBoostTest : public TankFixture
{
protected:
    void SetUp() override
    {
        TankFixture::SetUp();
        setSkill("shield", {1.0f, 0.0f, 0.0f, 0.0f});
        // The duration is a key of the shield alone and not part of setSkill. The bare_shield
        // section below goes without it, which is what
        // ShieldWithoutDurationThrowsFromTheUseAndStaysDown relies on.
        GlobalParameters::instance().set<float>("shield.duration", SHIELD_DURATION);
        // Two seconds of boost until it overheats, five seconds overheated.
        setSkill("boost", {0.1f, 0.5f, 0.1f, 5.0f});
        setSkill("bare_shield", {1.0f, 0.0f, 0.0f, 0.0f});
        writeTanks(defaultTankValues(),
                   superSection(MODEL, variable("delta_max_speed", "float", "2") +
                                           weaponSlot("[1;Shield;shield]") + weaponSlot("[2;Boost;boost]")));
    }

    Tank* makeSkilledTank(int location = CL_SERVER)
    {
        Tank* tank = makeTank(Matrix(), MODEL, location);
        tank->setInvincible(false);
        // Enough hitpoints that no test hit kills it.
        tank->setMaxHitpoints(1000);
        tank->setHitpoints(1000, true);
        return tank;
    }

    static WeaponSystem* shield(Tank* tank) { return tank->getWeaponSystems()[1]; }
    static WeaponSystem* boost(Tank* tank) { return tank->getWeaponSystems()[2]; }

    // One frame as the game runs it: the key state, the weapon's heat, the
    // scheduler.
    static void frame(WeaponSystem* weapon, bool pressed, float dt)
    {
        // The button comes first so that this frame's heat and tasks already see the new key
        // state.
        weapon->setFireButton(pressed);
        weapon->frameMove(dt);
        Scheduler::instance().update(dt);
    }

    static void advance(float seconds) { Scheduler::instance().update(seconds); }

    // One press and release, taking 0.02 s of scheduler time in all. Tests that measure from the
    // use have to allow for it.
    static void useShield(Tank* tank)
    {
        frame(shield(tank), true, 0.01f);
        frame(shield(tank), false, 0.01f);
    }

    // Scheduler entries of that name still due to run (a deregistered one is
    // listed as defunct until the scheduler drops it).
    static int liveEntries(const std::string& name)
    {
        std::istringstream lines(Scheduler::instance().listTasks({}));
        int count = 0;
        // rfind with position 0 matches at the start of the line alone, so it acts as a
        // starts-with test. The colon and blank around the name keep longer names that contain it
        // from counting, and the bool adds 0 or 1.
        for (std::string line; std::getline(lines, line);)
            count += line.rfind("<defunct>", 0) != 0 && line.find(": " + name + " ") != std::string::npos;
        return count;
    }

    static unsigned damageTaken(Tank* tank, int damage)
    {
        const std::uint32_t before = tank->getHitpoints();
        tank->dealDamage(damage, udpeer::UNASSIGNED, HD_SIDE);
        return before - tank->getHitpoints();
    }
};

TEST_F(ShieldBoostTest, SlotsCreateTheServerHalvesByName)
{
    // Referring to the classes keeps their registrars in the test program.
    EXPECT_EQ("ShieldServer", ShieldServer().getType());
    EXPECT_EQ("BoostServer", BoostServer().getType());

    Tank* tank = makeSkilledTank();
    EXPECT_EQ("ShieldServer", shield(tank)->getType());
    EXPECT_EQ("BoostServer", boost(tank)->getType());
    auto& loader = dyn_class_loading::ClassLoader<WeaponSystem>::instance();
    for (const char* name : {"ShieldServer", "BoostServer"})
    {
        std::unique_ptr<WeaponSystem> made(loader.create(name));
        ASSERT_TRUE(made) << name;
        EXPECT_EQ(name, made->getType());
    }
}

TEST_F(ShieldBoostTest, ShieldCutsWeaponDamageForItsDurationAfterAUse)
{
    struct Case
    {
        float after_use; // seconds
        unsigned taken;  // of 100
    };
    // With the shield up, 30 of 100 points get through. The middle case hits at 4.9 s, just inside
    // the 5 s duration, and the last at 6 s, after its end.
    const Case cases[] = {{1.0f, 30u}, {SHIELD_DURATION - 0.1f, 30u}, {6.0f, 100u}};
    for (const Case& c : cases)
    {
        Tank* tank = makeSkilledTank();
        EXPECT_EQ(100u, damageTaken(tank, 100)) << "before any use";
        tank->setHitpoints(static_cast<int>(tank->getMaxHitpoints()), true);
        tank->clearDirty();

        useShield(tank);
        EXPECT_TRUE(tank->isShieldActive());
        EXPECT_TRUE(tank->isDirty()) << "the shield bit must be sent";
        // useShield has already spent 0.02 s: for the 1 s case, 0.98 s are left to pass.
        advance(c.after_use - 0.02f);
        EXPECT_EQ(c.taken, damageTaken(tank, 100)) << c.after_use << " s after the use";
    }
}

TEST_F(ShieldBoostTest, TheFirstScheduledEndDropsARenewedShield)
{
    Tank* tank = makeSkilledTank();
    useShield(tank);
    // Longer than the shield's fire_dt of 1 s, so the second use is not blocked.
    advance(2.0f);
    useShield(tank); // a second use while the shield is up
    ASSERT_TRUE(tank->isShieldActive());
    // About 4.94 s after the first use, still inside its 5 s. The next 0.2 s pass that mark, while
    // the second use alone would hold the shield until about 7 s.
    advance(SHIELD_DURATION - 2.0f - 0.1f);
    EXPECT_TRUE(tank->isShieldActive());
    advance(0.2f);
    EXPECT_FALSE(tank->isShieldActive()) << "the first use's end comes first";
}

TEST_F(ShieldBoostTest, ShieldBitReachesAMirroredTank)
{
    Tank* server_tank = makeSkilledTank();
    Tank* mirror = makeSkilledTank(CL_CLIENT);
    useShield(server_tank);

    udpeer::BitStream stream;
    server_tank->HitpointTracker::writeState(stream);
    mirror->HitpointTracker::readState(stream);
    EXPECT_TRUE(mirror->isShieldActive());
}

TEST_F(ShieldBoostTest, PendingShieldEndGoesWithTheTank)
{
    useShield(makeSkilledTank());
    const std::string end_name = "Tank::setShield(false)";
    ASSERT_EQ(liveEntries(end_name), 1);
    // The tank is gone before its shield would end: the end goes with it
    // instead of running on a deleted tank.
    game_state_.reset();
    EXPECT_EQ(liveEntries(end_name), 0) << Scheduler::instance().listTasks({});
    // Going past the due time lets the scheduler drop the defunct entry, so the name is then gone
    // from the whole listing and not merely from the live entries.
    advance(SHIELD_DURATION + 1.0f);
    EXPECT_EQ(Scheduler::instance().listTasks({}).find(end_name), std::string::npos);
}

TEST_F(ShieldBoostTest, ShieldWithoutDurationThrowsFromTheUseAndStaysDown)
{
    writeTanks(defaultTankValues(), superSection(MODEL, weaponSlot("[1;Shield;bare_shield]")));
    Tank* tank = makeSkilledTank();
    // fire is called directly, not through the key and the scheduler, so the exception reaches the
    // test.
    EXPECT_THROW(shield(tank)->fire(0.0f), ParamNotFoundException);
    EXPECT_FALSE(tank->isShieldActive());
}

TEST_F(ShieldBoostTest, HeldBoostRaisesTopSpeedUntilItOverheats)
{
    Tank* tank = makeSkilledTank();
    const float own_speed = tank->getMaxSpeed();
    ASSERT_NE(BOOST_MAX_SPEED, own_speed);

    frame(boost(tank), true, 0.1f);
    EXPECT_TRUE(tank->isBoostOn());
    EXPECT_EQ(BOOST_MAX_SPEED, tank->getMaxSpeed());

    // Two seconds of heat; the key stays held throughout.
    for (int i = 0; i < 25 && !boost(tank)->isOverheated(); ++i)
    {
        // Heat grows by 0.5 * 0.1 = 0.05 a frame, so overheating comes after about 20 frames; the
        // bound of 25 keeps a weapon that never overheats from looping forever.
        EXPECT_EQ(BOOST_MAX_SPEED, tank->getMaxSpeed());
        frame(boost(tank), true, 0.1f);
    }
    ASSERT_TRUE(boost(tank)->isOverheated());
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_FALSE(tank->isBoostOn());
        EXPECT_EQ(own_speed, tank->getMaxSpeed()) << "held while overheated";
        frame(boost(tank), true, 0.1f);
    }
}

TEST_F(ShieldBoostTest, ReleasingTheBoostRestoresTheUpgradedTopSpeed)
{
    Tank* tank = makeSkilledTank();
    writeText("upgrade.xml",
              parameterFile(superSection("speed", variable("delta_max_speed", "float", "3.25"))));
    tank->loadParameters("upgrade.xml", "speed");
    // Taken after the upgrade: the release has to bring back the speed in force when the boost
    // began, not the one the tank was created with.
    const float upgraded = tank->getMaxSpeed();

    frame(boost(tank), true, 0.1f);
    ASSERT_EQ(BOOST_MAX_SPEED, tank->getMaxSpeed());
    frame(boost(tank), false, 0.1f);
    EXPECT_FALSE(tank->isBoostOn());
    EXPECT_EQ(upgraded, tank->getMaxSpeed());
}

TEST_F(ShieldBoostTest, MirroredTankReplaysTheBoostAndRepeatsChangeNothing)
{
    Tank* server_tank = makeSkilledTank();
    Tank* mirror = makeSkilledTank(CL_CLIENT);
    const float own_speed = mirror->getMaxSpeed();

    auto replicate = [&] {
        udpeer::BitStream stream;
        boost(server_tank)->writeState(stream);
        boost(mirror)->readState(stream);
    };

    frame(boost(server_tank), true, 0.1f);
    replicate();
    EXPECT_TRUE(mirror->isBoostOn());
    EXPECT_EQ(BOOST_MAX_SPEED, mirror->getMaxSpeed());

    // A replayed start while boosting must not save the boosted values.
    replicate();
    // The same start once more, this time on the tank directly. Had either repeat saved 30 as the
    // speed to return to, the last check of this test would fail.
    mirror->setBoost(true);
    EXPECT_EQ(BOOST_MAX_SPEED, mirror->getMaxSpeed());

    frame(boost(server_tank), false, 0.1f);
    replicate();
    EXPECT_FALSE(mirror->isBoostOn());
    EXPECT_EQ(own_speed, mirror->getMaxSpeed());
}

TEST_F(ShieldBoostTest, LocalPlayersOwnBoostIgnoresTheReplayedFlags)
{
    Tank* server_tank = makeSkilledTank();
    Tank* own = makeSkilledTank(CL_CLIENT);
    // Together with the client location, this makes readState skip the firing and overheat flags.
    own->setLocallyControlled(true);

    frame(boost(server_tank), true, 0.1f);
    udpeer::BitStream stream;
    boost(server_tank)->writeState(stream);
    boost(own)->readState(stream);
    EXPECT_FALSE(own->isBoostOn()) << "the local player's boost follows its own key";
}

} // namespace
