/*
 * Spawns effects by sending the public create calls through spawn(), which makes the two nodes,
 * fetches the effect group by name and fills the nodes with emitters, programs and sound sources.
 * The callers differ in the transform they pass and in whether the effect starts running. The
 * suppressed flag is shared state: spawn() reads it, and createGroupedEffect() lowers it for the
 * length of one call. Effects in model files take the same path through the installed factory.
 */
#include "effects/EffectManager.h"

#include <osg/Group>
#include <osg/Matrixd>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "scene/NodeUserData.h"
#include "models/OvmOsgVisitor.h"
#include "effects/ParticleEffectNode.h"
#include "effects/ParticleManager.h"
#include "sound/SoundEffectNode.h"
#include "sound/SoundSource.h"

EffectManager::EffectManager() : ResourceManager<EffectGroup>("effect_loader")
{
    s_log << Log::debugClass('i') << "effect_loader manager constructor.\n";
}

EffectManager::~EffectManager() { s_log << Log::debugClass('d') << "effect_loader destructor\n"; }

EffectManager& EffectManager::instance() { return EffectManagerSingleton::Instance(); }

std::unique_ptr<EffectGroup> EffectManager::makeResource(const std::string& name)
{
    return std::make_unique<EffectGroup>(name);
}

void EffectManager::installModelEffectFactory()
{
    OvmOsgVisitor::setEffectFactory([](const std::string& name, const Vector& position,
                                       const Vector& direction, bool created_disabled, osg::Group* parent) {
        std::pair<osg::ref_ptr<osg::Node>, osg::ref_ptr<osg::Node>> result;
        // Both pointers are set only once the spawn has succeeded, so after an Exception the pair
        // goes back with two nulls and the model is converted without the effect. Exceptions of
        // other types pass through.
        try
        {
            Nodes nodes =
                instance().createEffectOriented(name, position, direction, created_disabled, parent);
            result.first = nodes.first.get();
            result.second = nodes.second.get();
        }
        catch (Exception& e)
        {
            s_log << Log::error << "Effect " << name << " is left out: " << e.getMessage() << "\n";
        }
        return result;
    });
}

osg::Matrixd EffectManager::orientedTransform(const Vector& position, const Vector& direction)
{
    osg::Matrixd m;
    // Matrices here act on row vectors, so the rotation applies first and the translation second.
    // With direction (1, 0, 0) and position (5, 0, 0), the local point (0, 1, 0) turns to (1, 0,
    // 0) and ends at (6, 0, 0).
    m.makeRotate(osg::Vec3d(0.0, 1.0, 0.0), osg::Vec3d(direction.x_, direction.y_, direction.z_));
    m.postMultTranslate(osg::Vec3d(position.x_, position.y_, position.z_));
    return m;
}

EffectManager::Nodes EffectManager::createEffect(const std::string& name, osg::Group* parent,
                                                 const Vector& position)
{
    return spawn(name, osg::Matrixd::translate(position.x_, position.y_, position.z_), false, parent);
}

EffectManager::Nodes EffectManager::createEffectOriented(const std::string& name, const Vector& position,
                                                         const Vector& direction, bool created_disabled,
                                                         osg::Group* parent)
{
    return spawn(name, orientedTransform(position, direction), created_disabled, parent);
}

EffectManager::Nodes EffectManager::createGroupedEffect(const std::string& name,
                                                        const std::string& switch_name, osg::Group* parent)
{
    // With the flag set, spawn() would return empty nodes, so it is lowered for this call. Both
    // ways out put the old value back; without the catch, a failed load would leave suppression
    // off for good.
    const bool suppressed = suppressed_;
    suppressed_ = false;
    Nodes nodes;
    try
    {
        nodes = createEffect(name, parent, Vector(0.0f, 0.0f, 0.0f));
    }
    catch (...)
    {
        suppressed_ = suppressed;
        throw;
    }
    // New nodes start with remove-when-done set, which a switchable effect must not keep, since it
    // can be switched on again.
    nodes.first->setRemoveWhenDone(false);
    nodes.second->setRemoveWhenDone(false);
    // Both nodes hold a reference to this one object, so the particles and the sound carry the
    // same switch name.
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    user_data->name_sets_.push_back(NodeUserData::NameSet{switch_name});
    user_data->addDefaultLodSet();
    nodes.first->setUserData(user_data.get());
    nodes.second->setUserData(user_data.get());
    suppressed_ = suppressed;
    return nodes;
}

EffectManager::Nodes EffectManager::spawn(const std::string& name, const osg::Matrixd& transform,
                                          bool created_disabled, osg::Group* parent)
{
    Nodes nodes(new ParticleEffectNode, new SoundEffectNode);
    nodes.first->setName(name);
    nodes.second->setName(name + "-snd");
    nodes.first->setMatrix(transform);
    nodes.second->setMatrix(transform);
    // A suppressed spawn leaves before the group is looked up: the nodes have their names and
    // matrix but no parent or content, and an unknown effect name throws nothing. Effects created
    // disabled are still built in full.
    if (suppressed_ && !created_disabled)
        return nodes;

    const EffectGroup* group = getResource(name, true);
    OMBREL_ASSERT(group);
    // A copy: loading what it names may touch the caches.
    const std::vector<EffectGroup::Particles> particles = group->getParticleEffects();
    if (parent)
        parent->addChild(nodes.first.get());
    ParticleManager& manager = ParticleManager::instance();
    for (const EffectGroup::Particles& entry : particles)
    {
        // Each entry gets its own emitter and program. Delays of 0 and 0.5 make the second emitter
        // start half a second after the first.
        ParticleEffect::Instance instance = manager.instantiate(entry.name_, !created_disabled);
        instance.first->setStartTime(entry.delay_);
        nodes.first->addEmitterProgram(instance.first.get(), instance.second.get());
    }
    if (parent)
        parent->addChild(nodes.second.get());
    for (const EffectGroup::Sound& entry : group->getSounds())
    {
        osg::ref_ptr<SoundSource> source = new SoundSource(entry.name_, entry.loop_);
        nodes.second->addChild(source.get());
        // Created disabled, the source still hangs below the node, silent, ready to be started
        // later.
        if (!created_disabled)
            source->start(true);
    }
    return nodes;
}
