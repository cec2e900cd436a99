#pragma once

#include "models/RigidBodyVisual.h"

// The drawing of a flying shell or missile: the model points along the
// body's velocity and trails smoke and a looping flight sound. Never created
// by name; the game's projectile classes are drawn by its subclasses. The
// client game logic hides it with setVisible(false) when the projectile hits.
class ProjectileVisual : public RigidBodyVisual
{
public:
    // Squared speed (m^2/s^2) below which the flight direction is unknown and
    // the model keeps the body's own orientation.
    static constexpr float MIN_SPEED_SQUARED = 1.0e-6f;

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
    std::string getType() const override;

    // The body's pose with its rotation turned so that the model's -z axis
    // points along the velocity; the pose itself for a body at rest.
    static Matrix orientAlongVelocity(const Matrix& pose, const Vector& velocity);

protected:
    ~ProjectileVisual() override = default;
    void setupNode() override;
    // The name of the trail's smoke effect.
    virtual const char* getSmokeEffect() const { return "smoke_trail"; }
};
