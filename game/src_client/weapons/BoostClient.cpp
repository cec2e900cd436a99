/*
 * Adds the visual boost effect to the inherited drive change, switching it only after the base
 * class has accepted the start or stop.
 */
#include "weapons/BoostClient.h"

#include "visuals/WeaponEffects.h"
#include "dyn_class_loading/ClassLoader.h"
#include "tanks/Tank.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, BoostClient> registrar("BoostClient");
}

std::string BoostClient::getType() const { return "BoostClient"; }

bool BoostClient::startFiring()
{
    if (!BoostServer::startFiring())
        return false;
    showEffect(true);
    return true;
}

bool BoostClient::stopFiring()
{
    if (!BoostServer::stopFiring())
        return false;
    showEffect(false);
    return true;
}

void BoostClient::showEffect(bool on)
{
    Tank* tank = getBoostedTank();
    WeaponEffects* effects = getWeaponEffects();
    // Without a tank, hooks or loaded model the effect is skipped, while the boost itself still
    // counts as switched.
    if (tank && effects && effects->hasVisual(*tank))
        effects->setBoostEffect(*tank, on);
}
