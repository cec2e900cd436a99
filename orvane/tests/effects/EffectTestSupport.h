#pragma once

#include <memory>
#include <string>

#include <osgParticle/ModularEmitter>
#include <osgParticle/ParticleSystem>

#include "GlobalParameters.h"
#include "LogCapture.h"
#include "SoundTestSupport.h"
#include "effects/EffectManager.h"
#include "effects/ParticleManager.h"
#include "sound/SoundManager.h"

namespace effects_test
{
// A particle effect file below data/particle_effects/ with the body inside
// its root element.
inline void writeParticleEffect(const std::string& name, const std::string& body)
{
    sound_test::writeFile("data/particle_effects/" + name + ".xml",
                          "<ParticleEffect>\n" + body + "\n</ParticleEffect>\n");
}

inline void writeEffectGroup(const std::string& name, const std::string& body)
{
    sound_test::writeFile("data/effects/" + name + ".xml", "<EffectGroup>\n" + body + "\n</EffectGroup>\n");
}

// The process-wide caches hold what earlier tests loaded under the same
// names from other folders: an unreadable resource list empties them.
inline void forgetEffectCaches()
{
    EffectManager::instance().loadResourceSet("no_such_list.xml");
    ParticleManager::instance().loadResourceSet("no_such_list.xml");
    SoundManager::instance().loadResourceSet("no_such_list.xml");
}

// A temporary working folder with the log captured, the process-wide sound
// manager on OpenAL's null device, and the particle manager's nodes and the
// effects' removal list in a scene of the test's own.
class EffectsFixture : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        sound_test::useNullDevice();
        sound_test::setDefaultSettings();
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("client.graphics.particle_lod_scale", 0.1f);
        // What loading a particle texture reads, at config_client.xml's values.
        p.set<unsigned>("client.graphics.texture_quality", 0);
        p.set<unsigned>("client.graphics.anisotropic_filtering", 1);
        log_ = std::make_unique<LogCapture>();
        SoundManager::instance().setScene(&scene_);
        sound_test::pauseCurrentDevice();
        ParticleManager::instance().setUp(scene_.root_.get());
        EffectManager::instance().setScene(&scene_);
        EffectManager::instance().setSuppressed(false);
    }

    void TearDown() override
    {
        scene_.removeQueued();
        scene_.root_->removeChildren(0, scene_.root_->getNumChildren());
        forgetEffectCaches();
        ParticleManager::instance().releaseSceneNodes();
        EffectManager::instance().setScene(nullptr);
        SoundManager::instance().setScene(nullptr);
        log_.reset();
        InTemporaryFolder::TearDown();
    }

    sound_test::FakeScene scene_;
    std::unique_ptr<LogCapture> log_;
};
} // namespace effects_test
