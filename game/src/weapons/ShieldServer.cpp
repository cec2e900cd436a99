#include "weapons/ShieldServer.h"

#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "tanks/Tank.h"
#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, ShieldServer> registrar("ShieldServer");
}

std::string ShieldServer::getType() const { return "ShieldServer"; }

void ShieldServer::doFire()
{
    Tank* tank = dynamic_cast<Tank*>(getTank());
    if (!tank)
    {
        s_log << Log::error << "Shield " << getSection() << " has no tank to protect.\n";
        return;
    }
    // Read before the shield goes up, so that a missing setting leaves the
    // tank without a shield rather than with one that never ends.
    const float duration = *GlobalParameters::instance().get<float>(getSection() + ".duration");
    tank->setShield(true);
    // In the tank's group, so that the end of the shield goes with the tank.
    // Every use schedules its own end; the first to run drops the shield.
    Scheduler::instance().addEvent([tank](void*) { tank->setShield(false); }, duration, nullptr,
                                   "Tank::setShield(false)", tank->getFpGroup());
}
