#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ode/ode.h>

#include "Exception.h"
#include "TankTestSupport.h"
#include "ThrownMessage.h"
#include "physics/OdeRigidBody.h"
#include "terrain/TerrainData.h"
#include "weapons/BoostServer.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/MissileLauncherServer.h"
#include "weapons/ShieldServer.h"
#include "weapons/TankCannonServer.h"
#include "weapons/TankMineDispenserServer.h"

using namespace tank_test;

namespace
{

constexpr float DT = 1.0f / 60.0f;

class TankDrivingTest : public TankFixture
{
protected:
    // A tank dropped onto the ground from a little above its resting height,
    // stepped until it has settled.
    Tank* settledTank()
    {
        // The solver orders its constraints at random: every run alike.
        dRandSetSeed(1);
        addGround();
        Tank* tank = makeTank(at(0, 1.2f, 0));
        step(180);
        return tank;
    }

    static float forwardSpeed(const Tank& tank) { return -tank.getTarget()->getLocalLinearVel().z_; }

    static void drive(Tank& tank, bool accelerate, bool decelerate, bool left = false, bool right = false)
    {
        PlayerInput input;
        input.accelerate_ = accelerate;
        input.decelerate_ = decelerate;
        input.turn_left_ = left;
        input.turn_right_ = right;
        tank.setPlayerInput(input);
    }
};

} // namespace

TEST_F(TankDrivingTest, SuspensionHoldsTheHullAboveTheGround)
{
    Tank* tank = settledTank();
    // Resting on its springs: the floor of the hull (0.5 m below its centre)
    // stays clear of the ground, and the wheels are compressed.
    const float y = tank->getPosition().y_;
    EXPECT_GT(y, 0.85f);
    EXPECT_LT(y, 1.0f);
    EXPECT_LT(tank->getLinearVel().length(), 0.05f);
    for (const Wheel& wheel : tank->getWheels())
        EXPECT_GT(wheel.prev_compression_, 0.0f);
    EXPECT_NEAR(1.0f, tank->getTransform(false).getY().y_, 1e-3f);
}

TEST_F(TankDrivingTest, SuspensionHoldsTheHullAboveTheTerrain)
{
    terrain::TerrainData terrain;
    terrain.setHeights(8, 8, 100.0f, std::vector<float>(64, 0.0f));
    Tank::setTerrainData(&terrain);
    Tank* tank = makeTank(at(300, 1.2f, 300));
    step(180);
    const float y = tank->getPosition().y_;
    EXPECT_GT(y, 0.85f);
    EXPECT_LT(y, 1.0f);
    EXPECT_LT(tank->getLinearVel().length(), 0.05f);
}

TEST_F(TankDrivingTest, WithoutTirePhysicsTheHullSinksOntoTheGround)
{
    Tank::calcTirePhysics() = false;
    Tank* tank = settledTank();
    drive(*tank, false, false, true);
    step(10);
    EXPECT_LT(tank->getPosition().y_, 0.6f);
    EXPECT_EQ(0.0f, tank->getSteerAngle());
}

TEST_F(TankDrivingTest, AcceleratesForwardUpToItsMaxSpeedAndBrakes)
{
    Tank* tank = settledTank();
    drive(*tank, true, false);
    step(60);
    const float after_one_second = forwardSpeed(*tank);
    EXPECT_GT(after_one_second, 3.0f);
    step(240);
    EXPECT_NEAR(tank->getMaxSpeed(), forwardSpeed(*tank), 0.5f);
    // Forward is the hull's -z: the tank went that way and stayed upright.
    EXPECT_LT(tank->getPosition().z_, -20.0f);
    EXPECT_NEAR(0.0f, tank->getPosition().x_, 0.5f);
    EXPECT_GT(tank->getTransform(false).getY().y_, 0.99f);

    // Reversing while rolling forward brakes with every wheel.
    drive(*tank, false, true);
    step(1);
    EXPECT_TRUE(tank->isBraking());
    const float before = forwardSpeed(*tank);
    step(30);
    EXPECT_LT(forwardSpeed(*tank), before - 2.0f);

    // Both keys: the engine brake slows the tank without reversing it.
    drive(*tank, true, true);
    step(600);
    EXPECT_FALSE(tank->isBraking());
    EXPECT_NEAR(0.0f, forwardSpeed(*tank), 0.2f);
}

TEST_F(TankDrivingTest, ReversesWhenDeceleratingFromStandstill)
{
    Tank* tank = settledTank();
    drive(*tank, false, true);
    step(120);
    EXPECT_FALSE(tank->isBraking());
    EXPECT_LT(forwardSpeed(*tank), -3.0f);
    EXPECT_GT(tank->getPosition().z_, 2.0f);
}

TEST_F(TankDrivingTest, SteeringLeftTurnsTheHullLeft)
{
    // From a standstill the steered wheels' sideways grip can hold a tank
    // that turns and accelerates at once; moving, the slip frees it.
    Tank* tank = settledTank();
    drive(*tank, true, false);
    step(60);
    drive(*tank, true, false, true);
    step(60);
    EXPECT_FLOAT_EQ(0.5f, tank->getSteerAngle());
    // Turning left about +y: the forward axis swings from -z toward -x.
    EXPECT_GT(tank->getTarget()->getAngularVel().y_, 0.1f);
    EXPECT_LT(tank->getPosition().x_, -0.5f);
}

TEST_F(TankDrivingTest, SteerAngleGrowsToItsLimitAndDecaysByTheRetreatFactor)
{
    Tank* tank = makeTank(at(0, 50, 0));
    drive(*tank, false, false, true);
    // steer speed 1.5 rad/s: 0.025 per step up to 0.5.
    for (int i = 1; i <= 19; ++i)
    {
        tank->applyTirePhysics(DT);
        EXPECT_NEAR(0.025f * i, tank->getSteerAngle(), 1e-5f) << i;
    }
    tank->applyTirePhysics(DT);
    tank->applyTirePhysics(DT);
    EXPECT_FLOAT_EQ(0.5f, tank->getSteerAngle());

    drive(*tank, false, false);
    tank->applyTirePhysics(DT);
    EXPECT_NEAR(0.45f, tank->getSteerAngle(), 1e-6f);
    tank->applyTirePhysics(DT);
    EXPECT_NEAR(0.405f, tank->getSteerAngle(), 1e-6f);

    // Steering right against a left angle both decays and turns it.
    drive(*tank, false, false, false, true);
    tank->applyTirePhysics(DT);
    EXPECT_NEAR(0.405f * 0.9f - 0.025f, tank->getSteerAngle(), 1e-6f);
}

TEST_F(TankDrivingTest, BrakingIsThrottleAgainstTheRollingDirection)
{
    Tank* tank = makeTank(at(0, 50, 0));
    struct Case
    {
        float forward_speed;
        bool accelerate, decelerate;
        bool braking;
    };
    const Case cases[] = {
        {-2.0f, true, false, true},
        {2.0f, true, false, false},
        {2.0f, false, true, true},
        {-2.0f, false, true, false},
        {2.0f, true, true, false},
        {0.0f, true, false, false},
        // A creep at rest is no rolling.
        {-0.001f, true, false, false},
        {0.001f, false, true, false},
    };
    for (const Case& c : cases)
    {
        tank->setLinearVel(Vector(0, 0, -c.forward_speed));
        drive(*tank, c.accelerate, c.decelerate);
        tank->applyTirePhysics(DT);
        EXPECT_EQ(c.braking, tank->isBraking()) << c.forward_speed << " " << c.accelerate << c.decelerate;
    }
}

// Something leaning on a tank at rest (a beacon on its deck, a slope) makes
// it creep under its braked contacts; the throttle against that creep must
// still drive it, on either key.
TEST_F(TankDrivingTest, AThrottleAgainstACreepAtRestDrivesTheTank)
{
    struct Case
    {
        const char* name;
        float push; // N along the hull's forward axis
        bool accelerate;
    };
    const Case cases[] = {{"pushed back, forward", -300.0f, true},
                          {"pushed forward, reverse", 300.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        game_state_ = std::make_unique<GameState>();
        Tank* tank = settledTank();
        const float sign = c.accelerate ? 1.0f : -1.0f;
        drive(*tank, false, false);
        for (int i = 0; i < 120; ++i)
        {
            tank->getTarget()->addForce(tank->getTransform(false).getZ() * -c.push);
            step();
        }
        drive(*tank, c.accelerate, !c.accelerate);
        for (int i = 0; i < 120; ++i)
        {
            tank->getTarget()->addForce(tank->getTransform(false).getZ() * -c.push);
            step();
        }
        EXPECT_FALSE(tank->isBraking());
        EXPECT_GT(sign * forwardSpeed(*tank), 3.0f);
    }
}

TEST_F(TankDrivingTest, AloftDampeningSlowsASpinningTankInTheAir)
{
    Tank* tank = makeTank(at(0, 100, 0));
    tank->setAngularVel(Vector(0, 0, 3));
    step(30);
    EXPECT_LT(tank->getTarget()->getAngularVel().length(), 3.0f * 0.9f);

    // The same spin on the ground-free body without dampening keeps going.
    TankValues values = defaultTankValues();
    values["aloft_ang_dampening"].second = "0";
    values["aloft_lin_dampening"].second = "0";
    writeTanks(values, superSection(MODEL, ""));
    game_state_ = std::make_unique<GameState>();
    Tank* free_tank = makeTank(at(50, 100, 0));
    free_tank->setAngularVel(Vector(0, 0, 3));
    step(30);
    EXPECT_NEAR(3.0f, free_tank->getTarget()->getAngularVel().length(), 0.05f);
}

TEST_F(TankDrivingTest, ShippedTanksStandOnTheirWheelsAndDrive)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    ASSERT_NE(nullptr, source) << "the tests run with the source folder in OMBREL_SOURCE_DIR";
    const std::string data = std::string(source) + "/data/";
    std::filesystem::copy_file(data + "config/tanks.xml", "data/config/tanks.xml",
                               std::filesystem::copy_options::overwrite_existing);
    // The shipped tanks carry the shipped weapons. Referring to their classes
    // keeps their registrars in the test program.
    ASSERT_TRUE(GlobalParameters::instance().loadParameters(data + "config/weapon_systems.xml"));
    for (const std::string& type :
         {TankCannonServer().getType(), InstantHitWeaponServer().getType(), MissileLauncherServer().getType(),
          TankMineDispenserServer().getType(), ShieldServer().getType(), BoostServer().getType()})
        EXPECT_FALSE(type.empty());
    for (const char* model : {"hornet", "brummbaer"})
    {
        std::filesystem::copy_file(data + "models/" + model + ".xml",
                                   std::string("data/models/") + model + ".xml");
        game_state_ = std::make_unique<GameState>();
        addGround();
        LogCapture log;
        Tank* tank = makeTank(at(0, 1.5f, 0), model);
        EXPECT_FALSE(log.contains("ERROR")) << log.text();
        step(180);
        // Hull floor above the ground, wheels carrying it.
        const float floor = tank->getPosition().y_ - (std::string(model) == "hornet" ? 0.5f : 0.6f);
        EXPECT_GT(floor, 0.2f) << model;
        for (const Wheel& wheel : tank->getWheels())
            EXPECT_GT(wheel.prev_compression_, 0.0f) << model;
        drive(*tank, true, false);
        step(300);
        EXPECT_NEAR(tank->getMaxSpeed(), forwardSpeed(*tank), 1.0f) << model;
        EXPECT_GT(tank->getTransform(false).getY().y_, 0.99f) << model;
    }
}

TEST_F(TankDrivingTest, WheelCompressionIsCappedAndFollowsTheNormal)
{
    Tank* tank = makeTank();
    const Wheel& wheel = tank->getWheels()[0];
    ASSERT_FLOAT_EQ(0.5f, wheel.half_ray_length_);
    struct Case
    {
        Vector normal;
        float distance;
        float compression;
    };
    const Case cases[] = {
        {Vector(0, 1, 0), 0.95f, 0.05f},
        {Vector(0, 1, 0), 0.5f, 0.15f}, // capped at 0.3 of half the ray
        {Vector(0, 0.5f, 0), 0.9f, 0.05f},
        {Vector(0, 1, 0), 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        physics::CollisionInfo info;
        info.normal = c.normal;
        info.depth = c.distance;
        EXPECT_NEAR(c.compression, tank->getWheelCompression(wheel, info), 1e-6f) << c.distance;
    }
}

TEST_F(TankDrivingTest, WheelSetupErrorsNameTheProblem)
{
    const std::string hull = box("hull", Vector(3, 1, 4), 1000.0f) + turretMarkers();
    const Vector p(0, 0, 0);
    struct Case
    {
        const char* model;
        std::string shapes;
        const char* message;
    };
    const Case cases[] = {
        {"wheel0",
         downRay("s_wheel0", p) + downRay("s_wheel1", p) + downRay("s_wheel2", p) + downRay("s_wheel3", p),
         "wheel_driven, steer_factor entries don't exist for all wheels.\n"},
        {"wheeltwice",
         downRay("s_wheel1", p) + downRay("s_wheel2", p) + downRay("s_wheel2", p) + downRay("s_wheel4", p),
         "Wheel exists more than once.\n"},
        {"wheelsthree", downRay("s_wheel1", p) + downRay("s_wheel2", p) + downRay("s_wheel3", p),
         "Number of wheel params doesn't match number of wheels in model, or wheels are not correctly "
         "ordered."},
        {"wheelbox",
         box("s_wheel1", Vector(1, 1, 1), 1.0f) + downRay("s_wheel2", p) + downRay("s_wheel3", p) +
             downRay("s_wheel4", p),
         "Wheels must be of type ray.\n"},
        {"wheelname",
         downRay("s_wheel_a", p) + downRay("s_wheel2", p) + downRay("s_wheel3", p) + downRay("s_wheel4", p),
         "wheel_driven, steer_factor entries don't exist for all wheels.\n"},
    };
    for (const Case& c : cases)
    {
        writeText(std::string("data/models/") + c.model + ".xml", rigidBody(false, hull + c.shapes));
        const std::string thrown = thrownMessage([&] { makeTank(Matrix(), c.model); });
        EXPECT_NE(std::string::npos, thrown.find(c.message)) << c.model << ": " << thrown;
    }

    TankValues values = defaultTankValues();
    values["wheel_handbraked"].second = "[0;0;1]";
    writeTanks(values);
    EXPECT_NE(std::string::npos, thrownMessage([&] { makeTank(); })
                                     .find("Params steer_factor, wheel_driven, wheel_handbraked, "
                                           "calc_wheel_physics have different length"));
}

// A tank destroyed without being scheduled first (the local player's copies
// in the replay world end so) leaves the collision spaces, whose stop events
// call its wheels' contact callbacks; they must find the tank whole. Only a
// sanitizer that checks the dynamic type on member access (clang's) reports
// the call into a half-destroyed tank; the fuzz reproducer of tank_state
// shows it in the fuzz build.
TEST_F(TankDrivingTest, ATankDestroyedWhileItsWheelsTouchTheGroundEndsTheirContactsFirst)
{
    dRandSetSeed(1);
    addGround();
    std::unique_ptr<RigidBody> body = RigidBody::create(MODEL, "Tank", game_state_->getSimulator(), false);
    auto* tank = static_cast<Tank*>(body.get());
    tank->setLocation(CL_SERVER);
    tank->setTransform(at(0, 1.2f, 0));
    tank->setSleeping(false);
    for (int i = 0; i < 60; ++i)
    {
        tank->frameMove(DT);
        step();
    }
    ASSERT_GT(tank->getWheels().front().prev_compression_, 0.0f) << "the wheels touch the ground";
    body.reset();
    step();
}
