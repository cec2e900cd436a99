#pragma once

#include <set>
#include <string>

#include <loki/Singleton.h>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include "RegisteredFpGroup.h"
#include "level/ResourceManager.h"
#include "effects/ParticleEffect.h"

namespace osg
{
class Geode;
class Group;
} // namespace osg
namespace osgParticle
{
class ParticleSystem;
class ParticleSystemUpdater;
} // namespace osgParticle

// Owner of the particle effect descriptions by name and of the one place in
// the scene where every particle system is updated and drawn: below the
// scene root, "ParticleEffectsGroup" holds the "ParticleSystemUpdater" and
// the "ParticleEffectsGeode" with the registered systems as drawables. The
// effect nodes register their systems and hand them back when finished; a
// handed-back system is unregistered once its last particle has died. The
// console command "toggleParticleSystemUpdate" switches all particle effects
// off and on. A process-wide singleton (longevity 2, so the effect manager
// outlives it). Main thread only.
class ParticleManager : public ResourceManager<ParticleEffect>
{
public:
    ParticleManager();
    ~ParticleManager() override;

    // Created on first use; throws std::logic_error "Dead Reference Detected"
    // after its destruction at exit.
    static ParticleManager& instance();

    // Builds the scene part below the root; once per scene.
    void setUp(osg::Group* root);
    // Drops the scene part (the scene manager releases its scene).
    void releaseSceneNodes();

    // A new emitter and program of the named description, loaded on first
    // use; the system is registered at once when asked. Throws Exception
    // when the description or its texture cannot be loaded.
    ParticleEffect::Instance instantiate(const std::string& name, bool register_now);

    // Registers a system for updating and drawing. Before setUp there is
    // nowhere to register it and the call is refused.
    void activate(osgParticle::ParticleSystem* system);
    // Unregisters the system once all its particles are dead; a system that
    // is not registered is left alone.
    void deactivate(osgParticle::ParticleSystem* system);
    // The unregistering pass, run in every update traversal of the group.
    void removeDeadSystems();

    // Live particles over all registered systems.
    unsigned getNumParticles() const;
    bool isRegistered(const osgParticle::ParticleSystem* system) const;
    bool isPending(const osgParticle::ParticleSystem* system) const;
    std::size_t getNumPending() const { return pending_.size(); }
    bool areEffectsOff() const { return effects_off_; }

    // The console command.
    void toggleParticleSystemUpdate();

    osg::Group* getEffectsGroup() const { return group_.get(); }
    osg::Geode* getEffectsGeode() const { return geode_.get(); }
    osgParticle::ParticleSystemUpdater* getUpdater() const { return updater_.get(); }

protected:
    std::unique_ptr<ParticleEffect> makeResource(const std::string& name) override;

private:
    osg::ref_ptr<osgParticle::ParticleSystemUpdater> updater_;
    osg::ref_ptr<osg::Group> group_;
    osg::ref_ptr<osg::Geode> geode_;
    // Not owned: where the console toggle looks for effect nodes.
    osg::observer_ptr<osg::Group> root_;
    std::set<osg::ref_ptr<osgParticle::ParticleSystem>> pending_;
    bool effects_off_ = false;
    RegisteredFpGroup handles_;
};

inline unsigned int GetLongevity(ParticleManager*) { return 2; }

using ParticleManagerSingleton =
    Loki::SingletonHolder<ParticleManager, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
