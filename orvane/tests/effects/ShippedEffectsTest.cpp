/*
 * Checks the shipped effect files against the names that spawn them, in both directions.
 * namedEffects() gathers the names from a list in the code, the weapon parameters and the effect
 * nodes of the models. One test spawns every gathered name and inspects the resulting emitters and
 * sounds; the other walks the effect folders looking for files that no name or group reaches.
 * Paths are relative, so the fixture has to change into the source tree before either test reads
 * anything.
 */
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Exception.h"
#include "ParameterManager.h"
#include "effects/ParticleEffectNode.h"
#include "sound/SoundEffectNode.h"
#include "ovm/EffectNode.h"
#include "ovm/Node.h"
#include "ovm/NodeVisitor.h"

namespace
{
// The effects the client's code spawns by name: the game modes' hit table,
// collisions and goals, the beacon's explosion, the projectiles' trails and
// the tanks' switchable effects.
const char* const CODE_EFFECTS[] = {"projectile_hit_tank",
                                    "projectile_hit_other",
                                    "projectile_hit_water",
                                    "projectile_splash_hit_tank",
                                    "projectile_splash_hit_other",
                                    "mine_hit_tank",
                                    "mine_hit_other",
                                    "machine_gun_hit_tank",
                                    "machine_gun_hit_other",
                                    "machine_gun_hit_water",
                                    "flamethrower_hit",
                                    "laser_hit",
                                    "tractor_hit",
                                    "collision",
                                    "soccer_goal",
                                    "beacon_explosion",
                                    "smoke_trail",
                                    "missile_smoke",
                                    "tank_damaged_smoke",
                                    "tank_invincible"};

// Collects the names of the effect nodes of a model file.
class EffectNames : public ovm::NodeVisitor
{
public:
    // A set, so an effect that a model uses on several nodes counts once.
    void apply(ovm::EffectNode& node) override { names_.insert(node.getName()); }
    void apply(ovm::GroupNode&) override {}
    void apply(ovm::MeshNode&) override {}
    void apply(ovm::Node&) override {}
    void leave() override {}

    std::set<std::string> names_;
};

// Every effect name the shipped data and the code give, with where it comes
// from.
std::map<std::string, std::string> namedEffects()
{
    // A name found in several places keeps the last one: a model file replaces a weapon key, which
    // replaces the code. The place only serves the failure messages.
    std::map<std::string, std::string> named;
    for (const char* name : CODE_EFFECTS)
        named[name] = "the client's code";
    ParameterManager p;
    std::set<std::string> keys;
    EXPECT_TRUE(p.loadParameters(
        "data/config/weapon_systems.xml", "", [&keys](const std::string& key, const std::string&) {
            // The suffix has 14 characters. Asking for more than 14 demands something in front of
            // it and also keeps size() - 14 from wrapping around on short keys.
            if (key.size() > 14 && key.compare(key.size() - 14, 14, ".tracer_effect") == 0)
                keys.insert(key);
        }));
    // Without this check a renamed key would drop all tracer effects from the tests unnoticed.
    EXPECT_FALSE(keys.empty());
    for (const std::string& key : keys)
        named[*p.get<std::string>(key)] = key;
    for (const auto& entry : std::filesystem::directory_iterator("data/models"))
        if (entry.path().extension() == ".ovm")
        {
            // A fresh visitor for each file, so that a name is put down to the model that holds
            // it.
            EffectNames visitor;
            ovm::Node::loadFromFile(entry.path().string())->traverse(visitor);
            for (const std::string& name : visitor.names_)
                named[name] = entry.path().filename().string();
        }
    return named;
}

// In the source tree, where the generated textures, models and sounds are.
class ShippedEffectsTest : public effects_test::EffectsFixture
{
protected:
    void SetUp() override
    {
        EffectsFixture::SetUp();
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs from the
        // wrong folder. TearDown still runs.
        ASSERT_NE(source, nullptr) << "run through ctest";
        std::filesystem::current_path(source);
        ASSERT_TRUE(std::filesystem::exists("data/textures/particles/smoke.tga"))
            << "build the target generated_data first";
        ASSERT_TRUE(SoundManager::instance().hasDevice());
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: back to the fixture's folder first, then the fixture's own
        // cleaning up.
        std::filesystem::current_path(folder_);
        EffectsFixture::TearDown();
    }
};

TEST_F(ShippedEffectsTest, EveryEffectTheDataOrTheCodeNamesSpawnsWithItsParticlesAndSounds)
{
    const std::map<std::string, std::string> named = namedEffects();
    // The tank models' own effect nodes are among them.
    for (const char* name : {"muzzle_flash", "wheel_dirt", "mg_tracer"})
        EXPECT_TRUE(named.count(name)) << name;

    for (const auto& [name, source] : named)
    {
        SCOPED_TRACE(name + " (named by " + source + ")");
        // Declared outside the try block because the checks after it need the nodes.
        EffectManager::Nodes nodes;
        try
        {
            nodes = EffectManager::instance().createEffect(name, scene_.root_.get(), Vector(0, 0, 0));
        }
        catch (Exception& e)
        {
            // FAIL returns from the test, so the names after the first one that throws are not
            // tried.
            FAIL() << e.getMessage();
        }
        // Particles alone or sounds alone are enough; only an effect with neither fails.
        EXPECT_GT(nodes.first->getNumEmitterPrograms() + nodes.second->getNumChildren(), 0u)
            << "an empty effect";
        for (unsigned n = 0; n < nodes.first->getNumEmitterPrograms(); ++n)
        {
            const ParticleEffectNode::EmitterProgram pair = nodes.first->getEmitterProgram(n);
            osgParticle::ParticleSystem* system = pair.emitter_->getParticleSystem();
            ASSERT_NE(system, nullptr);
            // Every particle can be seen: it lives, has a size and a texture.
            EXPECT_GT(system->getDefaultParticleTemplate().getLifeTime(), 0.0);
            EXPECT_GT(system->getDefaultParticleTemplate().getSizeRange().maximum, 0.0f);
            EXPECT_NE(system->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
        }
        // Both nodes leave the scene again, so the effects do not pile up from one name to the
        // next.
        scene_.root_->removeChild(nodes.first.get());
        scene_.root_->removeChild(nodes.second.get());
    }
    // Looked at once, after all names, to catch a missing file that was logged without an
    // exception.
    EXPECT_FALSE(log_->contains("file not found")) << log_->text();
}

// No description or group lies unused, and every group file loads: a file
// that nothing names is a leftover or a misspelt name.
TEST_F(ShippedEffectsTest, EveryShippedDescriptionIsNamedAndLoads)
{
    const std::map<std::string, std::string> named = namedEffects();
    std::set<std::string> used_particles;
    for (const auto& entry : std::filesystem::directory_iterator("data/effects"))
    {
        // stem() drops the folder and the extension, leaving the bare name to compare with the
        // spawn names.
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        EXPECT_TRUE(named.count(name)) << "nothing spawns this effect";
        const EffectGroup* group = nullptr;
        try
        {
            group = EffectManager::instance().getResource(name, false);
        }
        catch (Exception& e)
        {
            FAIL() << e.getMessage();
        }
        // Collected over all groups, since one particle effect may serve several. The loop over
        // the particle files can only start once this one is complete.
        for (const EffectGroup::Particles& particles : group->getParticleEffects())
            used_particles.insert(particles.name_);
    }
    for (const auto& entry : std::filesystem::directory_iterator("data/particle_effects"))
        EXPECT_TRUE(used_particles.count(entry.path().stem().string()))
            << entry.path() << " is in no effect group";
}
} // namespace
