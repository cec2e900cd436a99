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
