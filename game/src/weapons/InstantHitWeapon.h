#pragma once

#include <string>

#include "Vector.h"
#include "physics/CollisionInfo.h"
#include "udpeer/SystemAddress.h"
#include "weapons/WeaponSystem.h"

class RigidBody;

namespace physics
{
class OdeSimulator;
}

// The machine gun, the flamethrower, the laser and the tractor beam: weapons
// that hit at once along a ray from the muzzle; the section tells them apart.
// This base casts the ray and keeps what it met; the server half reports it
// to the game logic, the client half shows tracers and hit effects. Unlike
// the other weapons they need a fresh press of the fire key after firing
// stopped.
class InstantHitWeapon : public WeaponSystem
{
public:
    // Casts the weapon's ray from the carrying tank's muzzle in the simulator
    // and leaves the nearest contact in the members below: the first surface
    // along the ray, terrain included, is what the shot meets.
    void castRay(physics::OdeSimulator* simulator);

    float getHitDistance() const { return hit_distance_; }
    const Vector& getHitPos() const { return hit_pos_; }
    // The surface normal at the contact, as the collision gave it (its side
    // is not fixed).
    const Vector& getHitNormal() const { return hit_normal_; }
    // Not owned; valid until the next step. Null when the contact has no
    // object or nothing was hit.
    RigidBody* getHitObject() const { return hit_object_; }
    const udpeer::SystemAddress& getHitOwner() const { return hit_owner_; }
    const std::string& getHitType() const { return hit_type_; }
    // Whether the last cast met anything within range.
    bool hasHit() const { return has_hit_; }

protected:
    bool refiresWhileHeld() const override;

private:
    physics::ContactGenerationWrapper handleRayContact(const physics::CollisionInfo& info, bool on_server);

    float hit_distance_ = 0.0f;
    Vector hit_pos_;
    Vector hit_normal_;
    RigidBody* hit_object_ = nullptr;
    udpeer::SystemAddress hit_owner_ = udpeer::UNASSIGNED;
    std::string hit_type_;
    bool has_hit_ = false;
};
