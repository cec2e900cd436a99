/*
 * Lays one mine for each shot and makes the class loadable under its type name. doFire checks that
 * there is a server logic and a carrying tank with a target body, has the logic create the mine,
 * fills it in, places it and hands it over.
 */
#include "weapons/TankMineDispenserServer.h"

#include "Assert.h"
#include "GlobalParameters.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeRigidBody.h"
#include "tanks/Tank.h"
#include "weapons/TankMine.h"
#include "weapons/WeaponLogicServer.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, TankMineDispenserServer>
    registrar("TankMineDispenserServer");
}

std::string TankMineDispenserServer::getType() const { return "TankMineDispenserServer"; }

void TankMineDispenserServer::doFire()
{
    WeaponLogicServer* logic = getGameLogicServer();
    OMBREL_ASSERT(logic);
    Tank* tank = getCarryingTank();
    if (!logic || !tank || !tank->getTarget())
        return;
    const GlobalParameters& params = GlobalParameters::instance();
    const std::string& section = getSection();
    const std::string desc = *params.get<std::string>(section + ".mine_desc_file");
    const float lifetime = *params.get<float>(section + ".lifetime");

    std::unique_ptr<RigidBody> body = logic->createRigidBody(desc, "TankMine");
    auto* mine = dynamic_cast<TankMine*>(body.get());
    OMBREL_ASSERT(mine);
    if (!mine)
        return;
    // Owner, team, section and pose are set before addWeaponObject, because that call sends the
    // creation, with the team in its record, to the clients.
    mine->setOwner(tank->getOwner());
    mine->setTeamId(logic->getTeamId(tank->getOwner()));
    mine->setSection(section);
    mine->setLifetime(lifetime);
    mine->installCollisionCallback();

    Matrix pose = tank->getTarget()->getTransform();
    pose.setTranslation(pose.getTranslation() + pose.getZ() * LAYING_OFFSET);
    mine->setTransform(pose);

    logic->addWeaponObject(std::move(body));
}
