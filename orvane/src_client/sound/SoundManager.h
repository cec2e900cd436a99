#pragma once

#include <map>
#include <memory>
#include <string>

#include <loki/Singleton.h>
#include <osg/ref_ptr>

#include "RegisteredFpGroup.h"
#include "level/ResourceManager.h"
#include "Vector.h"
#include "sound/SoundBuffer.h"
#include "sound/SoundDevice.h"

class Matrix;
class SoundScene;
class SoundSource;

namespace osg
{
class Group;
}

// The client's positional sound: opens the sound device, owns a fixed pool of
// OpenAL sources that sound nodes borrow while they are audible, keeps the
// listener in step with the camera and caches the loaded sound buffers by
// name. A process-wide singleton (longevity 1); without a device it stays
// silent and every operation that talks to OpenAL is skipped. Main thread only.
class SoundManager : public SoundDevice, public ResourceManager<SoundBuffer>
{
public:
    // The most sources the pool takes from OpenAL.
    static constexpr unsigned MAX_SOURCES = 64;
    // Fewer than this is worth a warning.
    static constexpr unsigned FEW_SOURCES = 8;

    // Reads the "client.sound." settings. A failed set-up is logged and
    // leaves the manager without a device; construction itself never fails.
    SoundManager();
    ~SoundManager() override;

    // Created on first use; throws std::logic_error "Dead Reference Detected"
    // after its destruction at exit.
    static SoundManager& instance();

    // A one-shot sound at the position, below the scene root, started at once.
    // Throws Exception when the buffer cannot be loaded.
    osg::ref_ptr<SoundSource> playSound(const std::string& buffer_name, const Vector& position,
                                        float rolloff_factor);
    // A looping sound below the parent (it moves and goes with it), started
    // at once. Throws Exception when the buffer cannot be loaded.
    osg::ref_ptr<SoundSource> attachLoopingSound(const std::string& buffer_name, osg::Group* parent);

    // Rows: x axis, y axis, z axis, translation (the camera looks along -z).
    void setListenerMatrix(const Matrix& matrix);
    void setListenerVelocity(const Vector& velocity);
    void setListenerGain(float gain);
    const Vector& getListenerPosition() const { return listener_position_; }
    float getListenerGain() const { return listener_gain_; }

    // The first free pooled source in ascending name, now in use; 0 when none
    // is free.
    unsigned acquireAlSoundSource();
    void releaseAlSoundSource(unsigned source);
    unsigned getNumSources() const { return static_cast<unsigned>(source_pool_.size()); }

    bool isSoundEnabled() const { return enabled_; }
    void toggleSoundEnabled() { enabled_ = !enabled_; }
    // Beyond it from the listener a sound node is culled.
    float getCullDistance() const { return cull_distance_ ? *cull_distance_ : 0.0f; }

    // The cached buffer of that name, loaded on first use (with a warning when
    // warn is set). Throws Exception when it cannot be loaded; nothing is
    // cached then, so the next request tries again.
    SoundBuffer* getBuffer(const std::string& name, bool warn);

    // Where one-shot sounds go and how finished nodes leave; not owned. Null
    // (the default) means no scene: one-shot sounds hang nowhere.
    void setScene(SoundScene* scene) { scene_ = scene; }
    SoundScene* getScene() const { return scene_; }

    // Sound nodes and streams hold this weakly, so that one that outlives the
    // manager at exit neither touches a freed pool nor throws.
    std::weak_ptr<SoundManager*> getLifeToken() const { return self_; }

protected:
    std::unique_ptr<SoundBuffer> makeResource(const std::string& name) override;

private:
    void createALSoundSources();
    void deleteALSoundSources();

    Vector listener_position_{0.0f, 0.0f, 0.0f};
    Vector listener_velocity_{0.0f, 0.0f, 0.0f};
    Vector listener_at_{0.0f, 0.0f, -1.0f};
    Vector listener_up_{0.0f, 1.0f, 0.0f};
    float listener_gain_ = 0.0f;
    // Source name to in use, iterated in ascending name.
    std::map<unsigned, bool> source_pool_;
    bool enabled_ = false;
    const float* cull_distance_ = nullptr;
    SoundScene* scene_ = nullptr;
    RegisteredFpGroup handles_;
    std::shared_ptr<SoundManager*> self_;
};

inline unsigned int GetLongevity(SoundManager*) { return 1; }

using SoundManagerSingleton =
    Loki::SingletonHolder<SoundManager, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
