#pragma once

#include <osgParticle/Operator>

// Turns each moving particle's quad along its velocity as the camera sees
// it (streaks and tracers). Particles slower than 1e-4 m/s keep their angle.
// The program runs in world space, so positions and velocities are world
// values; the camera is the scene manager's.
class AlignWithVelocityVectorOperator : public osgParticle::Operator
{
public:
    AlignWithVelocityVectorOperator() = default;
    // Not supported: fails an assertion and gives the default object.
    AlignWithVelocityVectorOperator(const AlignWithVelocityVectorOperator& copy,
                                    const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(orvane, AlignWithVelocityVectorOperator);

    void operate(osgParticle::Particle* particle, double dt) override;

    // The angle for a velocity and position given in the camera's frame.
    static osg::Vec3 alignedAngles(const osg::Vec3& velocity_in_camera, const osg::Vec3& position_in_camera);

protected:
    ~AlignWithVelocityVectorOperator() override = default;
};
