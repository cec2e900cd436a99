#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "WeaponTestSupport.h"
#include "udpeer/BitStream.h"
#include "weapons/BallisticProjectile.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/Missile.h"
#include "weapons/TankCannonServer.h"

using namespace weapon_test;

namespace
{

class ConcreteWeaponTest : public WeaponFixture
{
protected:
    // Time in quarter seconds, exact in binary.
    static void quarter(unsigned count = 1)
    {
        for (unsigned i = 0; i < count; ++i)
            Scheduler::instance().update(0.25f);
    }
};

} // namespace

// The fire key over time for the cannon (refires while held) and the machine
// gun (needs a fresh press): one shot every 0.5 s, a quarter of the heat per
// shot, overheated at exactly 1 for 1 s.
TEST_F(ConcreteWeaponTest, FireKeyTransitionsOfTheCannonAndTheMachineGun)
{
    struct Case
    {
        const char* class_name;
        const char* section;
        bool refires;
    };
    for (const Case& c :
         {Case{"TankCannonServer", "cannon", true}, Case{"InstantHitWeaponServer", "mg", false}})
    {
        SCOPED_TRACE(c.class_name);
        GlobalParameters::instance().set<float>(std::string(c.section) + ".heating_per_shot", 0.25f);
        Tank* tank = makePlayerTank(1, at(0, 100, 0));
        WeaponSystem* weapon = arm(tank, c.class_name, c.section);

        EXPECT_TRUE(weapon->setFireButton(true));
        quarter(); // the first shot at once
        EXPECT_FLOAT_EQ(weapon->getHeat(), 0.25f);
        // Released and pressed again within the fire interval: no shot.
        EXPECT_FALSE(weapon->setFireButton(false));
        EXPECT_FALSE(weapon->setFireButton(true));
        quarter();
        EXPECT_FLOAT_EQ(weapon->getHeat(), 0.25f);
        // Held on, only the cannon starts again once the block has ended.
        quarter(2);
        EXPECT_EQ(weapon->setFireButton(true), c.refires);
        if (!c.refires)
        {
            weapon->setFireButton(false);
            EXPECT_TRUE(weapon->setFireButton(true));
        }
        // Shots 2, 3 and 4: heat exactly 1 overheats and stops the weapon.
        for (unsigned i = 0; i < 6; ++i)
        {
            weapon->setFireButton(true);
            quarter();
        }
        EXPECT_TRUE(weapon->isOverheated());
        EXPECT_FALSE(weapon->isFiring());
        EXPECT_EQ(weapon->getHeat(), 1.0f);
        // Held through the cooldown of 1 s.
        for (unsigned i = 0; i < 5; ++i)
        {
            weapon->setFireButton(true);
            quarter();
        }
        EXPECT_FALSE(weapon->isOverheated());
        weapon->setHeat(0.0f);
        EXPECT_EQ(weapon->setFireButton(true), c.refires);
        if (!c.refires)
        {
            weapon->setFireButton(false);
            quarter(2);
            EXPECT_TRUE(weapon->setFireButton(true)) << "a fresh press fires again";
        }
        weapon->setFireButton(false);
        weapons_.clear();
        tank->scheduleForDeletion();
        deleteScheduled();
    }
}

TEST_F(ConcreteWeaponTest, LastMissileStopsTheLauncher)
{
    setBaseKeys("missile", 0.5f, 2);
    Tank* tank = makePlayerTank(1, at(0, 100, 0));
    WeaponSystem* launcher = arm(tank, "MissileLauncherServer", "missile");
    EXPECT_EQ(launcher->getAmmo(), 2u);
    launcher->setFireButton(true);
    quarter(6);
    EXPECT_EQ(launcher->getAmmo(), 0u);
    EXPECT_FALSE(launcher->isFiring());
    EXPECT_FALSE(launcher->canFire());
    EXPECT_EQ(objectsOf<Missile>().size(), 2u);
}

// A state with the shot bit replays exactly one shot of a weapon that is not
// the local player's: here one shell.
TEST_F(ConcreteWeaponTest, ReplayedStatePlaysOneShotForAShotBit)
{
    Tank* tank = makePlayerTank(1, at(0, 100, 0));
    WeaponSystem* cannon = arm(tank, "TankCannonServer", "cannon");
    udpeer::BitStream state;
    state.write(std::uint32_t(1));
    state.write(false); // not firing
    state.write(true);  // a shot
    state.write(false); // not overheated
    cannon->readState(state);
    quarter(4);
    EXPECT_EQ(objectsOf<BallisticProjectile>().size(), 1u);
    EXPECT_FALSE(cannon->isFiring());
}

// Both tank types of the game get their weapons from the real settings
// files, none is a placeholder, and each fires once without a missing key.
TEST_F(ConcreteWeaponTest, ShippedTanksCarryRealWeaponsThatFire)
{
    const std::filesystem::path source = std::getenv("OMBREL_SOURCE_DIR");
    ASSERT_TRUE(
        GlobalParameters::instance().loadParameters((source / "data/config/weapon_systems.xml").string()));
    std::filesystem::copy_file(source / "data/config/tanks.xml", "data/config/tanks.xml",
                               std::filesystem::copy_options::overwrite_existing);
    struct Case
    {
        const char* model;
        std::array<const char*, 4> types;
    };
    const Case cases[] = {
        {"hornet", {"TankCannonServer", "InstantHitWeaponServer", "TankMineDispenserServer", "BoostServer"}},
        {"brummbaer",
         {"TankCannonServer", "MissileLauncherServer", "ShieldServer", "TankMineDispenserServer"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        std::filesystem::copy_file(source / "data/models" / (std::string(c.model) + ".xml"),
                                   std::string("data/models/") + c.model + ".xml",
                                   std::filesystem::copy_options::overwrite_existing);
        LogCapture log;
        Tank* tank = makeTank(at(0, 100, 0), c.model);
        tank->setOwner(player(1));
        EXPECT_FALSE(log.contains("dummy")) << log.text();
        const Tank::WeaponSlots slots = tank->getWeaponSystems();
        for (unsigned slot = 0; slot < Tank::NUM_WEAPON_SLOTS; ++slot)
        {
            ASSERT_NE(slots[slot], nullptr);
            EXPECT_EQ(slots[slot]->getType(), c.types[slot]) << slot;
            EXPECT_NO_THROW(slots[slot]->fire(0.0f)) << slot;
        }
        EXPECT_FALSE(log.contains("ERROR")) << log.text();
    }
}
