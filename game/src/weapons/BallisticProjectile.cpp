/*
 * Flies a shell under gravity and replicates it as one full state. readStateFromBitstream loads
 * that state into the target body, warps the proxy onto it and updates the proxy's continuous
 * geom. With a timestamp it then extrapolates the target to the present and repeats the warp and
 * the update. The geom update has to follow each warp, because the sweep starts from the proxy's
 * new place.
 */
#include "weapons/BallisticProjectile.h"

#include "Assert.h"
#include "Exception.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "physics/OdeContinuousGeom.h"
#include "physics/OdeConversions.h"
#include "physics/OdeRigidBody.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObject, BallisticProjectile> registrar("BallisticProjectile");
}

std::string BallisticProjectile::getType() const { return "BallisticProjectile"; }

void BallisticProjectile::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                                      std::uint32_t)
{
    Projectile::readInitValuesFromBitstream(stream, game_state, 0);
}

void BallisticProjectile::writeStateToBitstream(udpeer::BitStream& stream, unsigned type)
{
    // Other types write nothing at all, not even a marker, so the reader must not be called for
    // them.
    if (type == OST_BOTH)
        RigidBody::writeStateToBitstream(stream, type);
}

void BallisticProjectile::readStateFromBitstream(udpeer::BitStream& stream, unsigned type,
                                                 std::uint32_t timestamp)
{
    OMBREL_ASSERT(type == OST_BOTH);
    if (type != OST_BOTH)
        return;
    readCoreState(stream, 0, true);

    physics::OdeRigidBody* proxy = getProxy();
    OMBREL_ASSERT(proxy);
    if (!proxy)
        return;
    OMBREL_ASSERT(proxy->getGeoms().size() == 1);
    warpProxy(true);
    auto* cont_geom = proxy->getGeoms().empty()
                          ? nullptr
                          : dynamic_cast<physics::OdeContinuousGeom*>(proxy->getGeoms()[0].get());
    OMBREL_ASSERT(cont_geom);
    // The swept path starts at the new position, not where the shell was made.
    if (cont_geom)
        cont_geom->update();

    // Timestamp 0 keeps the state as sent. Otherwise pose and velocity are advanced in local
    // copies and checked first, so a throw leaves the target at the state just read.
    if (timestamp != 0)
    {
        Matrix pose = getTarget()->getTransform();
        Vector linear_vel = getTarget()->getLinearVel();
        extrapolate(pose, linear_vel, getTarget()->getAngularVel(), true, timestamp);
        if (!isFinite(pose.getTranslation()) || !isFinite(linear_vel))
            throw Exception("State of ") << *this << " does not stay finite when brought to the present";
        getTarget()->setTransform(pose);
        getTarget()->setLinearVel(linear_vel);
        warpProxy(true);
        if (cont_geom)
            cont_geom->update();
    }
}

void BallisticProjectile::init()
{
    Projectile::init();
    if (getTarget())
        getTarget()->setGravityMode(true);
}
