/*
 * Each shot reads its settings, makes a shell for the carrying tank, kicks that tank back, sends
 * the shell off from the muzzle and gives it to the game logic. The recoil is a static function of
 * its own, so it needs no server weapon to be applied.
 */
#include "weapons/TankCannonServer.h"

#include "Assert.h"
#include "GlobalParameters.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/CollisionCategories.h"
#include "tanks/Tank.h"
#include "weapons/BallisticProjectile.h"
#include "weapons/WeaponLogicServer.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, TankCannonServer> registrar("TankCannonServer");
}

std::string TankCannonServer::getType() const { return "TankCannonServer"; }

void TankCannonServer::applyRecoil(Tank& tank, const std::string& section)
{
    const float recoil = *GlobalParameters::instance().get<float>(section + ".recoil");
    const Matrix muzzle = tank.getBarrelTransform();
    // The shell leaves along -z, so a positive recoil along +z drives the tank backwards. Acting
    // at the muzzle, it can turn the tank as well.
    tank.applyImpulse(muzzle.getZ() * recoil, muzzle.getTranslation());
}

void TankCannonServer::doFire()
{
    WeaponLogicServer* logic = getGameLogicServer();
    OMBREL_ASSERT(logic);
    Tank* tank = getCarryingTank();
    if (!logic || !tank)
        return;
    const GlobalParameters& params = GlobalParameters::instance();
    const std::string& section = getSection();
    // Every setting is read before anything is made, so that a missing one
    // leaves the game as it was.
    params.get<float>(section + ".recoil");
    const float muzzle_velocity = *params.get<float>(section + ".muzzle_velocity");
    const unsigned additional_damage =
        *tank->getParameters().get<unsigned>("tank.additional_projectile_damage");

    std::unique_ptr<RigidBody> body =
        Projectile::createForWeapon(*logic, *tank, section, "BallisticProjectile");
    auto* projectile = dynamic_cast<BallisticProjectile*>(body.get());
    OMBREL_ASSERT(projectile);
    if (!projectile)
        return;
    projectile->setAdditionalDamage(additional_damage);

    // Copied before the recoil, so the kick cannot shift the point or direction the shell starts
    // from.
    const Matrix muzzle = tank->getBarrelTransform();
    applyRecoil(*tank, section);
    projectile->setTransform(muzzle);
    // A muzzle velocity of 100 from a tank driving at 10 the same way gives 110; firing backwards
    // gives 90.
    projectile->setLinearVel(-muzzle.getZ() * muzzle_velocity + tank->getLinearVel());

    logic->addWeaponObject(std::move(body));
    projectile->setCollisionCategory(physics::SCC_PROJECTILE, false);
}
