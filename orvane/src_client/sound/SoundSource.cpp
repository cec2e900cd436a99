/*
 * Plays one buffer from a place in the scene graph, driven by the traversals. start records the
 * wish to play and tries at once; after that the update traversal weighs the wish against the cull
 * distance, the global sound switch and the end of the sound, and takes or returns a pooled OpenAL
 * source through applyPlayState. The cull traversal just moves the source to the node's world
 * position. The setters store a value in the node and pass it on when a source is held, so a
 * source acquired later gets the same values. The manager is looked up through its token at each
 * use, because it may already be gone.
 */
#include "sound/SoundSource.h"

#include <AL/al.h>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>

#include "AngleHelpers.h"
#include "Assert.h"
#include "Log.h"
#include "sound/SoundBuffer.h"
#include "sound/SoundManager.h"
#include "sound/SoundScene.h"
#include "scene/UpdateVisitorUserData.h"

namespace
{
// OpenAL's own values of a fresh source, to which a source returns before it
// goes back to the pool.
constexpr float NEUTRAL_REFERENCE_DISTANCE = 3.5f;
} // namespace

SoundSource::SoundSource() : SoundSource(SoundManager::instance().getLifeToken()) {}

SoundSource::SoundSource(std::weak_ptr<SoundManager*> manager) : manager_(std::move(manager))
{
    // The update traversal only reaches nodes that carry a callback.
    setUpdateCallback(new osg::NodeCallback);
}

SoundSource::SoundSource(const std::string& buffer_name, bool looping)
    : SoundSource(SoundManager::instance(), buffer_name, looping)
{}

SoundSource::SoundSource(SoundManager& manager, const std::string& buffer_name, bool looping)
    : manager_(manager.getLifeToken())
{
    s_log << Log::debugClass('S') << getName() << " constructor\n";
    setUpdateCallback(new osg::NodeCallback);
    const SoundBuffer* buffer = manager.getBuffer(buffer_name, true);
    // Without a usable buffer the node stays empty: start does nothing, isFinished reports true
    // and the first update traversal queues the node for removal.
    if (buffer && buffer->getBuffer())
    {
        buffer_ = buffer->shareBuffer();
        looping_ = looping;
        setName("snd_src_" + buffer_name);
    }
}

// The copy shares the buffer but leaves source_ at its default 0, so two nodes do not drive and
// release the same pooled source.
SoundSource::SoundSource(const SoundSource& other, const osg::CopyOp& copyop)
    : osg::MatrixTransform(other, copyop), buffer_(other.buffer_), velocity_(other.velocity_),
      gain_(other.gain_), pitch_(other.pitch_), rolloff_factor_(other.rolloff_factor_),
      relative_(other.relative_), looping_(other.looping_), reference_distance_(other.reference_distance_),
      wants_to_play_(false), delete_when_finished_(false), manager_(other.manager_)
{
    s_log << Log::debugClass('S') << getName() << " copy constructor\n";
    setUpdateCallback(new osg::NodeCallback);
}

// Returns the source to the pool if the manager still exists, so deleting a playing node also
// silences it.
SoundSource::~SoundSource()
{
    s_log << Log::debugClass('S') << getName() << " destructor\n";
    releaseAlSource();
}

osg::Object* SoundSource::cloneType() const { return new SoundSource(manager_); }

void SoundSource::accept(osg::NodeVisitor& nv)
{
    if (nv.validNodeMask(*this))
    {
        nv.pushOntoNodePath(this);
        nv.apply(*this);
        nv.popFromNodePath();
    }
}

// Null in two cases: the token has expired, or the manager's destructor has nulled the pointer
// inside it while the token still exists.
SoundManager* SoundSource::manager() const
{
    const std::shared_ptr<SoundManager*> token = manager_.lock();
    return token ? *token : nullptr;
}

Vector SoundSource::getWorldPosition() const
{
    // With several parents the first path alone counts, so a node shared between places is heard
    // at one of them. The path ends in this node, so its own matrix is included.
    const osg::NodePathList paths = getParentalNodePaths();
    const osg::Matrixd world = paths.empty() ? getMatrix() : osg::computeLocalToWorld(paths.front());
    const osg::Vec3d t = world.getTrans();
    return Vector(static_cast<float>(t.x()), static_cast<float>(t.y()), static_cast<float>(t.z()));
}

void SoundSource::setPosition(const Vector& position)
{
    setMatrix(osg::Matrixd::translate(position.x_, position.y_, position.z_));
}

void SoundSource::setVelocity(const Vector& velocity)
{
    velocity_ = velocity;
    if (source_)
        alSource3f(source_, AL_VELOCITY, velocity.x_, velocity.y_, velocity.z_);
}

void SoundSource::setGain(float gain)
{
    gain_ = gain;
    if (source_)
        alSourcef(source_, AL_GAIN, gain);
}

void SoundSource::setPitch(float pitch)
{
    OMBREL_ASSERT(!equalsZero(pitch, 0.0001f));
    pitch_ = pitch;
    if (source_)
        alSourcef(source_, AL_PITCH, pitch);
}

void SoundSource::setRolloffFactor(float rolloff_factor)
{
    rolloff_factor_ = rolloff_factor;
    if (source_)
        alSourcef(source_, AL_ROLLOFF_FACTOR, rolloff_factor);
}

void SoundSource::setReferenceDistance(float distance)
{
    reference_distance_ = distance;
    if (source_)
        alSourcef(source_, AL_REFERENCE_DISTANCE, distance);
}

void SoundSource::setLooping(bool looping)
{
    looping_ = looping;
    if (source_)
        alSourcei(source_, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
}

void SoundSource::setRelative(bool relative)
{
    relative_ = relative;
    // The wish is set only past the buffer check in start, so applyPlayState has its buffer here.
    // relative_ must already be stored, because acquiring a source reads it.
    if (relative && wants_to_play_)
        applyPlayState(true);
    // Still needed for a source that was held before the call.
    if (source_)
        alSourcei(source_, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
}

// The limit itself still counts as audible: with a cull distance of 100, a sound at 100 plays and
// one at 100.5 is culled. A node without a manager counts as culled.
bool SoundSource::isCulled(const Vector& position) const
{
    if (relative_)
        return false;
    const SoundManager* m = manager();
    if (!m)
        return true;
    return m->getCullDistance() < (position - m->getListenerPosition()).length();
}

// start(false) only clears the wish; a sound that is playing runs on until the next update
// traversal acts on it.
void SoundSource::start(bool play)
{
    if (!buffer_)
        return;
    wants_to_play_ = play;
    if (!play)
        return;
    if (!isCulled(getWorldPosition()))
        applyPlayState(true);
    else
        s_log << Log::debugClass('S') << "not starting " << getName() << " because it is culled.\n";
}

bool SoundSource::isPlaying() const
{
    if (!source_)
        return false;
    // The preset value makes a failed query read as not playing.
    ALint state = AL_STOPPED;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

bool SoundSource::isFinished() const
{
    if (!buffer_)
    {
        s_log << Log::debugClass('S') << getName() << " has no buffer-> finished playing\n";
        return true;
    }
    // A looping sound does not finish, so the update traversal keeps trying to start it. A
    // one-shot without a source falls through and counts as finished, whether it has ended, was
    // culled at the start or found the pool empty.
    if (looping_)
        return false;
    return !isPlaying();
}

// Called at each update in range, so it must be harmless to repeat: a playing sound is left alone,
// and a stop without a source does nothing.
void SoundSource::applyPlayState(bool play)
{
    OMBREL_ASSERT(buffer_);
    const SoundManager* m = manager();
    // Acquiring stands last in the condition, so a source is taken from the pool only when
    // everything else allows the sound to play.
    if (m && m->isSoundEnabled() && play && (source_ || acquireAlSource()))
    {
        if (isPlaying())
            return;
        s_log << Log::debugClass('S') << "playing " << getName() << "\n";
        alSourceRewind(source_);
        alSourcePlay(source_);
    }
    else if (source_)
    {
        s_log << Log::debugClass('S') << "stopping " << getName() << "\n";
        releaseAlSource();
    }
}

// Writes the node's stored settings into the borrowed source, which arrives with neutral values.
// The position is not among them: the cull traversal writes it.
bool SoundSource::acquireAlSource()
{
    if (source_)
        return true;
    SoundManager* m = manager();
    if (!m)
        return false;
    source_ = m->acquireAlSoundSource();
    if (!source_)
        return false;
    alSourcei(source_, AL_BUFFER, static_cast<ALint>(*buffer_));
    alSourcei(source_, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
    alSourcef(source_, AL_GAIN, gain_);
    // The setter reaches the source because source_ is already set.
    setPitch(pitch_);
    alSource3f(source_, AL_VELOCITY, velocity_.x_, velocity_.y_, velocity_.z_);
    alSourcef(source_, AL_REFERENCE_DISTANCE, reference_distance_);
    alSourcef(source_, AL_ROLLOFF_FACTOR, rolloff_factor_);
    // Set directly rather than through setRelative, which would start the
    // sound before its caller has finished acquiring.
    alSourcei(source_, AL_SOURCE_RELATIVE, relative_ ? AL_TRUE : AL_FALSE);
    return true;
}

// Undoes what acquireAlSource and the cull traversal wrote, then hands the source back, so the
// next borrower does not inherit this node's settings.
void SoundSource::releaseAlSource()
{
    if (!source_)
        return;
    SoundManager* m = manager();
    // A node that outlives the manager holds a source that went with it.
    if (m)
    {
        // Must come before the buffer is detached below: OpenAL refuses to change the buffer of a
        // playing source.
        if (isPlaying())
            alSourceStop(source_);
        alSourcef(source_, AL_GAIN, 1.0f);
        alSource3f(source_, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcef(source_, AL_PITCH, 1.0f);
        alSource3f(source_, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        alSourcef(source_, AL_REFERENCE_DISTANCE, NEUTRAL_REFERENCE_DISTANCE);
        alSourcef(source_, AL_ROLLOFF_FACTOR, 1.0f);
        alSourcei(source_, AL_SOURCE_RELATIVE, AL_FALSE);
        // OpenAL does not delete a buffer that is still attached to a source, so a pooled source
        // must not keep one.
        alSourcei(source_, AL_BUFFER, 0);
        alSourcei(source_, AL_LOOPING, AL_FALSE);
        m->releaseAlSoundSource(source_);
    }
    source_ = 0;
}

// Queues the node rather than detaching it, because this runs inside a traversal that is still
// walking the parent's children.
void SoundSource::removeFromScene()
{
    const SoundManager* m = manager();
    if (m && m->getScene())
        m->getScene()->nodeListPushBack(this);
}

void SoundSource::traverse(osg::NodeVisitor& nv)
{
    const osg::NodeVisitor::VisitorType type = nv.getVisitorType();
    if (type != osg::NodeVisitor::CULL_VISITOR && type != osg::NodeVisitor::UPDATE_VISITOR)
        return;
    const Vector position = getWorldPosition();
    if (type == osg::NodeVisitor::CULL_VISITOR)
    {
        if (source_)
            alSource3f(source_, AL_POSITION, position.x_, position.y_, position.z_);
        return;
    }

    // Tested before the sound switch and culling, so an ended one-shot leaves by this branch even
    // when sound is off or it is out of range. Clearing the wish keeps setRelative from starting
    // it again.
    if (isFinished())
    {
        if (delete_when_finished_)
        {
            s_log << Log::debugClass('S') << getName() << " has finished playing -> deleting.\n";
            removeFromScene();
        }
        else if (buffer_)
            wants_to_play_ = false;
        return;
    }
    const SoundManager* m = manager();
    if (!m || !m->isSoundEnabled())
    {
        // Gives the source back but keeps the wish, so a looping sound resumes when sound is
        // switched on again.
        applyPlayState(false);
        return;
    }
    if (!isCulled(position))
        applyPlayState(wants_to_play_);
    else if (!looping_ && delete_when_finished_)
    {
        s_log << Log::debugClass('S') << "Suiciding " << getName()
              << " because it's culled and non-looping\n";
        removeFromScene();
    }
    else if (isPlaying())
    {
        s_log << Log::debugClass('S') << "Stopping " << getName() << " because it's culled\n";
        // The wish stays set here too: a looping sound that comes back into range takes a new
        // source and starts from the beginning.
        applyPlayState(false);
    }

    // Replaces whatever setVelocity was given earlier; without user data on the visitor the sound
    // counts as at rest.
    Vector velocity(0.0f, 0.0f, 0.0f);
    if (const osg::Referenced* data = nv.getUserData())
    {
        const auto* ud = dynamic_cast<const UpdateVisitorUserData*>(data);
        OMBREL_ASSERT(ud);
        if (ud)
            velocity = ud->velocity_;
    }
    setVelocity(velocity);
}
