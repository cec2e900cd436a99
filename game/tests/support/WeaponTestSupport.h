#pragma once

// Shared fixture of the tests of the concrete weapons: a game state with
// tanks (the tank tests' fixture), the real rigid-body descriptions of shells,
// missiles and mines, weapon settings of known values, and a stand-in for the
// server game logic that records what the weapons report and, like the real
// rules, turns hits on tanks into damage.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TankTestSupport.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "physics/CollisionInfo.h"
#include "tanks/Tank.h"
#include "udpeer/SystemAddress.h"
#include "KeepRegisteredClass.h"
#include "weapons/BoostServer.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/MissileLauncherServer.h"
#include "weapons/Projectile.h"
#include "weapons/ShieldServer.h"
#include "weapons/TankCannonServer.h"
#include "weapons/TankMineDispenserServer.h"
#include "weapons/TankMine.h"
#include "weapons/WeaponLogicServer.h"
#include "weapons/WeaponSystem.h"
#include "dyn_class_loading/ClassLoader.h"

namespace weapon_test
{

struct ProjectileReport
{
    Projectile* projectile;
    std::uint16_t target_id; // INVALID_GAMEOBJECT_ID for none
    float factor;
    physics::CollisionInfo contact;
    bool send_hit;
};

struct HitMessage
{
    udpeer::SystemAddress attacker;
    udpeer::SystemAddress victim;
    Vector position;
    std::uint8_t hit_kind;
    std::uint8_t target_kind;
};

struct KillReport
{
    std::uint32_t kind;
    Controllable* tank;
    udpeer::SystemAddress killer;
};

// Stands in for the server game logic. Damage as the rules deal it: the
// projectile's damage times the factor, the instant-hit weapon's damage,
// from the side.
class FakeWeaponLogic : public WeaponLogicServer
{
public:
    explicit FakeWeaponLogic(GameState* state) : state_(state) {}

    GameState* getGameState() const override { return state_; }
    std::unique_ptr<RigidBody> createRigidBody(const std::string& object_name,
                                               const std::string& class_name) override
    {
        return RigidBody::create(object_name, class_name, state_->getSimulator(), false);
    }
    RigidBody* addWeaponObject(std::unique_ptr<RigidBody> object) override
    {
        added.push_back(object.get());
        return static_cast<RigidBody*>(state_->addGameObject(std::move(object)));
    }
    void onProjectileHit(Projectile* projectile, RigidBody* target, float factor,
                         const physics::CollisionInfo& contact, bool send_hit) override
    {
        projectile_hits.push_back(
            {projectile, target ? target->getId() : INVALID_GAMEOBJECT_ID, factor, contact, send_hit});
        if (auto* tank = dynamic_cast<Tank*>(target))
            tank->dealDamage(static_cast<int>(projectile->getDamage() * factor), projectile->getOwner(),
                             HD_SIDE);
    }
    void onInstantHit(WeaponSystem* weapon, RigidBody* target) override
    {
        instant_hits.push_back(target ? target->getId() : INVALID_GAMEOBJECT_ID);
        if (auto* tank = dynamic_cast<Tank*>(target))
            tank->dealDamage(static_cast<int>(weapon->getDamage()), weapon->getTank()->getOwner(), HD_SIDE);
    }
    void sendHitCommand(const udpeer::SystemAddress& attacker, const udpeer::SystemAddress& victim,
                        const physics::CollisionInfo& contact, std::uint8_t hit_kind,
                        std::uint8_t target_kind) override
    {
        hit_messages.push_back({attacker, victim, contact.pos, hit_kind, target_kind});
    }
    void killTank(std::uint32_t kind, Controllable* tank, const udpeer::SystemAddress& killer) override
    {
        kills.push_back({kind, tank, killer});
    }
    std::uint8_t getTeamId(const udpeer::SystemAddress& player) const override
    {
        const auto it = teams.find(player);
        return it == teams.end() ? TankMine::NO_TEAM : it->second;
    }

    std::vector<RigidBody*> added;
    std::vector<ProjectileReport> projectile_hits;
    std::vector<std::uint16_t> instant_hits;
    std::vector<HitMessage> hit_messages;
    std::vector<KillReport> kills;
    std::map<udpeer::SystemAddress, std::uint8_t> teams;

private:
    GameState* state_;
};

inline udpeer::SystemAddress player(std::uint16_t port) { return udpeer::SystemAddress(0x0100007fu, port); }

// The settings every weapon section needs, as the weapon base reads them.
inline void setBaseKeys(const std::string& section, float fire_dt = 0.5f, unsigned max_ammo = 0)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>(section + ".max_ammo", max_ammo);
    p.set<float>(section + ".fire_dt", fire_dt);
    p.set<float>(section + ".heating_per_shot", 0.0f);
    p.set<float>(section + ".heating_per_sec", 0.0f);
    p.set<float>(section + ".cooldown_per_sec", 1.0f);
    p.set<float>(section + ".cooldown_time", 1.0f);
}

inline void setWeaponParameters()
{
    GlobalParameters& p = GlobalParameters::instance();
    for (const char* s : {"cannon", "splash", "missile", "mg", "mine"})
        setBaseKeys(s);
    p.set<unsigned>("cannon.damage", 30);
    p.set<std::string>("cannon.projectile_desc_file", "projectile");
    p.set<float>("cannon.muzzle_velocity", 40.0f);
    p.set<float>("cannon.recoil", 300.0f);
    p.set<std::string>("cannon.fire_sound", "cannon_fire.wav");
    p.set<float>("cannon.splash_radius", 0.0f);
    p.set<float>("cannon.mass", 20.0f);
    p.set<float>("cannon.splash_impulse", 10.0f);

    p.set<unsigned>("splash.damage", 40);
    p.set<std::string>("splash.projectile_desc_file", "projectile");
    p.set<float>("splash.muzzle_velocity", 40.0f);
    p.set<float>("splash.recoil", 0.0f);
    p.set<float>("splash.splash_radius", 4.0f);
    p.set<float>("splash.mass", 20.0f);
    p.set<float>("splash.splash_impulse", 10.0f);

    p.set<unsigned>("missile.damage", 50);
    p.set<std::string>("missile.projectile_desc_file", "missile");
    p.set<float>("missile.muzzle_velocity", 25.0f);
    p.set<float>("missile.agility", 1.5f);
    p.set<float>("missile.aiming_delay", 0.25f);
    p.set<float>("missile.range", 95.0f);
    p.set<float>("missile.recoil", 100.0f);
    p.set<std::string>("missile.fire_sound", "missile_launch.wav");
    p.set<float>("missile.splash_radius", 0.0f);
    p.set<float>("missile.mass", 15.0f);
    p.set<float>("missile.splash_impulse", 10.0f);

    p.set<unsigned>("mg.damage", 4);
    p.set<float>("mg.range", 80.0f);

    p.set<unsigned>("mine.damage", 45);
    p.set<std::string>("mine.mine_desc_file", "mine");
    p.set<float>("mine.lifetime", 10.0f);
    p.set<float>("mine.impact_impulse", 5000.0f);
}

// Tanks on a ground plate with the project's real projectile, missile and
// mine descriptions; the stand-in logic is handed to the weapons for each
// test. Time moves only through step(), which runs the scheduler and one
// physics step as the server does, deleting what was scheduled for deletion
// first. A failed assertion fails the test.
class WeaponFixture : public tank_test::TankFixture
{
protected:
    static constexpr float DT = 1.0f / 60.0f;

    void SetUp() override
    {
        // The weapons are armed by class name; a test program made of one
        // test file may refer to none of them.
        program_data::keepRegisteredClass<TankCannonServer>();
        program_data::keepRegisteredClass<InstantHitWeaponServer>();
        program_data::keepRegisteredClass<MissileLauncherServer>();
        program_data::keepRegisteredClass<TankMineDispenserServer>();
        program_data::keepRegisteredClass<ShieldServer>();
        program_data::keepRegisteredClass<BoostServer>();
        testing::internal::CaptureStdout();
        TankFixture::SetUp();
        tank_test::TankValues values = tank_test::defaultTankValues();
        values["additional_projectile_damage"] = {"unsigned", "0"};
        writeTanks(values,
                   tank_test::superSection(MODEL, tank_test::variable("delta_max_speed", "float", "2")));
        setWeaponParameters();
        WeaponSystem::debugSwitch() = false;
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "run through ctest";
        for (const char* model : {"projectile", "missile", "mine"})
        {
            const std::string name = std::string("data/models/") + model + ".xml";
            std::filesystem::copy_file(std::filesystem::path(source) / name, name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        logic_ = std::make_unique<FakeWeaponLogic>(game_state_.get());
        WeaponSystem::setGameLogicForWeapons(logic_.get());
        Projectile::setGameLogicServer(logic_.get());
        TankMine::setGameLogicServerForMines(logic_.get());
    }

    void TearDown() override
    {
        weapons_.clear();
        WeaponSystem::setGameLogicForWeapons(static_cast<WeaponLogicServer*>(nullptr));
        Projectile::setGameLogicServer(nullptr);
        TankMine::setGameLogicServerForMines(nullptr);
        TankFixture::TearDown();
        logic_.reset();
        const std::string out = testing::internal::GetCapturedStdout();
        if (!expect_assertion_)
        {
            EXPECT_EQ(out.find("Assertion failed"), std::string::npos);
        }
        if (HasFailure())
            std::cout << out;
    }

    // A tank of the player at the pose, vulnerable, with full hitpoints.
    Tank* makePlayerTank(std::uint16_t port, const Matrix& pose)
    {
        Tank* tank = makeTank(pose);
        tank->setOwner(player(port));
        tank->setInvincible(false);
        return tank;
    }

    // A weapon of the registered class on the tank; owned by the fixture.
    template<class W = WeaponSystem>
    W* arm(Tank* tank, const std::string& class_name, const std::string& section)
    {
        std::unique_ptr<WeaponSystem> weapon(
            dyn_class_loading::ClassLoader<WeaponSystem>::instance().create(class_name));
        weapon->init(tank, section);
        weapons_.push_back(std::move(weapon));
        return dynamic_cast<W*>(weapons_.back().get());
    }

    void deleteScheduled()
    {
        std::vector<std::uint16_t> ids;
        for (const auto& entry : game_state_->getGameObjects())
            if (entry.second->isScheduledForDeletion())
                ids.push_back(entry.first);
        for (std::uint16_t id : ids)
            game_state_->deleteGameObject(id);
    }

    void step(unsigned count = 1)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            Scheduler::instance().update(DT);
            deleteScheduled();
            game_state_->frameMove(DT);
        }
    }

    template<class T>
    std::vector<T*> objectsOf() const
    {
        std::vector<T*> found;
        for (const auto& entry : game_state_->getGameObjects())
        {
            auto* object = dynamic_cast<T*>(entry.second.get());
            if (object && !object->isScheduledForDeletion())
                found.push_back(object);
        }
        return found;
    }

    std::unique_ptr<FakeWeaponLogic> logic_;
    std::vector<std::unique_ptr<WeaponSystem>> weapons_;
    bool expect_assertion_ = false;
};

} // namespace weapon_test
