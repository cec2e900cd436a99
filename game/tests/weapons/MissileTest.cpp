#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "WeaponTestSupport.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"
#include "weapons/Missile.h"
#include "weapons/MissileLauncherServer.h"

using namespace weapon_test;

namespace
{

class MissileTest : public WeaponFixture
{
protected:
    // A missile of the section "missile" flying along -z from the point,
    // without shooter unless one is given.
    Missile* makeMissile(const Vector& from, Tank* shooter = nullptr)
    {
        std::unique_ptr<RigidBody> body = logic_->createRigidBody("missile", "Missile");
        auto* missile = static_cast<Missile*>(body.get());
        missile->setSection("missile");
        missile->setup(shooter);
        missile->launch(at(from.x_, from.y_, from.z_));
        logic_->addWeaponObject(std::move(body));
        return missile;
    }

    static float angleBetween(const Vector& a, const Vector& b)
    {
        return std::acos(std::clamp(dot(a, b) / (a.length() * b.length()), -1.0f, 1.0f));
    }
};

} // namespace

// One steering step from a flight along -z at 25 m/s with agility 1.5 rad/s:
// at most 0.025 rad of turn, toward the aim point, at the same speed.
TEST_F(MissileTest, EachTurnIsBoundedByAgilityAtConstantSpeed)
{
    const float max_turn = 1.5f * DT;
    struct Case
    {
        const char* what;
        Vector aim; // relative to the missile
        float expected_turn;
    };
    const Case cases[] = {
        {"a quarter turn to the right", Vector(10, 0, 0), max_turn},
        {"a quarter turn up", Vector(0, 10, 0), max_turn},
        {"a small correction is made in full", Vector(0.1f, 0, -10), std::atan(0.01f)},
        {"straight ahead", Vector(0, 0, -50), 0.0f},
        {"straight behind: no axis to turn about", Vector(0, 0, 50), 0.0f},
        {"exactly at the aim point", Vector(0, 0, 0), 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Missile* missile = makeMissile(Vector(0, 50, 0));
        const Vector before = missile->getLinearVel();
        ASSERT_NEAR(before.length(), 25.0f, 1e-4f);
        missile->setAimPoint(missile->getPosition() + c.aim);
        missile->frameMove(DT);
        const Vector after = missile->getLinearVel();
        EXPECT_NEAR(after.length(), 25.0f, 1e-3f);
        EXPECT_NEAR(angleBetween(before, after), c.expected_turn, 2e-4f);
        if (c.expected_turn > 0.0f)
        {
            EXPECT_LT(angleBetween(after, c.aim), angleBetween(before, c.aim)) << "turns toward the aim";
        }
        missile->scheduleForDeletion();
        deleteScheduled();
    }
}

TEST_F(MissileTest, FliesToThePointAheadUntilTheAimingDelayHasPassed)
{
    Tank* shooter = makePlayerTank(1, at(0, 1, 0));
    Missile* missile = makeMissile(Vector(0, 2, 0), shooter);
    EXPECT_EQ(missile->getAimPoint(), Vector(0, 2, -95));
    EXPECT_EQ(missile->getNumAimSegments(), 10u);
    step(15); // 0.25 s
    EXPECT_FALSE(missile->isAimingEnabled());
    step(2);
    EXPECT_TRUE(missile->isAimingEnabled());
}

// The shooter's line of sight meets nothing (no ground): each step scans the
// next 10 m segment; after ceil(95 / 10) steps the aim point goes to the end
// of the line and the scan starts again. The shooter's own hull, which the
// first segment starts in, is never taken.
TEST_F(MissileTest, AimAtTheSkyResetsAfterAllSegments)
{
    Tank* shooter = makePlayerTank(1, at(0, 100, 0));
    Missile* missile = makeMissile(Vector(30, 100, 0), shooter);
    while (!missile->isAimingEnabled())
        Scheduler::instance().update(DT);
    const Matrix barrel = shooter->getBarrelTransform();
    const Vector end = barrel.getTranslation() - barrel.getZ() * 100.0f;

    for (unsigned round = 0; round < 2; ++round)
    {
        for (unsigned i = 1; i < 10; ++i)
        {
            missile->frameMove(DT);
            EXPECT_EQ(missile->getAimSegment(), i);
        }
        missile->frameMove(DT);
        EXPECT_EQ(missile->getAimSegment(), 0u);
        EXPECT_NEAR((missile->getAimPoint() - end).length(), 0.0f, 1e-3f);
        missile->setAimPoint(Vector());
    }
}

TEST_F(MissileTest, AimPointJumpsToTheSurfaceUnderTheSight)
{
    writeText("data/models/wall.xml",
              tank_test::rigidBody(true, tank_test::box("wall", Vector(20, 20, 1), 1.0f)));
    Tank* shooter = makePlayerTank(1, at(0, 100, 0));
    std::unique_ptr<RigidBody> wall =
        RigidBody::create("wall", "RigidBody", game_state_->getSimulator(), false);
    wall->setTransform(at(0, 100, -35.5f)); // its face 35 m ahead of the tank
    game_state_->addGameObject(std::move(wall));
    Missile* missile = makeMissile(Vector(30, 100, 0), shooter);
    while (!missile->isAimingEnabled())
        Scheduler::instance().update(DT);

    // Segments 0 to 2 find nothing; segment 3 (30 to 40 m) finds the face.
    for (unsigned i = 0; i < 3; ++i)
        missile->frameMove(DT);
    EXPECT_EQ(missile->getAimSegment(), 3u);
    missile->frameMove(DT);
    EXPECT_EQ(missile->getAimSegment(), 0u);
    EXPECT_NEAR(missile->getAimPoint().z_, -35.0f, 0.01f);
}

TEST_F(MissileTest, EndOfFlightExplodesInTheAirWithoutSplash)
{
    GlobalParameters::instance().set<float>("missile.splash_radius", 10.0f);
    Tank* near = makePlayerTank(2, at(0, 100, -3));
    Missile* missile = makeMissile(Vector(0, 100, 0));
    // 95 m at 25 m/s: 3.8 s.
    Scheduler::instance().update(3.75f);
    EXPECT_TRUE(logic_->projectile_hits.empty());
    Scheduler::instance().update(0.1f);
    ASSERT_EQ(logic_->projectile_hits.size(), 1u);
    const ProjectileReport& report = logic_->projectile_hits[0];
    EXPECT_EQ(report.target_id, INVALID_GAMEOBJECT_ID);
    EXPECT_EQ(report.factor, 1.0f);
    EXPECT_TRUE(report.send_hit);
    EXPECT_EQ(report.contact.normal, Vector(0, 1, 0));
    EXPECT_EQ(report.contact.depth, 0.0f);
    EXPECT_TRUE(missile->isScheduledForDeletion());
    EXPECT_EQ(near->getHitpoints(), near->getMaxHitpoints());

    // In debug mode a missile flies until it hits something.
    WeaponSystem::debugSwitch() = true;
    makeMissile(Vector(0, 100, 0));
    Scheduler::instance().update(10.0f);
    EXPECT_EQ(logic_->projectile_hits.size(), 1u);
    WeaponSystem::debugSwitch() = false;
}

TEST_F(MissileTest, ClientsGetSpeedAgilityAndEveryStateWithTheAimPoint)
{
    Missile* missile = makeMissile(Vector(3, 40, 7));
    missile->setAimPoint(Vector(-20, 5, 60));
    udpeer::BitStream init;
    missile->writeInitValuesToBitstream(init);

    GameState client;
    std::unique_ptr<GameObject> object = GameObject::create("missile", "Missile", false);
    auto* copy = static_cast<Missile*>(object.get());
    copy->readInitValuesFromBitstream(init, &client, 0);
    EXPECT_EQ(copy->getSpeed(), 25.0f);
    EXPECT_EQ(copy->getAgility(), 1.5f);
    EXPECT_EQ(copy->getSection(), "missile");

    missile->setPosition(Vector(10, 30, -5));
    missile->setLinearVel(Vector(0, -5, -24.5f));
    udpeer::BitStream state;
    missile->writeStateToBitstream(state, OST_CORE);
    copy->readStateFromBitstream(state, OST_CORE, 0);
    EXPECT_NEAR((copy->getTarget()->getPosition() - Vector(10, 30, -5)).length(), 0.0f, 0.01f);
    EXPECT_NEAR((copy->getTarget()->getLinearVel() - Vector(0, -5, -24.5f)).length(), 0.0f, 0.01f);
    EXPECT_NEAR((copy->getAimPoint() - Vector(-20, 5, 60)).length(), 0.0f, 0.01f);

    // A state cut short changes nothing.
    udpeer::BitStream cut;
    cut.writeBits(state.getData(), state.getNumberOfBitsUsed() - 20, false);
    missile->setAimPoint(Vector(1, 2, 3));
    EXPECT_THROW(copy->readStateFromBitstream(cut, OST_CORE, 0), Exception);
    EXPECT_NEAR((copy->getAimPoint() - Vector(-20, 5, 60)).length(), 0.0f, 0.01f);
}

TEST_F(MissileTest, LauncherLaunchesFromTheLauncherAndPushesAlongItsAxis)
{
    Tank* shooter = makePlayerTank(1, at(0, 100, 0));
    shooter->setSleeping(false); // a sleeping body takes no force
    MissileLauncherServer* launcher = arm<MissileLauncherServer>(shooter, "MissileLauncherServer", "missile");
    const Matrix frame = shooter->getLauncherTransform();
    launcher->setFireButton(true);
    Scheduler::instance().update(DT);
    launcher->setFireButton(false);

    const std::vector<Missile*> missiles = objectsOf<Missile>();
    ASSERT_EQ(missiles.size(), 1u);
    EXPECT_EQ(missiles[0]->getOwner(), player(1));
    EXPECT_EQ(missiles[0]->getShooter(), shooter);
    EXPECT_NEAR((missiles[0]->getPosition() - frame.getTranslation()).length(), 0.0f, 1e-4f);
    EXPECT_NEAR((missiles[0]->getLinearVel() - (-frame.getZ() * 25.0f)).length(), 0.0f, 1e-3f);

    // Recoil 100 N s along the launcher's -z on the 1000 kg tank, which falls
    // freely here.
    const Vector before = shooter->getLinearVel();
    game_state_->getSimulator()->frameMove(DT);
    const Vector gained = shooter->getLinearVel() - before - Vector(0, -9.81f * DT, 0);
    EXPECT_NEAR(dot(gained, -frame.getZ()), 0.1f, 0.01f);

    // The shooter's deletion is noticed.
    shooter->scheduleForDeletion();
    EXPECT_EQ(missiles[0]->getShooter(), nullptr);
}
