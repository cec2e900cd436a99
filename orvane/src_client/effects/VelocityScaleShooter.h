#pragma once

#include <osgParticle/RadialShooter>

// A radial shooter that adds a share of the carrying body's velocity to
// every shot, so that exhaust and dust leave a moving tank with it. The
// carrier velocity is in the emitter's local frame, kept up to date by a
// VelocityScaleShooterCallback on the emitter.
class VelocityScaleShooter : public osgParticle::RadialShooter
{
public:
    explicit VelocityScaleShooter(float factor = 0.0f);
    // Not supported: fails an assertion and gives the default object.
    VelocityScaleShooter(const VelocityScaleShooter& copy,
                         const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(orvane, VelocityScaleShooter);

    void shoot(osgParticle::Particle* particle) const override;

    void setCarrierVelocity(const osg::Vec3& velocity) { carrier_velocity_ = velocity; }
    const osg::Vec3& getCarrierVelocity() const { return carrier_velocity_; }
    float getFactor() const { return factor_; }

protected:
    ~VelocityScaleShooter() override = default;

private:
    osg::Vec3 carrier_velocity_{0.0f, 0.0f, 0.0f};
    float factor_ = 0.0f;
};
