/*
 * Places a new particle at a random point of a box around the centre and gives it a random angle,
 * both drawn through particle_random.
 */
#include "instancing/BoxPlacerExtended.h"

#include <osgParticle/Particle>

#include "effects/ParticleRandom.h"

BoxPlacerExtended::BoxPlacerExtended(const BoxPlacerExtended& copy, const osg::CopyOp& copyop)
    : osgParticle::BoxPlacer(copy, copyop), rotation_min_(copy.rotation_min_),
      rotation_max_(copy.rotation_max_)
{}

void BoxPlacerExtended::place(osgParticle::Particle* particle) const
{
    // The ranges are offsets from the centre: with centre x = 5, a range of -1 to 1 gives 4 to 6.
    const osg::Vec3 offset(particle_random::range(getXRange().minimum, getXRange().maximum),
                           particle_random::range(getYRange().minimum, getYRange().maximum),
                           particle_random::range(getZRange().minimum, getZRange().maximum));
    particle->setPosition(getCenter() + offset);
    particle->setAngle(particle_random::range(rotation_min_, rotation_max_));
}

void BoxPlacerExtended::setRotationRange(const osg::Vec3& min, const osg::Vec3& max)
{
    rotation_min_ = min;
    rotation_max_ = max;
}
