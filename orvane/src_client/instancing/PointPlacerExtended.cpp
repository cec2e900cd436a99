/*
 * Places particles as the base class does, then gives each a random starting angle.
 */
#include "instancing/PointPlacerExtended.h"

#include <osgParticle/Particle>

#include "effects/ParticleRandom.h"

PointPlacerExtended::PointPlacerExtended(const PointPlacerExtended& copy, const osg::CopyOp& copyop)
    : osgParticle::PointPlacer(copy, copyop), rotation_min_(copy.rotation_min_),
      rotation_max_(copy.rotation_max_)
{}

void PointPlacerExtended::place(osgParticle::Particle* particle) const
{
    osgParticle::PointPlacer::place(particle);
    // Equal ends fix an angle; with the default range, zero at both ends, particles start
    // unturned.
    particle->setAngle(particle_random::range(rotation_min_, rotation_max_));
}

void PointPlacerExtended::setRotationRange(const osg::Vec3& min, const osg::Vec3& max)
{
    rotation_min_ = min;
    rotation_max_ = max;
}
