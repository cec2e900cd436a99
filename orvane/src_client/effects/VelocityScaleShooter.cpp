/*
 * Adds the scaled carrier velocity on top of the radial shot.
 */
#include "effects/VelocityScaleShooter.h"

#include <cmath>

#include <osgParticle/Particle>

#include "Assert.h"
#include "effects/ParticleRandom.h"

VelocityScaleShooter::VelocityScaleShooter(float factor) : factor_(factor) {}

VelocityScaleShooter::VelocityScaleShooter(const VelocityScaleShooter&, const osg::CopyOp&)
    : osgParticle::RadialShooter()
{
    OMBREL_ASSERT(false);
}

void VelocityScaleShooter::shoot(osgParticle::Particle* particle) const
{
    // Must come first, as it overwrites the velocity. A shot of (0, 5, 0) with carrier (10, 0, 0)
    // and factor 0.5 ends as (5, 5, 0).
    osgParticle::RadialShooter::shoot(particle);
    particle->setVelocity(particle->getVelocity() + carrier_velocity_ * factor_);
}
