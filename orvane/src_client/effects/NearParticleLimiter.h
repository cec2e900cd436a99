#pragma once

#include <osg/Drawable>

namespace osgParticle
{
class ParticleSystem;
}

// Keeps the particles of one system from growing past a share of the view's
// height at their distance from the camera ("client.graphics.
// particle_max_screen_share", 0: no limit), as the system is culled for a
// frame. A renderer that fills pixels on the processor pays for every layer
// of a blended particle: an explosion beside the camera, whose big smoke and
// fire quads each cover the window, costs it dozens of windows of fill a
// frame. Shared by the systems of every particle effect but the connected
// trails; holds no state of its own.
class NearParticleLimiter : public osg::DrawableCullCallback
{
public:
    bool cull(osg::NodeVisitor* visitor, osg::Drawable* drawable, osg::RenderInfo* info) const override;

    // The largest size of a particle at the distance (m) from the eye, for a
    // projection whose vertical scale (its matrix's element (1,1), the
    // cotangent of half the vertical field of view) is given; share 0 or
    // less: no limit (infinity).
    static float sizeLimit(float share, float distance, float vertical_scale);
    // Gives each live particle of the system the size range of the system's
    // particle template, or, where it would be larger than the limit at its
    // distance from the eye, the limit alone, from this frame on.
    static void limit(osgParticle::ParticleSystem& system, const osg::Vec3& eye, float share,
                      float vertical_scale);
};
