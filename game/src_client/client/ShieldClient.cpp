#include "client/ShieldClient.h"

#include "Assert.h"
#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, ShieldClient> registrar("ShieldClient");
}

std::string ShieldClient::getType() const { return "ShieldClient"; }

void ShieldClient::doFire()
{
    // A client weapon only ever runs inside a client game.
    OMBREL_ASSERT(getGameLogicClient());
    // The sound "sfx.shield_effect" is played by the tank's visual, which
    // does not exist yet; until then a use shows nothing on the client.
}
