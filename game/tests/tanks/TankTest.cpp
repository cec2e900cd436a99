/*
 * Builds tanks from XML parameter and model files and checks what they hold afterwards: speeds,
 * weapons, errors for bad input, the network state and the flags set during play. Tests of the
 * state write bits in a fixed order, a prediction flag, the core state, a stabilisation flag and
 * three angles, then let a tank read them. Tests of settings load a second file into a tank that
 * already exists and look for the change. The gun registered here stands in for a real weapon, and
 * the order of steps matters wherever a log, a parameter or a geometry count is taken first.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AngleHelpers.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Scheduler.h"
#include "TankTestSupport.h"
#include "ThrownMessage.h"
#include "weapons/WeaponSystem.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"

using namespace tank_test;

namespace
{

// A weapon that counts how often the tank initialised it.
class CountingGun : public WeaponSystem
{
public:
    // Must match the name given to the registrar. Weapon slots leave the suffix out: the slot
    // entry says CountingGun and the loader looks for CountingGunServer, just as the entry Nothing
    // ends in a message about NothingServer.
    std::string getType() const override { return "CountingGunServer"; }
    // Hands the section on to the base class before counting, as the gun reads no parameters
    // itself. The test of the weapon slots expects its ammunition to come from that section.
    void init(Controllable* tank, const std::string& section) override
    {
        WeaponSystem::init(tank, section);
        ++inits;
    }
    // Tells a kept weapon from a replaced one: a gun built anew would start again from 0.
    int inits = 0;
};

// Registers the gun while static objects are constructed, before a test runs, so that parameter
// files can name it as a weapon class.
const dyn_class_loading::ClassRegistrar<WeaponSystem, CountingGun> gun_registrar("CountingGunServer");

class TankTest : public TankFixture
{
protected:
    // A tank that has all angles and hitpoints set to recognisable values.
    Tank* sender(bool stabilised)
    {
        Tank* tank = makeTank(at(1, 2, 3));
        udpeer::BitStream source;
        // No prediction is requested. The core state that follows is the tank's own, so reading it
        // back leaves the tank at (1, 2, 3) and changes only the angles.
        source.write(false);
        tank->writeCoreState(source, true);
        source.write(stabilised);
        // The reader expects this order. The yaw of 6.0 lies just below a full turn (about 6.283),
        // and the second angle is taken as elevation or as pitch depending on the flag written
        // before it.
        network::writeAngle(source, 6.0f);  // yaw
        network::writeAngle(source, -0.2f); // elevation or pitch
        network::writeAngle(source, 0.3f);  // steer
        tank->readStateFromBitstream(source, OST_CORE, 0);
        // Hitpoints belong to the extra state, which OST_CORE leaves out, so they are set
        // directly. 37 differs from the 100 a new tank has.
        tank->setHitpoints(37, true);
        return tank;
    }
};

// The default parameters less one entry, so that a failing load can only be complaining about that
// key.
std::string withoutKey(const std::string& key)
{
    TankValues values = defaultTankValues();
    values.erase(key);
    return parameterFile(section(values));
}

} // namespace

TEST_F(TankTest, LoadsDefaultsThenItsTypeAndFillsEmptySlotsWithDummies)
{
    // Must exist before the tank is made, because the dummies are reported while the tank loads.
    LogCapture log;
    Tank* tank = makeTank();
    EXPECT_FLOAT_EQ(12.0f, tank->getMaxSpeed()); // 10 from the root, 2 from the type
    EXPECT_EQ(100u, tank->getMaxHitpoints());
    EXPECT_EQ(100u, tank->getHitpoints());
    for (WeaponSystem* weapon : tank->getWeaponSystems())
    {
        ASSERT_NE(nullptr, weapon);
        EXPECT_EQ("WeaponSystemServer", weapon->getType());
        EXPECT_EQ("dummy_weapon_system", weapon->getSection());
    }
    // One message for each slot and not two, although the root and the type are loaded one after
    // the other: the second load finds the dummies in place.
    EXPECT_EQ(4u, log.count("was not initialized. Creating dummy weapon."));
    EXPECT_TRUE(log.contains("Weapon slot 3 was not initialized. Creating dummy weapon.\n"));
    EXPECT_EQ(4u, tank->getWheels().size());
    // The markers are gone from the body; their places are kept.
    EXPECT_EQ(nullptr, tank->getTarget()->getGeom("turret"));
    EXPECT_EQ(Vector(0, 0.8f, 0), tank->getTurretPosition());
    EXPECT_EQ(Vector(0, 0, -0.3f), tank->getBarrelPosition());
}

TEST_F(TankTest, WeaponSlotsOfTheTypeReplaceTheDummiesOfTheFirstLoad)
{
    // Set before the tank is made, since the guns are initialised during its loading and take
    // their 5 rounds from this section.
    GlobalParameters::instance().set<unsigned>("gun.max_ammo", 5);
    std::string slots;
    for (int slot = 0; slot < 4; ++slot)
        slots += weaponSlot("[" + std::to_string(slot) + ";CountingGun;gun]");
    writeTanks(defaultTankValues(), superSection(MODEL, slots));
    LogCapture log;
    Tank* tank = makeTank();
    // The root section names no weapons and is loaded first, so each slot gets a dummy before the
    // type's entries put the guns in.
    EXPECT_EQ(4u, log.count("was not initialized. Creating dummy weapon."));
    for (WeaponSystem* weapon : tank->getWeaponSystems())
    {
        ASSERT_NE(nullptr, weapon);
        EXPECT_EQ("CountingGunServer", weapon->getType());
        EXPECT_EQ(5u, weapon->getAmmo());
    }

    // The same entry again keeps the weapon and initialises it once more.
    WeaponSystem* before = tank->getWeaponSystems()[2];
    // The entry repeats slot, class and section of the gun already in slot 2.
    writeText("more.xml", parameterFile(superSection("x", weaponSlot("[2;CountingGun;gun]"))));
    tank->loadParameters("more.xml", "x");
    EXPECT_EQ(before, tank->getWeaponSystems()[2]);
    // One initialisation from makeTank and one from this load. A replaced gun would show 1.
    EXPECT_EQ(2, static_cast<CountingGun*>(before)->inits);
}

TEST_F(TankTest, BadWeaponSlotsAreRefusedOrLogged)
{
    Tank* tank = makeTank();
    struct Case
    {
        const char* value;
        const char* message; // thrown, or empty when only logged
        const char* logged;
    };
    // The first two entries have two and four fields instead of three. The next three have a slot
    // outside 0 to 3 or one that is no number. The last is well formed but names an unregistered
    // class, which is logged and doesn't stop the load.
    const Case cases[] = {
        {"[1;CountingGun]", "Incorrect weapon slot format :tank.weapon_slot: [1;CountingGun]", ""},
        {"[1;CountingGun;gun;x]", "Incorrect weapon slot format :tank.weapon_slot: [1;CountingGun;gun;x]",
         ""},
        {"[4;CountingGun;gun]", "Incorrect weapon slot: 4", ""},
        {"[one;CountingGun;gun]", "Incorrect weapon slot: one", ""},
        {"[-1;CountingGun;gun]", "Incorrect weapon slot: -1", ""},
        {"[1;Nothing;gun]", "", "Couldn't load class NothingServer because it was not registered."},
    };
    for (const Case& c : cases)
    {
        writeText("slot.xml", parameterFile(section({}, weaponSlot(c.value))));
        // A new capture for each case, so that a message from an earlier entry can't satisfy a
        // later check.
        LogCapture log;
        const std::string thrown = thrownMessage([&] { tank->loadParameters("slot.xml", ""); });
        // An empty message marks the case that is only logged.
        if (*c.message)
        {
            EXPECT_NE(std::string::npos, thrown.find(c.message)) << c.value << ": " << thrown;
            // The error also carries the file and the section being loaded; the section is empty
            // here, hence the blank after the comma.
            EXPECT_NE(std::string::npos, thrown.find("Tank::loadParameters(slot.xml, )")) << thrown;
        }
        else
        {
            EXPECT_EQ("(nothing thrown)", thrown) << c.value;
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
            // The failed slot was emptied and holds a dummy again.
            EXPECT_EQ("WeaponSystemServer", tank->getWeaponSystems()[1]->getType());
        }
    }
}

TEST_F(TankTest, MissingOrBadParametersAreNamed)
{
    struct Case
    {
        const char* key;
        const char* message;
        bool with_context; // the collision and armour keys carry the load's context
    };
    const Case cases[] = {
        {"collision_max_damage", "Unable to find parameter: tank.collision_max_damage", true},
        {"rear_armor_factor", "Unable to find parameter: tank.rear_armor_factor", true},
        {"suspension_k", "Unable to find parameter: tank.suspension_k", false},
        {"max_pitch_speed", "Unable to find parameter: tank.max_pitch_speed", false},
    };
    for (const Case& c : cases)
    {
        // A bare tank for each case and not one from makeTank, whose earlier load would already
        // have supplied the parameter.
        Tank tank;
        writeText("partial.xml", withoutKey(c.key));
        const std::string thrown =
            thrownMessage<ParamNotFoundException>([&] { tank.loadParameters("partial.xml", ""); });
        EXPECT_NE(std::string::npos, thrown.find(c.message)) << thrown;
        // Checks both directions: the context has to be absent where the case says so.
        EXPECT_EQ(c.with_context, thrown.find("Tank::loadParameters(partial.xml, )") != std::string::npos)
            << thrown;
    }

    TankValues values = defaultTankValues();
    // Present but not a number. Here the error has to name the file.
    values["steer_speed"].second = "fast";
    writeText("bad.xml", parameterFile(section(values)));
    Tank tank;
    const std::string thrown = thrownMessage([&] { tank.loadParameters("bad.xml", ""); });
    EXPECT_NE(std::string::npos, thrown.find("bad.xml")) << thrown;

    Tank other;
    EXPECT_NE(std::string::npos,
              thrownMessage([&] { other.loadParameters("nowhere.xml", ""); }).find("nowhere.xml"));
}

TEST_F(TankTest, ReplayCopyTakesTanksXmlAloneAndNoWeapons)
{
    Tank* tank = makeTank(at(0, 3, 0));
    writeText("upgrade.xml",
              parameterFile(superSection("speed1", variable("delta_max_speed", "float", "5"))));
    tank->loadParameters("upgrade.xml", "speed1");
    // Deltas add up over loads: 10 from the root, 2 from the type and 5 from the upgrade.
    EXPECT_FLOAT_EQ(17.0f, tank->getMaxSpeed());

    // Declared before the copy, so that the copy is destroyed first, while its simulator still
    // exists.
    physics::OdeSimulator replay("replay");
    std::unique_ptr<Controllable> copy = tank->clone(&replay);
    Tank* replica = dynamic_cast<Tank*>(copy.get());
    ASSERT_NE(nullptr, replica);
    // 10 + 2 again: the upgrade loaded into the original isn't passed on to the copy.
    EXPECT_FLOAT_EQ(12.0f, replica->getMaxSpeed());
    EXPECT_EQ(CL_CLIENT_PREDICTION, replica->getLocation());
    EXPECT_TRUE(replica->isLocallyControlled());
    // Unlike a normal tank, whose empty slots hold dummies, the copy has null pointers. Code that
    // walks the weapons of a tank from the replay world has to check for them.
    for (WeaponSystem* weapon : replica->getWeaponSystems())
        EXPECT_EQ(nullptr, weapon);
    EXPECT_EQ(4u, replica->getWheels().size());
    EXPECT_EQ(tank->getTurretPosition(), replica->getTurretPosition());
}

TEST_F(TankTest, StateRoundTripsThroughTheWire)
{
    for (bool stabilised : {false, true})
    {
        Tank* source = sender(stabilised);
        Tank* target = makeTank();
        udpeer::BitStream stream;
        source->writeStateToBitstream(stream, OST_BOTH);
        target->readStateFromBitstream(stream, OST_BOTH, 0);
        // The reader must consume exactly what the writer produced, or whatever follows in the
        // same stream would be read from the wrong bit.
        EXPECT_EQ(0u, stream.getNumberOfUnreadBits());

        float yaw = 0.0f, pitch = 0.0f;
        // The yaw has been through the wire twice, once in sender() and once here, and each pass
        // may lose one step of about 0.0001. Hence the tolerance of two steps below.
        target->getTurretAngles(yaw, pitch);
        // The wire truncates to steps of 2pi / 65535.
        EXPECT_NEAR(6.0f, yaw, 2.0f * TWO_PI_F / 65535.0f);
        EXPECT_EQ(stabilised, target->isDoingStabilization());
        // The second angle lands where the sender had it: elevation or pitch.
        EXPECT_NEAR(-0.2f, stabilised ? target->getStabilizedElevation() : pitch, 1e-3f);
        EXPECT_NEAR(0.3f, target->getSteerAngle(), 1e-3f);
        EXPECT_EQ(37u, target->getHitpoints());
        EXPECT_NEAR(0.0f, (target->getPosition() - Vector(1, 2, 3)).length(), 1e-3f);
    }
}

TEST_F(TankTest, StateHasTheExactLayout)
{
    Tank* tank = sender(true);
    tank->setShield(true);

    // Written by hand, field by field, so that a changed order or width in the tank's writer shows
    // up here. Such a change has to be made in the reader too.
    udpeer::BitStream extra;
    tank->writeStateToBitstream(extra, OST_EXTRA);
    udpeer::BitStream expected_extra;
    expected_extra.write(false); // no prediction requested
    expected_extra.write(std::uint32_t(37));
    expected_extra.write(true);  // invincible
    expected_extra.write(true);  // shield
    expected_extra.write(false); // healing
    for (int slot = 0; slot < 4; ++slot)
    {
        expected_extra.write(std::uint32_t(1)); // a dummy's one unit of ammunition
        expected_extra.write(false);
        expected_extra.write(false);
        expected_extra.write(false);
    }
    // Has to stop the test on a mismatch: the comparison below reads as many bytes from the
    // expected buffer as the actual one holds.
    ASSERT_EQ(expected_extra.getNumberOfBitsUsed(), extra.getNumberOfBitsUsed());
    EXPECT_EQ(0, std::memcmp(expected_extra.getData(), extra.getData(), extra.getNumberOfBytesUsed()));

    udpeer::BitStream core;
    tank->writeStateToBitstream(core, OST_CORE | OST_CLIENT_SIDE_PREDICTION);
    udpeer::BitStream expected_core;
    // True this time, because OST_CLIENT_SIDE_PREDICTION is among the flags.
    expected_core.write(true);
    // Taken from the tank itself, so this test fixes the place of the core state in the stream but
    // not the layout within it.
    tank->writeCoreState(expected_core, true);
    expected_core.write(true);
    float yaw = 0.0f, pitch = 0.0f;
    tank->getTurretAngles(yaw, pitch);
    network::writeAngle(expected_core, yaw);
    // The sender is stabilised, so the second angle is the elevation and not the pitch that
    // getTurretAngles returned.
    network::writeAngle(expected_core, tank->getStabilizedElevation());
    network::writeAngle(expected_core, tank->getSteerAngle());
    ASSERT_EQ(expected_core.getNumberOfBitsUsed(), core.getNumberOfBitsUsed());
    EXPECT_EQ(0, std::memcmp(expected_core.getData(), core.getData(), core.getNumberOfBytesUsed()));
}

TEST_F(TankTest, ShortOrCorruptStateLeavesTheTankAlone)
{
    Tank* source = sender(false);
    udpeer::BitStream full;
    source->writeStateToBitstream(full, OST_BOTH);

    Tank* target = makeTank(at(7, 8, 9));
    target->setHitpoints(55, true);
    // Each value differs from what the sender would bring (yaw 6.0, pitch -0.2, steer 0.3, 37
    // hitpoints, position (1, 2, 3)), so a state applied in part is noticed.
    auto unchanged = [&](const std::string& what) {
        float yaw = 0.0f, pitch = 0.0f;
        target->getTurretAngles(yaw, pitch);
        EXPECT_EQ(0.0f, yaw) << what;
        EXPECT_EQ(0.0f, pitch) << what;
        EXPECT_EQ(0.0f, target->getSteerAngle()) << what;
        EXPECT_EQ(55u, target->getHitpoints()) << what;
        EXPECT_EQ(Vector(7, 8, 9), target->getPosition()) << what;
    };

    // Cut inside the core state, inside the angles, and inside the last weapon.
    const std::size_t bits = full.getNumberOfBitsUsed();
    // Counted from the end, the extra state takes up the last EXTRA_STATE_BITS. Ten bits less cuts
    // the last angle. Twenty more cuts the hitpoints, when core state and angles have arrived
    // complete and still must not be applied. The last case lacks a single bit. One target serves
    // all cuts, so damage from one would also show in the next.
    for (std::size_t keep :
         {std::size_t(0), std::size_t(1), std::size_t(60), bits - Tank::EXTRA_STATE_BITS - 10,
          bits - Tank::EXTRA_STATE_BITS + 20, bits - 1})
    {
        udpeer::BitStream cut;
        cut.writeBits(full.getData(), keep, false);
        EXPECT_FALSE(thrownMessage([&] {
                         target->readStateFromBitstream(cut, OST_BOTH, 0);
                     }).find("Truncated or invalid state of tank") == std::string::npos)
            << keep;
        unchanged("cut at " + std::to_string(keep));
    }

    // A velocity whose length is not a number.
    udpeer::BitStream corrupt;
    // The transform is valid and differs from the target's, so applying it before the velocity is
    // checked would move the tank. The zero words after the NaN let the stream run on well past
    // the bad value.
    corrupt.write(false);
    network::writeMatrix(corrupt, at(1, 1, 1), true);
    corrupt.write(std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 30; ++i)
        corrupt.write(std::uint32_t(0));
    EXPECT_NE("(nothing thrown)",
              thrownMessage([&] { target->readStateFromBitstream(corrupt, OST_BOTH, 0); }));
    unchanged("non-finite velocity");
}

TEST_F(TankTest, CompareStateToleratesSmallTurretDifferences)
{
    LogCapture log;
    Tank* a = makeTank();
    Tank* b = makeTank();
    struct Case
    {
        const char* what;
        float yaw_a, yaw_b, pitch_a, pitch_b;
        bool same;
        const char* line;
    };
    // The wire can shift a difference by up to one step, about 0.0001, so the values keep that
    // distance from the limit: 0.0009 arrives as less than 0.001, and 0.0015 as at least 0.0014.
    // In the wrap case the angles are 0.0005 apart across zero, although subtracting them gives
    // almost a full turn.
    const Case cases[] = {
        {"equal", 1.0f, 1.0f, 0.1f, 0.1f, true, ""},
        {"yaw 0.0009 apart", 1.0f, 1.0009f, 0.1f, 0.1f, true, ""},
        {"yaw 0.0015 apart", 1.0f, 1.0015f, 0.1f, 0.1f, false, "State different: state_diff_yaw is "},
        {"yaw across the wrap", 0.0002f, TWO_PI_F - 0.0003f, 0.1f, 0.1f, true, ""},
        {"pitch 0.002 apart", 1.0f, 1.0f, 0.1f, 0.102f, false, "State different: state_diff_pitch is "},
    };
    for (const Case& c : cases)
    {
        for (auto& [tank, yaw, pitch] :
             {std::tuple(a, c.yaw_a, c.pitch_a), std::tuple(b, c.yaw_b, c.pitch_b)})
        {
            // The angles are set through a state, as the prediction sets them.
            udpeer::BitStream s;
            s.write(false);
            // Each tank gets its own core state back, so that only yaw and pitch can change
            // between the cases.
            tank->writeCoreState(s, true);
            s.write(false);
            network::writeAngle(s, yaw);
            network::writeAngle(s, pitch);
            network::writeAngle(s, 0.0f);
            tank->readStateFromBitstream(s, OST_CORE, 0);
        }
        // The wire quantises to 2pi / 65535; compare with what arrived.
        float ya = 0, pa = 0, yb = 0, pb = 0;
        a->getTurretAngles(ya, pa);
        b->getTurretAngles(yb, pb);
        // Cleared after both states are read, so that the lines checked below come from this
        // comparison.
        log.clear();
        EXPECT_EQ(c.same, a->compareState(*b)) << c.what << " " << ya << " " << yb << " " << pa << " " << pb;
        if (!c.same)
        {
            EXPECT_TRUE(log.contains(c.line)) << c.what << ": " << log.text();
        }
    }
}

TEST_F(TankTest, HitpointChangesMarkTheExtraStateDirty)
{
    Tank* tank = makeTank();
    tank->clearDirty();
    tank->setShield(true);
    EXPECT_TRUE(tank->isDirty());
    // Cleared again, so that the hitpoints have to set the mark by themselves.
    tank->clearDirty();
    tank->setHitpoints(50, true);
    EXPECT_TRUE(tank->isDirty());
}

// The tank reads its healing skill and the speed limit of healing every
// step, through the addresses the parameter stores keep: equipment loaded
// after the tank has stepped, and a limit changed later, count at once.
TEST_F(TankTest, HealingFollowsSettingsChangedAfterTheTankHasStepped)
{
    GlobalParameters& globals = GlobalParameters::instance();
    globals.set<float>("server.logic.tank_heal_velocity_threshold", 1e6f); // a falling tank is slow enough
    Tank* tank = makeTank(at(0, 50, 0));
    tank->setOwner(udpeer::SystemAddress(0x0100007fu, 4000));
    // Leaves 50 points to gain. They have to last for all the healing below: a tank that was full
    // again would show no rise and fail the last check.
    tank->setHitpoints(int(tank->getMaxHitpoints()) - 50, false);
    // One physics step decides whether the tank heals; the scheduler then
    // runs the heal task, if any, for a fifth of a second.
    const auto healed = [&] {
        // The step has to come before the scheduler's update, since it starts or stops the task
        // that the update runs.
        const std::uint32_t before = tank->getHitpoints();
        step();
        Scheduler::instance().update(0.2f);
        return tank->getHitpoints() > before;
    };

    EXPECT_FALSE(healed()) << "no healing skill yet";
    writeText("data/config/equipment.xml",
              parameterFile(superSection("healer", variable("heal_skill", "bool", "1"))));
    tank->loadParameters("data/config/equipment.xml", "healer");
    EXPECT_TRUE(healed()) << "the skill, loaded as equipment is";

    // The tank is in free fall with no ground below, so its speed is above a limit of 0.
    globals.set<float>("server.logic.tank_heal_velocity_threshold", 0.0f);
    EXPECT_FALSE(healed()) << "too fast for the new limit";
    globals.set<float>("server.logic.tank_heal_velocity_threshold", 1e6f);
    EXPECT_TRUE(healed());
}

// Asked for at every contact of the hull, so read where the parameters keep
// it: an upgrade loaded later and the clearing at destruction count at once.
TEST_F(TankTest, RamUpgradeFollowsItsLoadingAndItsClearing)
{
    Tank* tank = makeTank();
    EXPECT_FALSE(tank->hasRamUpgrade());
    writeText("data/config/upgrades.xml",
              parameterFile(superSection("armor1", variable("ram_upgrade", "bool", "1"))));
    tank->loadParameters("data/config/upgrades.xml", "armor1");
    EXPECT_TRUE(tank->hasRamUpgrade());
    tank->clearRamUpgrade();
    EXPECT_FALSE(tank->hasRamUpgrade());
}

TEST_F(TankTest, BoostSavesAndRestoresTheDrive)
{
    Tank* tank = makeTank();
    tank->setBoost(true);
    EXPECT_FLOAT_EQ(30.0f, tank->getMaxSpeed());
    // Boosting twice must not save the drive again: the saved speed would then be the boosted 30,
    // and switching off would restore 30 instead of 12.
    tank->setBoost(true);
    tank->setBoost(false);
    EXPECT_FLOAT_EQ(12.0f, tank->getMaxSpeed());
}

TEST_F(TankTest, CarryingNeedsAClearLineOnTheServerOnly)
{
    writeText("data/models/wall.xml", rigidBody(true, box("wall", Vector(4, 0.2f, 4), 1.0f)));
    writeText("data/models/crate.xml", rigidBody(false, box("box", Vector(1, 1, 1), 10.0f)));
    Tank* tank = makeTank(at(0, 1, 0));
    std::unique_ptr<RigidBody> ball =
        RigidBody::create("crate", "RigidBody", game_state_->getSimulator(), false);
    // Well to the side of the tank, so that the crate itself isn't what blocks the line.
    ball->setTransform(at(10, 0, 0));
    // The game state now owns the crate. The plain pointer stays usable until the object is
    // deleted.
    RigidBody* object = static_cast<RigidBody*>(game_state_->addGameObject(std::move(ball)));

    // A slab between the turret (1.8 m up) and the docking position (3 m up).
    std::unique_ptr<RigidBody> wall =
        RigidBody::create("wall", "RigidBody", game_state_->getSimulator(), false);
    // The slab is 0.2 thick and so fills the heights from 2.3 to 2.5.
    wall->setTransform(at(0, 2.4f, 0));
    RigidBody* slab = static_cast<RigidBody*>(game_state_->addGameObject(std::move(wall)));
    // Counted before anything is carried, to compare with later.
    const std::size_t geoms = tank->getTarget()->getGeoms().size();
    EXPECT_FALSE(tank->carryObject(object));
    EXPECT_EQ(nullptr, tank->getCarriedObject());

    // The slab is still in place; only the location has changed, and a client doesn't test the
    // line.
    tank->setLocation(CL_CLIENT);
    EXPECT_TRUE(tank->carryObject(object));
    EXPECT_EQ(object, tank->getCarriedObject());
    // Carrying adds a clone of the object's geometry to the tank's own body, at the end of its
    // list. Dropping has to take it off again, or the count would grow with each pickup.
    EXPECT_EQ(geoms + 1, tank->getTarget()->getGeoms().size());
    EXPECT_EQ("box-clone", tank->getTarget()->getGeoms().back()->getName());
    tank->dropCarriedObject();
    EXPECT_EQ(nullptr, tank->getCarriedObject());
    EXPECT_EQ(geoms, tank->getTarget()->getGeoms().size());
    // The crate is left at the docking position, 2 up and 0.5 along z from the tank at (0, 1, 0),
    // and not where it was picked up.
    EXPECT_NEAR(0.0f, (object->getPosition() - Vector(0, 3, 0.5f)).length(), 1e-4f);

    // Without the slab the server lets it carry too.
    game_state_->deleteGameObject(slab->getId());
    // Back on the server, where the same call failed before; the slab was the only obstacle.
    tank->setLocation(CL_SERVER);
    EXPECT_TRUE(tank->carryObject(object));
    tank->dropCarriedObject();
}
