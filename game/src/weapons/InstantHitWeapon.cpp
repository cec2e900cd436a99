/*
 * Finds the nearest thing along a ray from the tank's muzzle. castRay clears the last result and
 * sends the same ray through the static and the actor space; handleRayContact filters the contacts
 * and keeps the nearest in the hit members. Both passes share those members, so distances compare
 * across the two spaces.
 */
#include "weapons/InstantHitWeapon.h"

#include "GlobalParameters.h"
#include "objects/RigidBody.h"
#include "objects/Water.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeSimulator.h"
#include "tanks/Tank.h"

bool InstantHitWeapon::refiresWhileHeld() const { return false; }

void InstantHitWeapon::castRay(physics::OdeSimulator* simulator)
{
    Tank* tank = getCarryingTank();
    const float range = *GlobalParameters::instance().get<float>(getSection() + ".range");
    // Cleared before the early return, so a cast that cannot run reports no hit instead of the
    // previous one. Position and normal keep their old values and count only while has_hit_ is
    // set.
    hit_distance_ = range;
    hit_object_ = nullptr;
    hit_owner_ = udpeer::UNASSIGNED;
    hit_type_.clear();
    has_hit_ = false;
    // Written as a negation so that a NaN range also ends here.
    if (!tank || !simulator || !(range > 0.0f))
        return;

    const Matrix muzzle = tank->getBarrelTransform();
    physics::OdeRayGeom ray(range, true);
    ray.set(muzzle.getTranslation(), -muzzle.getZ());
    const bool on_server = tank->getLocation() == CL_SERVER;
    const auto callback = [this, on_server](const physics::CollisionInfo& info) {
        return handleRayContact(info, on_server);
    };
    simulator->getStaticSpace()->collideRay(&ray, callback);
    simulator->getActorSpace()->collideRay(&ray, callback);
}

physics::ContactGenerationWrapper InstantHitWeapon::handleRayContact(const physics::CollisionInfo& info,
                                                                     bool on_server)
{
    if (!info.geom2)
        return false;
    // The server shoots through water; clients show the splash where it is hit.
    if (on_server && info.geom2->getName() == Water::SHAPE_NAME)
        return false;
    RigidBody* object = info.geom2->getUserData();
    if (object && object == getTank())
        return false;
    // Only a nearer contact replaces the one kept, whether or not either has
    // an object: terrain in front of a tank shields it.
    if (has_hit_ && !(info.depth < hit_distance_))
        return false;

    // Contacts at 40, 25 and 30 in that order leave 25 kept: 40 is replaced and 30 does not get
    // this far.
    has_hit_ = true;
    hit_distance_ = info.depth;
    hit_pos_ = info.pos;
    hit_normal_ = info.normal;
    hit_object_ = object;
    hit_type_ = object ? object->getType() : std::string();
    hit_owner_ = object && hit_type_ == "Tank" ? object->getOwner() : udpeer::UNASSIGNED;
    return false;
}
