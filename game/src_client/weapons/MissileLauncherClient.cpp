/*
 * Each launch needs a carrying tank, while the effects object is optional: without it the recoil
 * still runs and only sound and reveal drop out.
 */
#include "weapons/MissileLauncherClient.h"

#include "GlobalParameters.h"
#include "visuals/WeaponEffects.h"
#include "dyn_class_loading/ClassLoader.h"
#include "tanks/Tank.h"
#include "weapons/Missile.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, MissileLauncherClient>
    registrar("MissileLauncherClient");
}

std::string MissileLauncherClient::getType() const { return "MissileLauncherClient"; }

void MissileLauncherClient::doFire()
{
    Tank* tank = getCarryingTank();
    if (!tank)
        return;
    WeaponEffects* effects = getWeaponEffects();
    if (effects && effects->hasVisual(*tank))
        effects->playSound(*tank,
                           *GlobalParameters::instance().get<std::string>(getSection() + ".fire_sound"));
    // Kept outside the visual check, so a tank with no visual yet is still pushed.
    Missile::applyLaunchRecoil(*tank, getSection());
    if (effects)
        effects->revealTank(*tank);
}
