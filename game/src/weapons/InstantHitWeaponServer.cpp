/*
 * Turns a shot into a ray cast and reports the object it met to the game logic; a contact that has
 * no object goes unreported.
 */
#include "weapons/InstantHitWeaponServer.h"

#include "Assert.h"
#include "objects/Controllable.h"
#include "objects/GameState.h"
#include "dyn_class_loading/ClassLoader.h"
#include "weapons/WeaponLogicServer.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, InstantHitWeaponServer>
    registrar("InstantHitWeaponServer");
}

std::string InstantHitWeaponServer::getType() const { return "InstantHitWeaponServer"; }

void InstantHitWeaponServer::doFire()
{
    WeaponLogicServer* logic = getGameLogicServer();
    OMBREL_ASSERT(logic);
    if (!logic || !getTank() || getTank()->getOwner() == udpeer::UNASSIGNED)
        return;
    GameState* state = logic->getGameState();
    // With a null simulator castRay still clears the previous hit, so the check below cannot
    // report it again.
    castRay(state ? state->getSimulator() : nullptr);
    if (getHitObject())
        logic->onInstantHit(this, getHitObject());
}
