/*
 * A shot runs in order of need: recoil wants only the tank, the minimap reveal also an effects
 * object, the fire effect a visual too.
 */
#include "weapons/TankCannonClient.h"

#include "GlobalParameters.h"
#include "visuals/WeaponEffects.h"
#include "dyn_class_loading/ClassLoader.h"
#include "tanks/Tank.h"
#include "weapons/TankCannonServer.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, TankCannonClient> registrar("TankCannonClient");
}

std::string TankCannonClient::getType() const { return "TankCannonClient"; }

void TankCannonClient::doFire()
{
    Tank* tank = getCarryingTank();
    if (!tank)
        return;
    // Comes before the effects check, because its early return would otherwise skip the kick.
    TankCannonServer::applyRecoil(*tank, getSection());
    WeaponEffects* effects = getWeaponEffects();
    if (!effects)
        return;
    if (effects->hasVisual(*tank))
        effects->playFireEffect(*tank,
                                *GlobalParameters::instance().get<std::string>(getSection() + ".fire_sound"));
    effects->revealTank(*tank);
}
