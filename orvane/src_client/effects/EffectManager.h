#pragma once

#include <string>
#include <utility>

#include <loki/Singleton.h>
#include <osg/ref_ptr>

#include "level/ResourceManager.h"
#include "Vector.h"
#include "effects/EffectGroup.h"

namespace osg
{
class Group;
class Matrixd;
} // namespace osg
class ParticleEffectNode;
class SoundEffectNode;
class SoundScene;

// Spawns named effects: loads and caches the effect groups and turns each
// spawn into a particle effect node and a sound effect node, siblings below
// the given parent, both placed by the spawn's transform. The nodes clean
// up after themselves through the scene's removal list. While suppressed
// (effects switched off), spawns that are not created disabled give empty,
// unattached nodes. A process-wide singleton (longevity 3: it outlives the
// particle manager). Main thread only.
class EffectManager : public ResourceManager<EffectGroup>
{
public:
    using Nodes = std::pair<osg::ref_ptr<ParticleEffectNode>, osg::ref_ptr<SoundEffectNode>>;

    EffectManager();
    ~EffectManager() override;

    // Created on first use; throws std::logic_error "Dead Reference Detected"
    // after its destruction at exit.
    static EffectManager& instance();

    // At the position, unrotated, running. Throws Exception when the group or
    // what it names cannot be loaded; nothing is attached then.
    Nodes createEffect(const std::string& name, osg::Group* parent, const Vector& position);
    // The axis (0, 1, 0) turned onto the direction, then moved to the
    // position. Created disabled, nothing runs until setEnabled or reset
    // (the effect nodes of models).
    Nodes createEffectOriented(const std::string& name, const Vector& position, const Vector& direction,
                               bool created_disabled, osg::Group* parent);
    // A switchable effect of a model at its origin, a member of the named
    // switch group; built in full even while suppressed, kept when finished.
    Nodes createGroupedEffect(const std::string& name, const std::string& switch_name, osg::Group* parent);

    void setSuppressed(bool suppressed) { suppressed_ = suppressed; }
    bool isSuppressed() const { return suppressed_; }

    // Where finished effect nodes go; not owned, null (the default) keeps
    // them in place.
    void setScene(SoundScene* scene) { scene_ = scene; }
    SoundScene* getScene() const { return scene_; }

    // Lets the model converter spawn the effect nodes of model files through
    // this manager (created disabled); an effect that cannot be loaded is
    // logged and left out of the model.
    static void installModelEffectFactory();

    // The rotation that takes (0, 1, 0) onto the direction, then the
    // translation to the position.
    static osg::Matrixd orientedTransform(const Vector& position, const Vector& direction);

protected:
    std::unique_ptr<EffectGroup> makeResource(const std::string& name) override;

private:
    Nodes spawn(const std::string& name, const osg::Matrixd& transform, bool created_disabled,
                osg::Group* parent);

    bool suppressed_ = false;
    SoundScene* scene_ = nullptr;
};

inline unsigned int GetLongevity(EffectManager*) { return 3; }

using EffectManagerSingleton =
    Loki::SingletonHolder<EffectManager, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
