#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "weapons/BoostServer.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "SavedGlobalParameters.h"

namespace
{

class TestTank : public Controllable
{
public:
    std::unique_ptr<Controllable> clone(physics::OdeSimulator*) override { return nullptr; }
};

// A program whose settings lack the boost's drive values, "boost.max_speed"
// and "boost.static_mu_long_acc": every test puts back the ones it sets.
TEST(BoostServerTest, MissingDriveSettingsThrowFromTheUseBeforeFiringStarts)
{
    const SavedGlobalParameters saved;
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("boost.max_ammo", 0);
    p.set<float>("boost.fire_dt", 0.1f);
    p.set<float>("boost.heating_per_shot", 0.0f);
    p.set<float>("boost.heating_per_sec", 0.5f);
    p.set<float>("boost.cooldown_per_sec", 0.1f);
    p.set<float>("boost.cooldown_time", 5.0f);
    p.set<unsigned>("boost.damage", 0);

    TestTank tank;
    BoostServer boost;
    boost.init(&tank, "boost");
    EXPECT_THROW(boost.startFiring(), ParamNotFoundException);
    EXPECT_FALSE(boost.isFiring());

    p.set<float>("boost.max_speed", 25.0f);
    EXPECT_THROW(boost.startFiring(), ParamNotFoundException);
    EXPECT_FALSE(boost.isFiring());

    // With both present, a weapon on something other than a tank still works
    // as a weapon.
    p.set<float>("boost.static_mu_long_acc", 12.0f);
    EXPECT_TRUE(boost.startFiring());
    EXPECT_TRUE(boost.stopFiring());
}

} // namespace
