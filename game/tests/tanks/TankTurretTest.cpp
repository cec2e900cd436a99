#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AngleHelpers.h"
#include "Scheduler.h"
#include "TankTestSupport.h"
#include "network/BitstreamEncodings.h"
#include "physics/OdeRigidBody.h"
#include "udpeer/BitStream.h"

using namespace tank_test;

namespace
{

constexpr float DT = 0.1f;

class TankTurretTest : public TankFixture
{
protected:
    // Sets the replicated turret values the way a state does.
    static void setAngles(Tank& tank, bool stabilised, float yaw, float second)
    {
        udpeer::BitStream s;
        s.write(false);
        tank.writeCoreState(s, true);
        s.write(stabilised);
        network::writeAngle(s, yaw);
        network::writeAngle(s, second);
        network::writeAngle(s, 0.0f);
        tank.readStateFromBitstream(s, OST_CORE, 0);
    }

    static void aim(Tank& tank, float axis1, float axis2)
    {
        PlayerInput input;
        input.axis1_ = axis1;
        input.axis2_ = axis2;
        tank.setPlayerInput(input);
    }

    static float pitchOf(const Tank& tank)
    {
        float yaw = 0.0f, pitch = 0.0f;
        tank.getTurretAngles(yaw, pitch);
        return pitch;
    }
    static float yawOf(const Tank& tank)
    {
        float yaw = 0.0f, pitch = 0.0f;
        tank.getTurretAngles(yaw, pitch);
        return yaw;
    }
};

Matrix pitchedHull(float nose_down)
{
    // A nose-down pitch turns the forward axis (-z) toward -y: about +x.
    Matrix m;
    m.loadCoordRotation(nose_down, 0);
    return m;
}

} // namespace

TEST_F(TankTurretTest, StabilisationHoldsTheWorldElevation)
{
    Tank* tank = makeTank();
    setAngles(*tank, true, 0.0f, 0.1f);
    tank->updateTurret(DT, false);
    EXPECT_TRUE(tank->isDoingStabilization());
    EXPECT_NEAR(0.1f, pitchOf(*tank), 1e-3f); // level hull: pitch = elevation

    // Check the sense of the hull rotation: its forward axis now points down.
    tank->setTransform(pitchedHull(0.1f));
    ASSERT_LT(tank->getTransform(false).transformVector(Vector(0, 0, -1)).y_, 0.0f);
    tank->updateTurret(DT, false);
    EXPECT_NEAR(0.2f, pitchOf(*tank), 1e-3f);
    EXPECT_NEAR(0.1f, tank->getStabilizedElevation(), 1e-3f);
    const Vector barrel = tank->getBarrelTransform().transformVector(Vector(0, 0, -1));
    EXPECT_NEAR(std::sin(0.1f), barrel.y_, 1e-3f);
}

TEST_F(TankTurretTest, ATiltedHullStopsStabilisingAndTheElevationFollowsTheBarrel)
{
    Tank* tank = makeTank();
    setAngles(*tank, true, 0.0f, 0.1f);
    tank->setTransform(pitchedHull(1.0f)); // cos 1 = 0.54 is below the threshold 0.7
    tank->updateTurret(DT, false);
    EXPECT_FALSE(tank->isDoingStabilization());
    EXPECT_NEAR(0.0f - 1.0f, tank->getStabilizedElevation(),
                1e-3f); // the barrel at pitch 0 points 1 rad down
}

TEST_F(TankTurretTest, AimingIsClampedAndWritesTheClampBack)
{
    Tank* tank = makeTank();
    setAngles(*tank, false, 0.0f, 0.0f);
    aim(*tank, 10.0f, -0.5f);
    tank->updateTurret(DT, false);
    // The wire set the start values to within 1e-4.
    EXPECT_NEAR(0.2f, yawOf(*tank), 2e-4f); // 2 rad/s for 0.1 s
    EXPECT_FLOAT_EQ(2.0f, tank->getPlayerInput().axis1_);
    EXPECT_NEAR(-0.05f, pitchOf(*tank), 2e-4f);

    // Turning back past zero wraps into [0, 2pi).
    aim(*tank, -4.0f, 0.0f);
    tank->updateTurret(DT, false);
    tank->updateTurret(DT, false);
    EXPECT_NEAR(TWO_PI_F - 0.2f, yawOf(*tank), 3e-4f);

    // The pitch stops at its limits.
    aim(*tank, 0.0f, 0.8f);
    for (int i = 0; i < 20; ++i)
        tank->updateTurret(DT, false);
    EXPECT_FLOAT_EQ(0.35f, pitchOf(*tank));
}

TEST_F(TankTurretTest, AYawLimitKeepsTheTurretWithinIt)
{
    TankValues values = defaultTankValues();
    values["max_barrel_yaw"].second = "0.5";
    writeTanks(values, superSection(MODEL, ""));
    Tank* tank = makeTank();
    setAngles(*tank, false, 0.0f, 0.0f);
    aim(*tank, -2.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
        tank->updateTurret(DT, false);
    EXPECT_FLOAT_EQ(-0.5f, yawOf(*tank));
    aim(*tank, 2.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
        tank->updateTurret(DT, false);
    EXPECT_FLOAT_EQ(0.5f, yawOf(*tank));
}

TEST_F(TankTurretTest, AnImpulseSuspendsStabilisationForAWhile)
{
    Tank* tank = makeTank(at(0, 50, 0));
    tank->setSleeping(false);
    tank->applyImpulse(Vector(0, 0, 1), tank->getPosition());
    EXPECT_FALSE(tank->isStabilizationEnabled());
    tank->updateTurret(DT, false);
    EXPECT_FALSE(tank->isDoingStabilization());
    // 0.5 s: still off after 0.25 s, on again after 0.75 s.
    Scheduler::instance().update(0.25f);
    EXPECT_FALSE(tank->isStabilizationEnabled());
    Scheduler::instance().update(0.25f);
    Scheduler::instance().update(0.25f);
    EXPECT_TRUE(tank->isStabilizationEnabled());
    tank->updateTurret(DT, false);
    EXPECT_TRUE(tank->isDoingStabilization());
}

TEST_F(TankTurretTest, TheDrawnTurretTurnsTheShortWayRound)
{
    // A client's mirror, made from the server tank's init values as the
    // replication makes it: with a proxy body to draw.
    Tank* server = makeTank(at(0, 5, 0));
    setAngles(*server, false, 6.2f, 0.0f);
    udpeer::BitStream init;
    server->writeInitValuesToBitstream(init);
    GameState client_state;
    auto mirror = std::make_unique<Tank>();
    mirror->readInitValuesFromBitstream(init, &client_state, 0);
    ASSERT_NE(nullptr, mirror->getProxy());
    EXPECT_EQ(0u, init.getNumberOfUnreadBits());
    EXPECT_NEAR(6.2f, yawOf(*mirror), 1e-3f);
    EXPECT_NEAR(0.0f, (mirror->getPosition() - Vector(0, 5, 0)).length(), 1e-3f);

    for (int i = 0; i < 40; ++i)
        mirror->handleProxyInterpolation();
    float yaw = 0.0f, pitch = 0.0f;
    mirror->getProxyTurretAngles(yaw, pitch);
    ASSERT_NEAR(6.2f, yaw, 1e-3f);

    setAngles(*mirror, false, 0.1f, 0.0f);
    mirror->handleProxyInterpolation();
    mirror->getProxyTurretAngles(yaw, pitch);
    // Half way from 6.2 to 0.1 + 2pi, not half way back through pi.
    EXPECT_NEAR((6.2f + 0.1f + TWO_PI_F) * 0.5f - TWO_PI_F, yaw, 2e-3f);
}
