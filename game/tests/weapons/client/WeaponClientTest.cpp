/*
 * Checks the client halves of the weapons without real visuals: a fake set of effects writes down
 * what it is asked to play or show, and the tests compare that record with the expected one. The
 * fixture installs the fake after the base set-up and takes it out once the weapons are destroyed.
 * Tests arm tanks, fire or start and stop the weapon, and move time on through the Scheduler or a
 * single physics step. Server halves take part just where the recoil of both sides must match. The
 * fake's record adds up over a whole test, loops included.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KeepRegisteredClass.h"
#include "WeaponTestSupport.h"
#include "LogCapture.h"
#include "weapons/BoostClient.h"
#include "weapons/InstantHitWeaponClient.h"
#include "weapons/MissileLauncherClient.h"
#include "weapons/TankCannonClient.h"
#include "weapons/TankMineDispenserClient.h"
#include "visuals/WeaponEffects.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/MissileLauncherServer.h"
#include "weapons/TankCannonServer.h"

using namespace weapon_test;

namespace
{

// Records what the weapons ask of the visuals and the client logic.
class FakeEffects : public WeaponEffects
{
public:
    class Sound : public LoopingSound
    {
    public:
        // Counts living sounds in the fake's own counter, so a test can tell that a weapon has
        // dropped its loop. Because of the reference, a sound must not outlive the FakeEffects
        // that made it.
        explicit Sound(int& alive) : alive_(alive) { ++alive_; }
        ~Sound() override { --alive_; }

    private:
        int& alive_;
    };

    class Emitter : public TracerEmitter
    {
    public:
        explicit Emitter(float speed) : speed_(speed) {}
        float getMeanSpeed() const override { return speed_; }
        void setParticleLifetime(float seconds) override { lifetime = seconds; }
        // Stays at -1 until a weapon sets a lifetime, which lets a test tell an untouched emitter
        // from one that was given a value.
        float lifetime = -1.0f;

    private:
        float speed_;
    };

    bool hasVisual(const Tank&) const override { return true; }
    bool isOwnView(const Tank& tank) const override { return &tank == own_view; }
    void playFireEffect(Tank&, const std::string& sound) override { calls.push_back("fire " + sound); }
    void playSound(Tank&, const std::string& sound) override { calls.push_back("sound " + sound); }
    void setFiringEffects(Tank&, const std::string& group, bool on) override
    {
        calls.push_back(group + (on ? " on" : " off"));
    }
    void setBoostEffect(Tank&, bool on) override { calls.push_back(on ? "boost on" : "boost off"); }
    std::unique_ptr<LoopingSound> startLoopingSound(Tank&, const std::string& sound, float gain) override
    {
        // std::to_string prints six decimals, so a gain of 0.5 is recorded as 0.500000 and
        // expected texts must spell it that way.
        calls.push_back("loop " + sound + " " + std::to_string(gain));
        return std::make_unique<Sound>(looping);
    }
    std::vector<TracerEmitter*> findTracerEmitters(Tank&, const std::string& node_name) override
    {
        std::vector<TracerEmitter*> found;
        // Another node name gives an empty list, which is how a test acts out a missing tracer
        // effect. The pointers lead into emitters, so that vector must not grow or be replaced
        // while a weapon may still use them.
        if (node_name == "mg_tracer")
            for (Emitter& e : emitters)
                found.push_back(&e);
        return found;
    }
    void revealTank(Tank&) override { calls.push_back("reveal"); }
    void showHit(udpeer::BitStream& payload) override
    {
        // The payload is written into a stream kept by the fake, so a test can read the message
        // after the weapon's call has returned.
        hits.emplace_back();
        hits.back().write(payload);
    }

    // Null matches no tank, so until a test sets this, every tank counts as somebody else's.
    const Tank* own_view = nullptr;
    std::vector<std::string> calls;
    std::vector<udpeer::BitStream> hits;
    std::vector<Emitter> emitters{Emitter(100.0f), Emitter(50.0f)};
    int looping = 0;
};

class WeaponClientTest : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        // BoostClient is otherwise named here only as a string, which does not make the linker
        // keep its registrar.
        program_data::keepRegisteredClass<BoostClient>();
        GlobalParameters& p = GlobalParameters::instance();
        p.set<std::string>("mg.tracer_effect", "mg_tracer");
        p.set<std::string>("mg.effect_group", "mg_effects");
        p.set<std::string>("mg.sound_effect", "mg_loop.wav");
        p.set<float>("mg.feedback_interval", 0.15f);
        p.set<std::string>("sfx.lay_mine", "lay_mine.wav");
        p.set<std::string>("sfx.mg_overheating", "mg_overheating.wav");
        setWeaponEffects(&effects_);
    }

    void TearDown() override
    {
        // The weapons go first, while the fake is still installed and alive: a looping sound they
        // hold counts itself down in effects_ when it is destroyed.
        weapons_.clear();
        setWeaponEffects(nullptr);
        WeaponFixture::TearDown();
    }

    // The velocity the tank gains in one step beyond falling.
    Vector gainedInOneStep(Tank* tank, const std::function<void()>& fire)
    {
        // A sleeping body is left out of the physics step. It would not fall, and the gravity
        // subtracted below would then look like a gain.
        tank->setSleeping(false);
        const Vector before = tank->getLinearVel();
        fire();
        game_state_->getSimulator()->frameMove(DT);
        // Taking off one DT of gravity is right only for a tank in free fall; a contact during the
        // step would be counted as recoil too.
        return tank->getLinearVel() - before - Vector(0, -9.81f * DT, 0);
    }

    FakeEffects effects_;
};

} // namespace

// The client half pushes the own tank exactly as the server's half pushes
// the server's tank, so that prediction needs no correction after a shot.
TEST_F(WeaponClientTest, BothHalvesKickTheTankAlike)
{
    // Referring to the classes keeps their registrars in the test program.
    EXPECT_EQ(MissileLauncherServer().getType(), "MissileLauncherServer");
    EXPECT_EQ(TankCannonServer().getType(), "TankCannonServer");
    GlobalParameters::instance().set<float>("missile.recoil", 200.0f);
    struct Case
    {
        const char* server;
        const char* client;
        const char* section;
    };
    const Case cases[] = {{"TankCannonServer", "TankCannonClient", "cannon"},
                          {"MissileLauncherServer", "MissileLauncherClient", "missile"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.section);
        Matrix pose;
        // Both tanks get the same turn because the kicks are compared as vectors, not just by
        // length. Only their x positions differ, by 50 m.
        pose.loadCoordRotation(0.7f, 1);
        pose.setTranslation(Vector(0, 100, 0));
        Tank* server_tank = makePlayerTank(1, pose);
        pose.setTranslation(Vector(50, 100, 0));
        Tank* client_tank = makePlayerTank(2, pose);
        client_tank->setLocation(CL_CLIENT);
        WeaponSystem* server = arm(server_tank, c.server, c.section);
        WeaponSystem* client = arm(client_tank, c.client, c.section);

        // This step moves the client's tank as well, but gainedInOneStep reads the starting
        // velocity afresh on each call, so the earlier fall does not count.
        const Vector on_server = gainedInOneStep(server_tank, [server] { server->fire(0.0f); });
        const Vector on_client = gainedInOneStep(client_tank, [client] { client->fire(0.0f); });
        // Without this check two halves that give no kick at all would pass as alike.
        EXPECT_GT(on_server.length(), 0.1f);
        EXPECT_NEAR((on_server - on_client).length(), 0.0f, 1e-4f);
        EXPECT_NEAR((server_tank->getAngularVel() - client_tank->getAngularVel()).length(), 0.0f, 1e-4f);
        // Weapons are dropped before the tanks they were armed on. The launched bodies are taken
        // off the logic's list before deleteScheduled() so that the list keeps no dead pointers,
        // and the next case starts with no leftovers.
        weapons_.clear();
        for (GameObject* object : std::vector<GameObject*>{server_tank, client_tank})
            object->scheduleForDeletion();
        for (RigidBody* launched : logic_->added)
            launched->scheduleForDeletion();
        logic_->added.clear();
        deleteScheduled();
    }
    // One list covers both cases, since calls is not cleared between them: two entries for the
    // cannon, then two for the missile. An entry caused by a server half would make it too long.
    const std::vector<std::string> expected = {"fire cannon_fire.wav", "reveal", "sound missile_launch.wav",
                                               "reveal"};
    EXPECT_EQ(effects_.calls, expected);
}

TEST_F(WeaponClientTest, OnlyTheLayerHearsAMineBeingLaid)
{
    Tank* own = makePlayerTank(1, at(0, 100, 0));
    Tank* other = makePlayerTank(2, at(20, 100, 0));
    // Both tanks fire the same weapon, so the own view is the one thing that can explain a single
    // sound in the record.
    effects_.own_view = own;
    arm(own, "TankMineDispenserClient", "mine")->fire(0.0f);
    arm(other, "TankMineDispenserClient", "mine")->fire(0.0f);
    EXPECT_EQ(effects_.calls, std::vector<std::string>{"sound lay_mine.wav"});
}

// While the machine gun fires on a client: a looping sound, the muzzle
// effects, tracers ending at the target and a hit effect every 0.15 s made
// from a hit message in the server's layout.
TEST_F(WeaponClientTest, FiringMachineGunShowsTracersAndHits)
{
    Tank* shooter = makePlayerTank(1, at(0, 100, 0));
    shooter->setLocation(CL_CLIENT);
    // The target is 0.8 m higher than the shooter and 20 m along -z, so a level shot from 0.8 m
    // above the shooter's origin meets it.
    Tank* target = makePlayerTank(2, at(0, 100.8f, -20));
    auto* mg = arm<InstantHitWeaponClient>(shooter, "InstantHitWeaponClient", "mg");
    EXPECT_EQ(mg->getNumTracerEmitters(), 2u);

    EXPECT_TRUE(mg->startFiring());
    EXPECT_TRUE(mg->hasTracerTask());
    EXPECT_TRUE(mg->hasFiringSound());
    EXPECT_EQ(effects_.looping, 1);
    ASSERT_EQ(effects_.hits.size(), 1u) << "the first hit at once";

    udpeer::BitStream& hit = effects_.hits[0];
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    // The reads follow the message's order: shooter's address and port, target's address and port,
    // point, normal, then two single bytes. && works from left to right and stops at the first
    // failure, so the fields cannot be read out of turn.
    ASSERT_TRUE(hit.read(address) && hit.read(port));
    EXPECT_EQ(udpeer::SystemAddress(address, port), player(1));
    ASSERT_TRUE(hit.read(address) && hit.read(port));
    EXPECT_EQ(udpeer::SystemAddress(address, port), target->getOwner());
    Vector on_ray, normal;
    ASSERT_TRUE(hit.read(on_ray.x_) && hit.read(on_ray.y_) && hit.read(on_ray.z_));
    ASSERT_TRUE(hit.read(normal.x_) && hit.read(normal.y_) && hit.read(normal.z_));
    // The target's centre is at z = -20 and the hit at z = -18, so its front lies 2 m before the
    // centre.
    EXPECT_NEAR((on_ray - Vector(0, 100.8f, -18)).length(), 0.0f, 1e-3f);
    // The hit effect faces back toward the shooter, off the target's front.
    EXPECT_NEAR((normal - Vector(0, 0, 1)).length(), 0.0f, 1e-3f);
    std::uint8_t code = 0, kind = 0;
    ASSERT_TRUE(hit.read(code) && hit.read(kind));
    EXPECT_EQ(code, 5);
    EXPECT_EQ(kind, 1);
    // Nothing may be left over, so a field added to the end of the message fails here.
    EXPECT_EQ(hit.getNumberOfUnreadBits(), 0u);

    // With an interval of 0.15 s the second hit falls into the second of these updates. At 0.2 s
    // in all, the third, due at 0.3 s, is still to come, hence two hits below.
    Scheduler::instance().update(0.1f);
    Scheduler::instance().update(0.1f); // the tracers are due after 0.2 s
    // For 17.7 m the sum gives 17.6 / 100 = 0.176 s here and 17.6 / 50 = 0.352 s for the slower
    // emitter, so each lifetime follows that emitter's own speed.
    EXPECT_NEAR(effects_.emitters[0].lifetime, (17.7f - 0.1f) / 100.0f, 1e-4f);
    EXPECT_NEAR(effects_.emitters[1].lifetime, (17.7f - 0.1f) / 50.0f, 1e-4f);
    EXPECT_EQ(effects_.hits.size(), 2u);

    EXPECT_TRUE(mg->stopFiring());
    EXPECT_FALSE(mg->hasTracerTask());
    EXPECT_FALSE(mg->hasHitFeedback());
    EXPECT_EQ(effects_.looping, 0);
    // A whole second would hold several more intervals, so an unchanged count proves that the
    // feedback task is gone and not merely late.
    Scheduler::instance().update(1.0f);
    EXPECT_EQ(effects_.hits.size(), 2u);
    EXPECT_FALSE(mg->stopFiring());
    const std::vector<std::string> expected = {"mg_effects on", "loop mg_loop.wav 0.500000",
                                               "mg_effects off"};
    EXPECT_EQ(effects_.calls, expected);
}

TEST_F(WeaponClientTest, TracerLifetimeAndWeaponCodes)
{
    // The tracer ends 0.1 m short of the target: 80 m at 200 m/s gives 79.9 / 200 = 0.3995 s.
    EXPECT_FLOAT_EQ(*InstantHitWeaponClient::tracerLifetime(80.0f, 200.0f), 79.9f / 200.0f);
    // Closer than 0.2 m: the shortest lifetime.
    EXPECT_FLOAT_EQ(*InstantHitWeaponClient::tracerLifetime(0.15f, 200.0f), 0.1f / 200.0f);

    Tank* tank = makePlayerTank(1, at(0, 100, 0));
    struct Case
    {
        const char* section;
        std::uint8_t code;
        bool warns;
    };
    // The last case is a section without a code of its own: it falls back to 5, the same as mg,
    // and is the only one that logs the unknown type.
    for (const Case& c : {Case{"mg", 5, false}, Case{"flamethrower", 6, false}, Case{"laser", 7, false},
                          Case{"tractor_beam", 8, false}, Case{"water_cannon", 5, true}})
    {
        SCOPED_TRACE(c.section);
        setBaseKeys(c.section);
        // No emitter of the fake answers to this name. For mg it replaces the value from SetUp,
        // which the next test's SetUp puts back.
        GlobalParameters::instance().set<std::string>(std::string(c.section) + ".tracer_effect", "none");
        // The capture has to exist before arm(), because both messages are logged while the weapon
        // is being set up.
        LogCapture log;
        auto* weapon = arm<InstantHitWeaponClient>(tank, "InstantHitWeaponClient", c.section);
        EXPECT_TRUE(log.contains("No tracer effect found for " + std::string(c.section)));
        EXPECT_EQ(weapon->getWeaponCode(), c.code);
        EXPECT_EQ(log.contains("Unknown weapon hit type in InstantHitWeapon."), c.warns);
    }
}

// A tracer effect whose shooter gives no usable speed (0 from the data, or
// an emitter that is gone) keeps the lifetime of its effect file: a lifetime
// divided by that speed would be infinite, negative or NaN.
TEST_F(WeaponClientTest, TracersWithoutAUsableSpeedKeepTheirLifetime)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity needs a case of its own: it passes a plain test for greater than zero, yet would
    // give a lifetime of 0.
    for (float speed : {0.0f, -50.0f, nan, inf})
    {
        SCOPED_TRACE(speed);
        EXPECT_FALSE(InstantHitWeaponClient::tracerLifetime(20.0f, speed));
        // The sound emitter beside the bad one shows that a single unusable speed does not keep
        // the others from being set.
        effects_.emitters = {FakeEffects::Emitter(speed), FakeEffects::Emitter(100.0f)};
        Tank* shooter = makePlayerTank(1, at(0, 100, 0));
        shooter->setLocation(CL_CLIENT);
        LogCapture log;
        auto* mg = arm<InstantHitWeaponClient>(shooter, "InstantHitWeaponClient", "mg");
        EXPECT_TRUE(log.contains("A tracer emitter of mg shoots at speed"));
        ASSERT_TRUE(mg->startFiring());
        Scheduler::instance().update(0.1f);
        // Together 0.25 s, safely past the 0.2 s after which tracers are due; checked earlier, the
        // -1 below would prove nothing.
        Scheduler::instance().update(0.15f);
        EXPECT_EQ(effects_.emitters[0].lifetime, -1.0f) << "left as the effect set it";
        EXPECT_GT(effects_.emitters[1].lifetime, 0.0f);
        EXPECT_TRUE(std::isfinite(effects_.emitters[1].lifetime));
        mg->stopFiring();
        // The weapon must be gone before the next round replaces the emitters it was given
        // pointers to.
        weapons_.clear();
        shooter->scheduleForDeletion();
        deleteScheduled();
    }
}

TEST_F(WeaponClientTest, ClientTanksCarryTheClientHalves)
{
    writeTanks(tank_test::defaultTankValues(),
               tank_test::superSection(MODEL, tank_test::weaponSlot("[0;TankCannon;cannon]") +
                                                  tank_test::weaponSlot("[1;InstantHitWeapon;mg]") +
                                                  tank_test::weaponSlot("[2;MissileLauncher;missile]") +
                                                  tank_test::weaponSlot("[3;TankMineDispenser;mine]")));
    // The data names the weapons without a suffix; creating the tank with CL_CLIENT is what
    // selects the client classes.
    const Tank::WeaponSlots slots = makeTank(at(0, 100, 0), MODEL, CL_CLIENT)->getWeaponSystems();
    EXPECT_EQ(slots[0]->getType(), TankCannonClient().getType());
    EXPECT_EQ(slots[1]->getType(), InstantHitWeaponClient().getType());
    EXPECT_EQ(slots[2]->getType(), MissileLauncherClient().getType());
    EXPECT_EQ(slots[3]->getType(), TankMineDispenserClient().getType());
}

// The boost's client half shows its effect exactly while it is on; a refused
// start or stop shows nothing. (The shield's sound needs a client game
// logic, which a weapon test has not.)
TEST_F(WeaponClientTest, BoostShowsItsEffectWhileOn)
{
    tank_test::setSkillParameters("boost");
    Tank* tank = makePlayerTank(1, at(0, 100, 0));
    tank->setLocation(CL_CLIENT);
    WeaponSystem* boost = arm(tank, "BoostClient", "boost");
    EXPECT_TRUE(boost->startFiring());
    // The second start is refused because the boost is already on, and it must not add another
    // "boost on" to the record.
    EXPECT_FALSE(boost->startFiring());
    EXPECT_TRUE(tank->isBoostOn());
    EXPECT_TRUE(boost->stopFiring());
    EXPECT_FALSE(boost->stopFiring());
    const std::vector<std::string> expected = {"boost on", "boost off"};
    EXPECT_EQ(effects_.calls, expected);
}
