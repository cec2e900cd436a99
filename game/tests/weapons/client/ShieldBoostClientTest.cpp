/*
 * Checks that a tank made as CL_CLIENT from data that names plain Shield and Boost carries
 * ShieldClient and BoostClient in slots 1 and 2, and that the client's boost raises and restores
 * the tank's top speed.
 */
#include <string>

#include <gtest/gtest.h>

#include "TankTestSupport.h"
#include "Scheduler.h"
#include "weapons/WeaponSystem.h"
#include "weapons/BoostClient.h"
#include "weapons/ShieldClient.h"

using namespace tank_test;

namespace
{

class ShieldBoostClientTest : public TankFixture
{
protected:
    void SetUp() override
    {
        TankFixture::SetUp();
        setSkillParameters("shield");
        GlobalParameters::instance().set<float>("shield.duration", 5.0f);
        setSkillParameters("boost");
        // The first value of each slot text is the index the tests use on getWeaponSystems(), so
        // changing it here breaks their [1] and [2].
        writeTanks(defaultTankValues(),
                   superSection(MODEL, weaponSlot("[1;Shield;shield]") + weaponSlot("[2;Boost;boost]")));
    }
};

TEST_F(ShieldBoostClientTest, ClientTanksCarryTheClientHalves)
{
    // Referring to the classes keeps their registrars in the test program.
    EXPECT_EQ("ShieldClient", ShieldClient().getType());
    EXPECT_EQ("BoostClient", BoostClient().getType());

    Tank* tank = makeTank(Matrix(), MODEL, CL_CLIENT);
    EXPECT_EQ("ShieldClient", tank->getWeaponSystems()[1]->getType());
    EXPECT_EQ("BoostClient", tank->getWeaponSystems()[2]->getType());
}

TEST_F(ShieldBoostClientTest, ClientBoostDrivesLikeTheServers)
{
    Tank* tank = makeTank(Matrix(), MODEL, CL_CLIENT);
    WeaponSystem* boost = tank->getWeaponSystems()[2];
    const float own_speed = tank->getMaxSpeed();

    EXPECT_TRUE(boost->setFireButton(true));
    EXPECT_TRUE(tank->isBoostOn());
    EXPECT_EQ(30.0f, tank->getMaxSpeed());
    EXPECT_FALSE(boost->setFireButton(false));
    EXPECT_FALSE(tank->isBoostOn());
    // The comparison is exact: switching off has to give back the very speed read before the
    // boost.
    EXPECT_EQ(own_speed, tank->getMaxSpeed());
}

} // namespace
