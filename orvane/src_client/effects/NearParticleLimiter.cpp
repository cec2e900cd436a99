#include "effects/NearParticleLimiter.h"

#include <algorithm>
#include <limits>

#include <osgParticle/ParticleSystem>
#include <osgUtil/CullVisitor>

#include "effects/LiveSetting.h"

namespace
{
float maxScreenShare()
{
    static LiveSetting share("client.graphics.particle_max_screen_share",
                             "Particles near the camera keep their size.");
    return share.get();
}
} // namespace

float NearParticleLimiter::sizeLimit(float share, float distance, float vertical_scale)
{
    if (!(share > 0.0f) || !(vertical_scale > 0.0f))
        return std::numeric_limits<float>::infinity();
    // The view's height at the distance is 2 * distance / vertical_scale.
    return share * 2.0f * distance / vertical_scale;
}

void NearParticleLimiter::limit(osgParticle::ParticleSystem& system, const osg::Vec3& eye, float share,
                                float vertical_scale)
{
    const osgParticle::rangef& full = system.getDefaultParticleTemplate().getSizeRange();
    for (int i = 0; i < system.numParticles(); ++i)
    {
        osgParticle::Particle* particle = system.getParticle(i);
        if (!particle || !particle->isAlive())
            continue;
        const float most = sizeLimit(share, (particle->getPosition() - eye).length(), vertical_scale);
        particle->setSizeRange(full);
        // A step of no time gives the size at the particle's age, this
        // frame's as well (a particle born in this frame's update took the
        // template's), and moves nothing. One past its life is left to the
        // system's update, which takes it out.
        if (!(most < std::max(full.minimum, full.maximum)) || !(particle->getLifeTime() > 0.0) ||
            particle->getAge() > particle->getLifeTime())
            continue;
        particle->update(0.0, true);
        if (particle->getCurrentSize() <= most)
            continue;
        particle->setSizeRange(osgParticle::rangef(most, most));
        particle->update(0.0, true);
    }
}

bool NearParticleLimiter::cull(osg::NodeVisitor* visitor, osg::Drawable* drawable, osg::RenderInfo*) const
{
    const float share = maxScreenShare();
    auto* cull = visitor ? visitor->asCullVisitor() : nullptr;
    auto* system = dynamic_cast<osgParticle::ParticleSystem*>(drawable);
    if (!(share > 0.0f) || !cull || !system || !cull->getProjectionMatrix())
        return false;
    // A projection without perspective (an orthographic view from a test or
    // a tool) has no distance to scale with.
    const osg::Matrix& projection = *cull->getProjectionMatrix();
    if (projection(3, 3) != 0.0)
        return false;
    limit(*system, cull->getEyeLocal(), share, float(projection(1, 1)));
    return false;
}
