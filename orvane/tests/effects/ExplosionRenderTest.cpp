#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osgParticle/ParticleSystemUpdater>

#include "EffectTestSupport.h"
#include "ImageCompare.h"
#include "Scheduler.h"
#include "SourceTreeScene.h"
#include "models/OvmOsgVisitor.h"
#include "effects/NearParticleLimiter.h"
#include "effects/ParticleEffectNode.h"
#include "sound/SoundEffectNode.h"

namespace
{
// The shipped "mine_hit_other" effect (fire, dirt and smoke) spawned on a
// crate of the generated scene models, rendered at fixed frame stamps: the
// simulation time advances by the scheduler's frame time, which the test
// sets, and the particles' random draws start from a fixed seed.
class ExplosionRenderTest : public SourceTreeScene
{
protected:
    static constexpr float FRAME = 0.05f;

    ExplosionRenderTest() : SourceTreeScene("scene_crate") {}

    void SetUp() override
    {
        // The sound manager may be made first here; on the null device.
        sound_test::useNullDevice();
        sound_test::setDefaultSettings();
        SourceTreeScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        GlobalParameters::instance().set<float>("client.graphics.particle_lod_scale", 0.02f);
        SceneManager& scene = SceneManager::instance();
        ParticleManager::instance().setUp(scene.getRootNode());
        EffectManager::instance().setScene(&scene);
        EffectManager::instance().setSuppressed(false);
    }

    void TearDown() override
    {
        if (crate_)
            crate_->removeFromScene();
        crate_ = nullptr;
        SceneManager& scene = SceneManager::instance();
        if (osg::Group* root = scene.getRootNode())
            if (osg::Group* particles = ParticleManager::instance().getEffectsGroup())
                root->removeChild(particles);
        ParticleManager::instance().releaseSceneNodes();
        EffectManager::instance().setScene(nullptr);
        effects_test::forgetEffectCaches();
        SourceTreeScene::TearDown();
    }

    osg::ref_ptr<osg::Image> renderFrames(int count)
    {
        osg::ref_ptr<osg::Image> image;
        for (int i = 0; i < count; ++i)
        {
            Scheduler::instance().update(FRAME);
            image = renderFrame();
        }
        return image;
    }

    osg::ref_ptr<OsgNodeWrapper> crate_;
};

TEST_F(ExplosionRenderTest, AnExplosionLooksAsBeforeAndLeavesTheSceneWhenItHasDied)
{
    crate_ = placeModel("scene_crate", Vector(-3.0f, 0.5f, -2.0f), 0.3f, 0);
    lookFrom(Vector(0.0f, 3.0f, 10.0f), Vector(0.0f, 2.0f, 0.0f));
    SceneManager& scene = SceneManager::instance();
    renderFrames(2);

    std::srand(20261215u);
    const EffectManager::Nodes nodes = EffectManager::instance().createEffect(
        "mine_hit_other", scene.getRootNode(), Vector(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(nodes.first->getNumEmitterPrograms(), 3u);
    // 0.4 s after the blast: fire, flying dirt and the first smoke.
    osg::ref_ptr<osg::Image> image = renderFrames(8);
    EXPECT_GT(ParticleManager::instance().getNumParticles(), 50u);
    EXPECT_EQ(compareWithReference(*image, referenceImage("orvane/tests/effects/reference/explosion.png")),
              "");

    // Every particle dies within a few seconds; the systems are unregistered
    // and the nodes taken out of the scene.
    renderFrames(120);
    EXPECT_EQ(ParticleManager::instance().getNumParticles(), 0u);
    EXPECT_EQ(ParticleManager::instance().getUpdater()->getNumParticleSystems(), 0u);
    EXPECT_EQ(nodes.first->getNumParents(), 0u) << "the particle node is gone from the scene";
    EXPECT_EQ(nodes.first->getNumChildren(), 0u);
}

// The share of the pixels of two RGB pictures of one size that differ by more
// than the tolerance in a channel.
double differingShare(const osg::Image& a, const osg::Image& b, int tolerance)
{
    const unsigned pixels = unsigned(a.s() * a.t());
    unsigned differing = 0;
    for (unsigned i = 0; i < pixels; ++i)
        for (unsigned c = 0; c < 3; ++c)
            if (std::abs(int(a.data()[3 * i + c]) - int(b.data()[3 * i + c])) > tolerance)
            {
                ++differing;
                break;
            }
    return double(differing) / double(pixels);
}

// The largest particle of the registered systems, as a share of the limit at
// its distance from the eye.
float largestShareOfLimit(const osg::Vec3& eye, float share)
{
    float largest = 0.0f;
    osgParticle::ParticleSystemUpdater* updater = ParticleManager::instance().getUpdater();
    for (unsigned s = 0; s < updater->getNumParticleSystems(); ++s)
    {
        osgParticle::ParticleSystem* system = updater->getParticleSystem(s);
        for (int i = 0; i < system->numParticles(); ++i)
        {
            const osgParticle::Particle* particle = system->getParticle(i);
            if (!particle->isAlive())
                continue;
            const float distance = (particle->getPosition() - eye).length();
            largest = std::max(largest, particle->getCurrentSize() /
                                            NearParticleLimiter::sizeLimit(share, distance, 1.7320508f));
        }
    }
    return largest;
}

// A shell bursting three metres before the camera: its fire and smoke, each
// as large as the window there, are held to a tenth of the view's height
// at their distance, and the blast still covers a good part of the picture.
TEST_F(ExplosionRenderTest, AnExplosionBesideTheCameraIsDrawnSmallButStaysInSight)
{
    GlobalParameters& p = GlobalParameters::instance();
    const osg::Vec3 eye(0.0f, 1.5f, 3.0f);
    lookFrom(Vector(eye.x(), eye.y(), eye.z()), Vector(0.0f, 1.0f, 0.0f));
    const osg::ref_ptr<osg::Image> before = renderFrames(2);
    for (const float share : {0.0f, 0.1f})
    {
        p.set<float>("client.graphics.particle_max_screen_share", share);
        std::srand(20261216u);
        EffectManager::instance().createEffect("projectile_hit_tank", SceneManager::instance().getRootNode(),
                                               Vector(0.0f, 1.0f, 0.0f));
        // 0.3 s after the blast: the fire at its largest, the smoke rising.
        const osg::ref_ptr<osg::Image> image = renderFrames(6);
        const float largest = largestShareOfLimit(eye, 0.1f);
        if (share == 0.0f)
            EXPECT_GT(largest, 2.0f) << "without a limit the blast fills the window";
        else
        {
            EXPECT_LE(largest, 1.001f);
            // Changed pixels, out of every pixel of the picture.
            EXPECT_GT(differingShare(*before, *image, 24), 0.03) << "the blast is out of sight";
        }
        renderFrames(80);
        ASSERT_EQ(ParticleManager::instance().getNumParticles(), 0u);
    }
    p.set<float>("client.graphics.particle_max_screen_share", 0.0f);
}
} // namespace

namespace
{
// The client's wiring: a scene built after useEffects carries the particle
// manager's nodes, finished effects leave through its removal list and models
// spawn their effect nodes.
TEST_F(ExplosionRenderTest, TheClientsSceneCarriesTheParticleNodesOnceEffectsAreUsed)
{
    SceneManager& scene = SceneManager::instance();
    scene.useEffects();
    scene.initScene();
    EXPECT_EQ(scene.findNodesByName("ParticleEffectsGroup").size(), 1u);
    EXPECT_EQ(ParticleManager::instance().getEffectsGroup()->getParent(0), scene.getRootNode());
    EXPECT_EQ(EffectManager::instance().getScene(), &scene);
    EXPECT_TRUE(static_cast<bool>(OvmOsgVisitor::getEffectFactory()));
    OvmOsgVisitor::setEffectFactory(OvmOsgVisitor::EffectFactory());
    scene.setHooks(SceneManager::Hooks());
}
} // namespace
