#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <osgParticle/ParticleSystem>

#include "effects/NearParticleLimiter.h"

namespace
{
// cot(30 degrees): the vertical scale of a projection 60 degrees high.
constexpr float SCALE_60 = 1.7320508f;

TEST(NearParticleLimiterTest, TheLimitIsAShareOfTheViewsHeightAtTheDistanceAndZeroIsNone)
{
    const float none = std::numeric_limits<float>::infinity();
    struct Case
    {
        float share, distance, scale, limit;
    };
    const Case cases[] = {
        {0.1f, 10.0f, SCALE_60, 1.1547005f}, // the view is 11.5 m high at 10 m
        {0.1f, 20.0f, SCALE_60, 2.3094011f}, {0.5f, 10.0f, SCALE_60, 5.7735027f},
        {0.1f, 10.0f, 1.0f, 2.0f},     // 90 degrees high
        {0.1f, 0.0f, SCALE_60, 0.0f},  // at the eye
        {0.0f, 10.0f, SCALE_60, none}, // no limit
        {-1.0f, 10.0f, SCALE_60, none},      {std::nanf(""), 10.0f, SCALE_60, none},
        {0.1f, 10.0f, 0.0f, none}, // no perspective to scale with
    };
    for (const Case& c : cases)
    {
        const float limit = NearParticleLimiter::sizeLimit(c.share, c.distance, c.scale);
        if (std::isinf(c.limit))
            EXPECT_TRUE(std::isinf(limit)) << c.share << " at " << c.distance;
        else
            EXPECT_NEAR(limit, c.limit, 1e-5f) << c.share << " at " << c.distance;
    }
}

// Particles near the eye grow no larger than the limit at their distance,
// from the frame the limit is set in, and far ones keep their size; the
// limit follows the eye: it starts afresh from the particle template, never
// from a range already narrowed. A particle past its life is left for the
// system to take out.
TEST(NearParticleLimiterTest, NearParticlesAreHeldBelowTheLimitAndFarOnesGrowAsDescribed)
{
    osg::ref_ptr<osgParticle::ParticleSystem> system = new osgParticle::ParticleSystem;
    osgParticle::Particle& templ = system->getDefaultParticleTemplate();
    templ.setSizeRange(osgParticle::rangef(2.0f, 7.0f));
    templ.setLifeTime(2.0);
    const float distances[] = {1.0f, 5.0f, 20.0f, 100.0f};
    for (float distance : distances)
    {
        osgParticle::Particle* particle = system->createParticle(nullptr);
        particle->setPosition(osg::Vec3(0.0f, 0.0f, -distance));
        // Half its life, sized at that age: 4.5 m.
        ASSERT_TRUE(particle->update(1.0, false));
        ASSERT_TRUE(particle->update(0.0, false));
        ASSERT_FLOAT_EQ(particle->getCurrentSize(), 4.5f);
    }
    const osg::Vec3 eye(0.0f, 0.0f, 0.0f);

    // In the frame the limit is set, and in the update after.
    NearParticleLimiter::limit(*system, eye, 0.1f, SCALE_60);
    for (const double age : {1.0, 1.2})
        for (int i = 0; i < system->numParticles(); ++i)
        {
            osgParticle::Particle* particle = system->getParticle(i);
            const float limit = NearParticleLimiter::sizeLimit(0.1f, distances[i], SCALE_60);
            const float grown = float(2.0 + 5.0 * age / 2.0);
            EXPECT_NEAR(particle->getCurrentSize(), std::min(grown, limit), 1e-4f)
                << "at " << distances[i] << " aged " << age << " s";
            EXPECT_EQ(particle->getPosition(), osg::Vec3(0.0f, 0.0f, -distances[i])) << "moved";
            if (age == 1.0)
            {
                ASSERT_TRUE(particle->update(0.2, false));
                ASSERT_TRUE(particle->update(0.0, false));
            }
        }

    // The eye far off: every particle grows as its template says again.
    NearParticleLimiter::limit(*system, osg::Vec3(0.0f, 0.0f, 1000.0f), 0.1f, SCALE_60);
    for (int i = 0; i < system->numParticles(); ++i)
    {
        osgParticle::Particle* particle = system->getParticle(i);
        ASSERT_TRUE(particle->update(0.0, false));
        EXPECT_NEAR(particle->getCurrentSize(), 5.0f, 1e-4f) << "at " << distances[i];
    }

    // Aged past its life, a particle is still alive until the system's
    // update finds it dead and counts it for reuse.
    osgParticle::Particle* old = system->getParticle(0);
    ASSERT_TRUE(old->update(0.9, false));
    NearParticleLimiter::limit(*system, eye, 0.1f, SCALE_60);
    EXPECT_TRUE(old->isAlive());
    EXPECT_EQ(system->numDeadParticles(), 0u);
}
} // namespace
