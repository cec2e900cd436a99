/*
 * Laying a mine changes no state here; it at most plays one sound, whose key is shared by all
 * dispenser sections.
 */
#include "weapons/TankMineDispenserClient.h"

#include "GlobalParameters.h"
#include "visuals/WeaponEffects.h"
#include "dyn_class_loading/ClassLoader.h"
#include "tanks/Tank.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, TankMineDispenserClient>
    registrar("TankMineDispenserClient");
}

std::string TankMineDispenserClient::getType() const { return "TankMineDispenserClient"; }

void TankMineDispenserClient::doFire()
{
    Tank* tank = getCarryingTank();
    WeaponEffects* effects = getWeaponEffects();
    // Both pointers are tested before the calls that use them; isOwnView silences other players'
    // mines.
    if (tank && effects && effects->hasVisual(*tank) && effects->isOwnView(*tank))
        effects->playSound(*tank, *GlobalParameters::instance().get<std::string>("sfx.lay_mine"));
}
