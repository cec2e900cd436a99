#pragma once

#include <string>

#include "objects/RigidBody.h"
#include "physics/CollisionInfo.h"

namespace physics
{
class OdeRigidBody;
}

// A volume of water in a level: a rigid body whose shapes, all named "water",
// flag the bodies they touch as being in water (the simulator damps those more
// strongly) and generate no contacts, so bodies pass into the water instead of
// resting on it.
class Water : public RigidBody
{
public:
    Water() = default;

    std::string getType() const override;
    // Installs the contact callback on every shape and names them "water".
    void init() override;

    physics::ContactGenerationWrapper onCollision(const physics::CollisionInfo& info);

    // Forgets the water shapes a body was touching; called when the body
    // leaves collision for good, so that no record outlives it.
    static void forgetBody(const physics::OdeRigidBody* body);
    // Forgets the body's touches of these water shapes (they leave).
    static void forgetWaterShapesOf(const physics::OdeRigidBody* water_body);

    static const char* const SHAPE_NAME;
};
