/*
 * Brings up OpenAL and fills the source pool once, at construction; from then on sound nodes
 * borrow sources and hand them back, and buffers are loaded by name on demand. The two play
 * methods build a node, hang it in the scene and start it last, because starting tests the node's
 * place in the world against the listener. A set-up that fails is undone in the constructor, after
 * which the listener calls return early and the pool has nothing to lend.
 */
#include "sound/SoundManager.h"

#include <AL/al.h>
#include <osg/Group>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Matrix.h"
#include "sound/SoundScene.h"
#include "sound/SoundSource.h"

SoundManager::SoundManager()
    : ResourceManager<SoundBuffer>("sounds"), self_(std::make_shared<SoundManager*>(this))
{
    Console::instance().addFunctionWithoutArgs(
        "toggleSoundEnabled", [this] { toggleSoundEnabled(); }, handles_);
    try
    {
        initSoundDevices();
        if (hasDevice())
        {
            // The flag is copied here and later changed by toggleSoundEnabled, while the cull
            // distance stays a pointer that getCullDistance reads anew at each call.
            enabled_ = *GlobalParameters::instance().get<bool>("client.sound.enabled");
            cull_distance_ = GlobalParameters::instance().get<float>("client.sound.cull_distance");
        }
        // Throws when the pool stays empty, which is also what happens without a device, so the
        // two calls below run only with a device and at least one source.
        createALSoundSources();
        alDopplerFactor(0.02f);
        alSpeedOfSound(1.0f);
    }
    catch (Exception& e)
    {
        e.addHistory("SoundManager::SoundManager");
        // Whatever was opened goes again, so the program runs on silently
        // rather than with half a device.
        deleteALSoundSources();
        // Comes after the sources are deleted, since they belong to the context destroyed here.
        closeDevice();
        enabled_ = false;
        s_log << Log::error << e.getMessage() << "\n";
        s_log << Log::warning << "No sound: the game runs on without it.\n";
    }
}

// The token is nulled before the pool is freed, so a sound node that looks up its manager from
// here on finds none and leaves its source alone.
SoundManager::~SoundManager()
{
    *self_ = nullptr;
    if (hasDevice())
        deleteALSoundSources();
    // The cached buffers go with the resource base, then the device with the
    // device base, in that order.
}

SoundManager& SoundManager::instance() { return SoundManagerSingleton::Instance(); }

std::unique_ptr<SoundBuffer> SoundManager::makeResource(const std::string& name)
{
    return std::make_unique<SoundBuffer>(name, *this);
}

SoundBuffer* SoundManager::getBuffer(const std::string& name, bool warn)
{
    if (SoundBuffer* held = findResource(name))
        return held;
    if (warn)
        s_log << Log::warning << "Creating " << getKindName() << " resource " << name << "\n";
    return createResource(name);
}

void SoundManager::createALSoundSources()
{
    // Reads and so clears older errors; otherwise the first alGetError in the loop could blame one
    // of them on alGenSources.
    checkAlError("SoundManager::createALSoundSources");
    // Without a device no context of ours is current, and sources generated
    // now would land in whatever other context happens to be.
    while (hasDevice() && source_pool_.size() < MAX_SOURCES)
    {
        ALuint source = 0;
        alGenSources(1, &source);
        // Running out before MAX_SOURCES is no failure: the pool keeps what it got so far.
        if (alGetError() != AL_NO_ERROR || !alIsSource(source))
            break;
        source_pool_[source] = false;
    }
    const std::size_t count = source_pool_.size();
    if (count >= FEW_SOURCES)
        s_log << Log::debugClass('i') << "Available Sound Sources: " << count << "\n";
    else
        s_log << Log::warning << " There are less than " << FEW_SOURCES
              << " sound sources available! Available sources: " << count << "\n";
    if (count == 0)
        throw Exception("Unable to create any OpenAL Sound Source!!");
}

void SoundManager::deleteALSoundSources()
{
    for (const auto& entry : source_pool_)
    {
        const ALuint source = entry.first;
        alDeleteSources(1, &source);
    }
    source_pool_.clear();
}

osg::ref_ptr<SoundSource> SoundManager::playSound(const std::string& buffer_name, const Vector& position,
                                                  float rolloff_factor)
{
    osg::ref_ptr<SoundSource> node = new SoundSource(*this, buffer_name, false);
    node->setRolloffFactor(rolloff_factor);
    node->setPosition(position);
    osg::Group* root = scene_ ? scene_->getRootNode() : nullptr;
    if (root)
        root->addChild(node.get());
    // Needs the position and the parent set above. A one-shot out of range gets no source here,
    // counts as finished and is queued for removal by its first update traversal.
    node->start(true);
    return node;
}

osg::ref_ptr<SoundSource> SoundManager::attachLoopingSound(const std::string& buffer_name, osg::Group* parent)
{
    osg::ref_ptr<SoundSource> node = new SoundSource(*this, buffer_name, true);
    if (parent)
        parent->addChild(node.get());
    node->start(true);
    return node;
}

void SoundManager::setListenerMatrix(const Matrix& matrix)
{
    if (!hasDevice())
        return;
    listener_position_ = matrix.getTranslation();
    // The camera looks along its negative z axis, so an identity matrix gives at (0, 0, -1) and up
    // (0, 1, 0).
    listener_at_ = -matrix.getZ();
    listener_up_ = matrix.getY();
    // OpenAL takes the orientation as six floats, the at vector before the up vector.
    const ALfloat orientation[6] = {listener_at_.x_, listener_at_.y_, listener_at_.z_,
                                    listener_up_.x_, listener_up_.y_, listener_up_.z_};
    alListenerfv(AL_ORIENTATION, orientation);
    alListener3f(AL_POSITION, listener_position_.x_, listener_position_.y_, listener_position_.z_);
}

void SoundManager::setListenerVelocity(const Vector& velocity)
{
    if (!hasDevice())
        return;
    listener_velocity_ = velocity;
    alListener3f(AL_VELOCITY, velocity.x_, velocity.y_, velocity.z_);
}

void SoundManager::setListenerGain(float gain)
{
    if (!hasDevice())
        return;
    listener_gain_ = gain;
    alListenerf(AL_GAIN, gain);
}

unsigned SoundManager::acquireAlSoundSource()
{
    for (auto& entry : source_pool_)
    {
        if (!entry.second)
        {
            entry.second = true;
            return entry.first;
        }
    }
    s_log << Log::debugClass('S') << "Tried to create Sound Source, but no free Sources were available!!\n";
    // Zero stands for no source; callers test for it and may try again later.
    return 0;
}

void SoundManager::releaseAlSoundSource(unsigned source)
{
    const auto it = source_pool_.find(source);
    if (it == source_pool_.end())
    {
        s_log << Log::warning << "SoundManager::releaseAlSoundSource: unknown source " << source << "\n";
        return;
    }
    // Only marks the source as free. The borrower has to stop it and restore its settings first,
    // as the next one receives it as it is.
    it->second = false;
}
