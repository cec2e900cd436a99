#include "weapons/ShieldClient.h"

#include "Assert.h"
#include "GlobalParameters.h"
#include "visuals/WeaponEffects.h"
#include "dyn_class_loading/ClassLoader.h"
#include "tanks/Tank.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, ShieldClient> registrar("ShieldClient");
}

std::string ShieldClient::getType() const { return "ShieldClient"; }

void ShieldClient::doFire()
{
    // A client weapon only ever runs inside a client game.
    OMBREL_ASSERT(getGameLogicClient());
    // The shield itself arrives with the tank's state from the server.
    Tank* tank = getCarryingTank();
    WeaponEffects* effects = getWeaponEffects();
    if (tank && effects && effects->hasVisual(*tank))
        effects->playSound(*tank, *GlobalParameters::instance().get<std::string>("sfx.shield_effect"));
}
