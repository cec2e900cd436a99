#pragma once

#include "models/RigidBodyVisual.h"

// The drawing of a flying shell or missile: the model points along the
// body's velocity and trails smoke and a looping flight sound. Never created
// by name; the game's projectile classes are drawn by its subclasses. The
// client game logic hides it with setVisible(false) when the projectile hits.
//
// Seen from where it was fired (the firing tank's own view sits at the
// barrel), a shell would fly straight along the line of sight, its tail a
// square over the crosshair: its model is left out of the picture, its smoke
// and sound not, until it has flown HELD_BACK_FLIGHT.
class ProjectileVisual : public RigidBodyVisual
{
public:
    // Squared speed (m^2/s^2) below which the flight direction is unknown and
    // the model keeps the body's own orientation.
    static constexpr float MIN_SPEED_SQUARED = 1.0e-6f;
    // An eye within this distance (m) of where the visual first saw the
    // body, the body not flying at it, sees it from its launch: the
    // first-person camera at the barrel the shell leaves, however the tank
    // moved between the shot and the shell's arrival.
    static constexpr float LAUNCH_VIEW_RADIUS = 3.0f;
    // From this distance (m) of its launch on, a 0.2 m tail looks about as
    // wide as the crosshair's centre at 1024x768.
    static constexpr float HELD_BACK_FLIGHT = 10.0f;

    ProjectileVisual();
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
    std::string getType() const override;

    // The body's pose with its rotation turned so that the model's -z axis
    // points along the velocity; the pose itself for a body at rest.
    static Matrix orientAlongVelocity(const Matrix& pose, const Vector& velocity);
    // Whether an eye at that place sees a body that starts at launch with
    // that velocity from its launch (LAUNCH_VIEW_RADIUS).
    static bool seenFromLaunch(const Vector& eye, const Vector& launch, const Vector& velocity);
    // Whether the model is left out of the picture now.
    bool isHeldBack() const;

protected:
    ~ProjectileVisual() override;
    void setupNode() override;
    // The name of the trail's smoke effect.
    virtual const char* getSmokeEffect() const { return "smoke_trail"; }

private:
    class HoldBack;
    void updateHoldBack(const Vector& position, const Vector& velocity);

    osg::ref_ptr<HoldBack> hold_back_;
    // Where the body was at the first update; unset before it.
    bool launched_ = false;
    Vector launch_;
};
