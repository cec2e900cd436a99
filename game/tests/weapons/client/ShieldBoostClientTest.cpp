#include <string>

#include <gtest/gtest.h>

#include "TankTestSupport.h"
#include "Scheduler.h"
#include "weapons/WeaponSystem.h"
#include "client/BoostClient.h"
#include "client/ShieldClient.h"

using namespace tank_test;

namespace
{

void setSkill(const std::string& section)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>(section + ".max_ammo", 0);
    p.set<float>(section + ".fire_dt", 0.1f);
    p.set<float>(section + ".heating_per_shot", 0.0f);
    p.set<float>(section + ".heating_per_sec", 0.5f);
    p.set<float>(section + ".cooldown_per_sec", 0.1f);
    p.set<float>(section + ".cooldown_time", 5.0f);
    p.set<unsigned>(section + ".damage", 0);
}

class ShieldBoostClientTest : public TankFixture
{
protected:
    void SetUp() override
    {
        TankFixture::SetUp();
        setSkill("shield");
        GlobalParameters::instance().set<float>("shield.duration", 5.0f);
        setSkill("boost");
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
    EXPECT_EQ(own_speed, tank->getMaxSpeed());
}

} // namespace
