#pragma once

#include <memory>
#include <string>

#include <osg/MatrixTransform>

#include "Vector.h"

class SoundManager;

// A positional sound in the scene graph: names a sound buffer, sits anywhere
// below the scene root and holds one of the sound manager's pooled OpenAL
// sources only while it is audible. Its update traversal starts, stops, culls
// and removes it; its cull traversal places the source. Its settings are kept
// in the node and copied into each source it acquires. Owned by its parents
// (reference counted); it never traverses its children.
class SoundSource : public osg::MatrixTransform
{
public:
    // A node of the process-wide sound manager without a buffer.
    SoundSource();
    // The buffer comes from the manager's cache, loaded on first use. Throws
    // Exception when it cannot be loaded. The manager may go first: the node
    // then falls silent.
    SoundSource(SoundManager& manager, const std::string& buffer_name, bool looping);
    SoundSource(const std::string& buffer_name, bool looping);
    // Holds no source, wants not to play and is not deleted when finished.
    SoundSource(const SoundSource& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override;
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new SoundSource(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const SoundSource*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "orvane"; }
    const char* className() const override { return "SoundSource"; }
    void accept(osg::NodeVisitor& nv) override;
    void traverse(osg::NodeVisitor& nv) override;

    // The node's matrix becomes a pure translation.
    void setPosition(const Vector& position);
    void setVelocity(const Vector& velocity);
    void setGain(float gain);
    // Zero fails an assertion.
    void setPitch(float pitch);
    void setRolloffFactor(float rolloff_factor);
    void setReferenceDistance(float distance);
    void setLooping(bool looping);
    // A relative source is never culled: setting it while the node wants to
    // play starts it at once.
    void setRelative(bool relative);

    // Records the wish; with true starts the sound unless it is culled.
    void start(bool play);
    bool isPlaying() const;
    bool isFinished() const;

    // The pooled OpenAL source held now; 0 when none.
    unsigned getAlSource() const { return source_; }
    unsigned getAlBuffer() const { return buffer_ ? *buffer_ : 0u; }
    bool getLooping() const { return looping_; }
    bool getWantsToPlay() const { return wants_to_play_; }
    bool getDeleteWhenFinished() const { return delete_when_finished_; }

protected:
    ~SoundSource() override;

private:
    explicit SoundSource(std::weak_ptr<SoundManager*> manager);

    SoundManager* manager() const;
    Vector getWorldPosition() const;
    bool isCulled(const Vector& position) const;
    void applyPlayState(bool play);
    bool acquireAlSource();
    void releaseAlSource();
    void removeFromScene();

    unsigned source_ = 0;
    // Shared with the cache's buffer, which a level change may unload while
    // this node still plays.
    std::shared_ptr<const unsigned> buffer_;
    Vector velocity_{0.0f, 0.0f, 0.0f};
    float gain_ = 1.0f;
    float pitch_ = 1.0f;
    float rolloff_factor_ = 1.0f;
    bool relative_ = false;
    bool looping_ = false;
    float reference_distance_ = 3.5f;
    bool wants_to_play_ = false;
    bool delete_when_finished_ = true;
    std::weak_ptr<SoundManager*> manager_;
};
