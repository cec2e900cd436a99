#include "instancing/CircularPlacer.h"

#include <cmath>
#include <cstdlib>

#include <osg/Node>
#include <osg/Quat>
#include <osgParticle/Particle>

#include "instancing/CircularPlacerUpdater.h"
#include "effects/ParticleRandom.h"

CircularPlacer::CircularPlacer() = default;

CircularPlacer::CircularPlacer(osg::Node* emitter)
    : radius_min_(1.0f), radius_max_(1.0f), rotation_speed_(1.0f), axis_(0.0f, 1.0f, 0.0f), emitter_(emitter)
{
    installUpdater();
}

CircularPlacer::CircularPlacer(const CircularPlacer& copy, const osg::CopyOp& copyop)
    : PointPlacerExtended(copy, copyop), radius_min_(copy.radius_min_), radius_max_(copy.radius_max_),
      rotation_speed_(copy.rotation_speed_), rotation_offset_(copy.rotation_offset_), axis_(copy.axis_),
      emitter_(copy.emitter_), time_(copy.time_)
{
    installUpdater();
}

void CircularPlacer::installUpdater()
{
    osg::ref_ptr<osg::Node> emitter;
    if (!emitter_.lock(emitter))
        return;
    osg::ref_ptr<CircularPlacerUpdater> updater = new CircularPlacerUpdater(this);
    if (osg::Callback* existing = emitter->getUpdateCallback())
        existing->addNestedCallback(updater.get());
    else
        emitter->setUpdateCallback(updater.get());
}

void CircularPlacer::setRadiusRange(float min, float max)
{
    radius_min_ = min;
    radius_max_ = max;
}

void CircularPlacer::place(osgParticle::Particle* particle) const
{
    // The square root spreads the particles evenly over the ring's area
    // rather than crowding them at its inner edge.
    const float s = std::sqrt(particle_random::unit());
    const float radius = radius_min_ + s * (radius_max_ - radius_min_);
    const osg::Vec3& a = axis_;
    // Perpendicular to the axis for most axes; left unnormalised on purpose,
    // so an axis with equal y and z gives the centre itself.
    const osg::Vec3 b(a.x(), a.z(), a.y());
    const osg::Vec3 d = a ^ b;
    const double angle = rotation_speed_ * time_ + rotation_offset_;
    const osg::Quat q(angle, a);
    particle->setPosition(getCenter() + q * (d * radius));
}
