#include "weapons/BoostServer.h"

#include "GlobalParameters.h"
#include "Log.h"
#include "tanks/Tank.h"
#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, BoostServer> registrar("BoostServer");
}

std::string BoostServer::getType() const { return "BoostServer"; }

bool BoostServer::startFiring()
{
    // Both settings are read before firing starts, so that a missing one
    // throws with the weapon and the tank still as they were.
    GlobalParameters& params = GlobalParameters::instance();
    params.get<float>("boost.max_speed");
    params.get<float>("boost.static_mu_long_acc");

    if (!WeaponSystem::startFiring())
    {
        return false;
    }
    if (Tank* tank = getBoostedTank())
    {
        tank->setBoost(true);
    }
    return true;
}

bool BoostServer::stopFiring()
{
    if (!WeaponSystem::stopFiring())
    {
        return false;
    }
    if (Tank* tank = getBoostedTank())
    {
        tank->setBoost(false);
    }
    return true;
}

void BoostServer::onOverheated()
{
    if (Tank* tank = getBoostedTank())
    {
        tank->setBoost(false);
    }
}

Tank* BoostServer::getBoostedTank() const { return getCarryingTank(); }
