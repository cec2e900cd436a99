#pragma once

// What the server game logic needs to know of a projectile or missile that
// hit something: who fired it, its weapon section (which decides the kill
// kind and the hit kind), its damage and velocity, and how it pushes what it
// hit. The projectile fills it in when it reports its hit, so that the rules
// do not depend on the projectile classes.

#include <functional>
#include <string>

#include "Vector.h"
#include "udpeer/SystemAddress.h"

class RigidBody;

struct ProjectileHit
{
    // Pushes the hit object: (object, hit factor, contact position, contact
    // normal, scale of the impulse).
    using ImpulseFunction = std::function<void(RigidBody*, float, const Vector&, const Vector&, float)>;

    udpeer::SystemAddress owner = udpeer::UNASSIGNED;
    std::string section;
    float damage = 0.0f; // unscaled, before the hit factor
    Vector velocity;     // the projectile's linear velocity, m/s
    ImpulseFunction apply_impulse;
};
