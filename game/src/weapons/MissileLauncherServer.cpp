/*
 * Each shot makes a missile for the carrying tank, binds it to that tank, launches it from the
 * launcher's transform, pushes the tank and last hands the missile over to the game logic.
 */
#include "weapons/MissileLauncherServer.h"

#include "Assert.h"
#include "GlobalParameters.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/CollisionCategories.h"
#include "tanks/Tank.h"
#include "weapons/Missile.h"
#include "weapons/WeaponLogicServer.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, MissileLauncherServer>
    registrar("MissileLauncherServer");
}

std::string MissileLauncherServer::getType() const { return "MissileLauncherServer"; }

void MissileLauncherServer::doFire()
{
    WeaponLogicServer* logic = getGameLogicServer();
    OMBREL_ASSERT(logic);
    Tank* tank = getCarryingTank();
    if (!logic || !tank)
        return;
    const std::string& section = getSection();
    // Read before anything is made, so that a missing one changes nothing.
    GlobalParameters::instance().get<float>(section + ".recoil");

    std::unique_ptr<RigidBody> body = Projectile::createForWeapon(*logic, *tank, section, "Missile");
    // Taken before body is moved from below, since the later steps need the pointer. If the body
    // is no Missile, the shot ends here with the tank not yet pushed.
    auto* missile = dynamic_cast<Missile*>(body.get());
    OMBREL_ASSERT(missile);
    if (!missile)
        return;
    missile->setup(tank);

    missile->launch(tank->getLauncherTransform());
    Missile::applyLaunchRecoil(*tank, section);

    logic->addWeaponObject(std::move(body));
    missile->setCollisionCategory(physics::SCC_PROJECTILE, false);
}
