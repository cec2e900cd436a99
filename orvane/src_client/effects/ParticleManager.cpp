/*
 * Keeps particle systems updated and drawn from activation until their last particle has died.
 * activate enters a system in both the updater and the geode; deactivate only puts it into
 * pending_, and removeDeadSystems later takes it out of both. A system activated again in between
 * loses its mark and simply stays registered. setUp has to come first, since without an updater
 * activate and deactivate return without doing anything.
 */
#include "effects/ParticleManager.h"

#include <osg/Geode>
#include <osg/Group>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>

#include "Console.h"
#include "Log.h"
#include "effects/EffectManager.h"
#include "scene/SystemDeactivationUpdater.h"
#include "effects/ToggleParticleEffectsVisitor.h"

namespace
{
// Render bin numbers of the particle systems start here, above the scene's
// own bins.
constexpr int FIRST_BIN = 4;
} // namespace

ParticleManager::ParticleManager() : ResourceManager<ParticleEffect>("particle_effects")
{
    s_log << Log::debugClass('i') << "particle_effects manager constructor.\n";
    Console::instance().addFunctionWithoutArgs(
        "toggleParticleSystemUpdate", [this] { toggleParticleSystemUpdate(); }, handles_);
}

ParticleManager::~ParticleManager()
{
    // The console function captures this, so it is deregistered before anything it uses goes away.
    handles_.deregisterAll();
    pending_.clear();
    releaseSceneNodes();
}

ParticleManager& ParticleManager::instance() { return ParticleManagerSingleton::Instance(); }

std::unique_ptr<ParticleEffect> ParticleManager::makeResource(const std::string& name)
{
    return std::make_unique<ParticleEffect>(name);
}

void ParticleManager::setUp(osg::Group* root)
{
    updater_ = new osgParticle::ParticleSystemUpdater;
    updater_->setName("ParticleSystemUpdater");
    geode_ = new osg::Geode;
    geode_->setName("ParticleEffectsGeode");
    group_ = new osg::Group;
    group_->setName("ParticleEffectsGroup");
    group_->addChild(updater_.get());
    group_->addChild(geode_.get());
    group_->setUpdateCallback(new SystemDeactivationUpdater);
    // Marks left from an earlier scene refer to systems the new updater does not know.
    pending_.clear();
    root_ = root;
    if (root)
        root->addChild(group_.get());
}

void ParticleManager::releaseSceneNodes()
{
    pending_.clear();
    updater_ = nullptr;
    geode_ = nullptr;
    group_ = nullptr;
    root_ = nullptr;
}

ParticleEffect::Instance ParticleManager::instantiate(const std::string& name, bool register_now)
{
    ParticleEffect::Instance instance = getResource(name, true)->createInstance();
    // Without this the caller has to activate the system itself, or its particles are neither
    // updated nor drawn.
    if (register_now)
        activate(instance.first->getParticleSystem());
    return instance;
}

void ParticleManager::activate(osgParticle::ParticleSystem* system)
{
    if (!system || !updater_)
        return;
    // Comes before the early return: a system waiting in pending_ is still registered, and with
    // its mark left it would be unregistered as soon as it had no live particles.
    pending_.erase(system);
    if (updater_->containsParticleSystem(system))
        return;
    updater_->addParticleSystem(system);
    geode_->addDrawable(system);
    // Later systems are drawn later; the number stays when others leave.
    const int index = static_cast<int>(updater_->getParticleSystemIndex(system));
    // Index 0 gives bin 4, index 2 gives bin 6. Bins can be shared: with systems in bins 4 and 5,
    // once the first leaves, the next one added gets index 1 and bin 5 as well. Within a bin,
    // depth decides the order.
    system->getOrCreateStateSet()->setRenderBinDetails(FIRST_BIN + index, "DepthSortedBin",
                                                       osg::StateSet::USE_RENDERBIN_DETAILS);
}

void ParticleManager::deactivate(osgParticle::ParticleSystem* system)
{
    if (!system || !updater_ || !updater_->containsParticleSystem(system))
        return;
    // A set, so an effect node may hand in the same system in every cull pass and it is still held
    // once.
    pending_.insert(system);
}

void ParticleManager::removeDeadSystems()
{
    for (auto it = pending_.begin(); it != pending_.end();)
    {
        osgParticle::ParticleSystem* system = it->get();
        if (!system->areAllParticlesDead())
        {
            ++it;
            continue;
        }
        if (updater_ && updater_->containsParticleSystem(system))
            updater_->removeParticleSystem(system);
        if (geode_)
            geode_->removeDrawable(system);
        // Erased last, because the set may hold the last reference to the system.
        it = pending_.erase(it);
    }
}

unsigned ParticleManager::getNumParticles() const
{
    if (!updater_)
        return 0;
    unsigned count = 0;
    for (unsigned i = 0; i < updater_->getNumParticleSystems(); ++i)
    {
        const osgParticle::ParticleSystem* system = updater_->getParticleSystem(i);
        // numParticles also counts dead particles kept for reuse: 120 with 20 dead adds 100.
        count += static_cast<unsigned>(system->numParticles() - system->numDeadParticles());
    }
    return count;
}

bool ParticleManager::isRegistered(const osgParticle::ParticleSystem* system) const
{
    return updater_ && updater_->containsParticleSystem(const_cast<osgParticle::ParticleSystem*>(system));
}

bool ParticleManager::isPending(const osgParticle::ParticleSystem* system) const
{
    return pending_.count(const_cast<osgParticle::ParticleSystem*>(system)) != 0;
}

void ParticleManager::toggleParticleSystemUpdate()
{
    effects_off_ = !effects_off_;
    osg::ref_ptr<osg::Group> root;
    // Holds the root for the length of the visit. If the scene is already gone root stays null,
    // and no effect nodes are visited.
    root_.lock(root);
    if (effects_off_)
    {
        // Taking the geode out stops the drawing only; geode_ still holds it, so systems remain
        // registered and can be added or removed meanwhile.
        if (group_ && geode_)
            group_->removeChild(geode_.get());
    }
    else if (group_ && geode_ && !group_->containsNode(geode_.get()))
        group_->addChild(geode_.get());
    if (root)
    {
        ToggleParticleEffectsVisitor toggle(!effects_off_);
        root->accept(toggle);
    }
    EffectManager::instance().setSuppressed(effects_off_);
}
