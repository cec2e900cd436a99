/*
 * Streams one music file through a borrowed OpenAL source. Opening sets up the decoder, two
 * buffers and the source; the first play fills and queues the buffers and adds a scheduler task,
 * which takes back the buffers already heard, decodes into them and queues them again while data
 * lasts. One flag records that the queue has been filled, another that the decoder has nothing
 * more to give. Fades run as a second task that moves the source's gain, and a finished fade-out
 * ends in a plain pause.
 */
#include "sound/OggStream.h"

#include <cstdio>

#include <AL/al.h>
#include <vorbis/vorbisfile.h>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "Scheduler.h"
#include "sound/SoundManager.h"
#include "ovm/DataPaths.h"

// ov_clear closes the FILE and frees the decoder's inner state but not the struct itself, so the
// delete has to follow it.
void OggStream::DecoderCloser::operator()(OggVorbis_File* file) const
{
    ov_clear(file);
    delete file;
}

OggStream::OggStream(const std::string& name, int loop) : OggStream(name, loop, SoundManager::instance()) {}

OggStream::OggStream(const std::string& name, int loop, SoundManager& manager)
    : name_(name), loop_(loop), manager_(manager.getLifeToken())
{
    // With no device even a bad name passes unnoticed: decoder_ stays null, and play, pause and
    // the destructor test for that.
    if (!manager.hasDevice())
        return;
    try
    {
        open(name);
    }
    catch (Exception& e)
    {
        e.addHistory("OggStream::OggStream");
        manager.checkAlError("OggStream l. 33");
        throw;
    }
}

OggStream::~OggStream()
{
    // Tasks first: they must not run on a half-closed stream.
    handles_.deregisterAll();
    if (decoder_)
        close();
}

std::string OggStream::errorText(int code)
{
    switch (code)
    {
    case OV_ENOSEEK:
        return "Given stream is not seekable.";
    case OV_EBADLINK:
        return "The given link exists in the Vorbis data stream, but is not decipherable due to garbage or "
               "corruption.";
    case OV_EVERSION:
        return "Vorbis version mismatch.";
    case OV_EBADHEADER:
        return "Invalid Vorbis header.";
    case OV_ENOTVORBIS:
        return "Not Vorbis data.";
    case OV_EINVAL:
        return "Either an invalid argument, or incomplete initialized argument passed to libvorbisfile call.";
    case OV_EIMPL:
        return "OpenAL OGG Feature not implemented.";
    case OV_EFAULT:
        return "Internal logic fault (bug or heap/stack corruption.";
    case OV_EREAD:
        return "Read from media error.";
    case OV_HOLE:
        return "Vorbisfile encoutered missing or corrupt data in the bitstream.";
    case OV_FALSE:
        return "Invalid or no OGG data available.";
    default:
        return "Unknown Ogg error.";
    }
}

SoundManager* OggStream::manager() const
{
    const std::shared_ptr<SoundManager*> token = manager_.lock();
    return token ? *token : nullptr;
}

void OggStream::check(int line) const
{
    if (const SoundManager* m = manager())
        m->checkAlError("OggStream l. " + std::to_string(line));
}

// Takes the OpenAL names only after the last check that throws, because a constructor that throws
// never runs the destructor that would give them back.
void OggStream::open(const std::string& name)
{
    // The music's name comes from the settings and becomes a path.
    if (!ovm::isPlainPathComponent(name))
        throw Exception("Invalid music file name \"") << name << "\": it must be one plain path component.";
    const std::string path = "data/sounds/music/" + name;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw Exception("Could not open Ogg file:") << path;
    auto decoder = std::make_unique<OggVorbis_File>();
    // On success ov_open takes over the FILE; on failure it stays ours to close. Until then a
    // plain unique_ptr holds the struct, so ov_clear never runs on a failed decoder.
    const int result = ov_open(file, decoder.get(), nullptr, 0);
    if (result < 0)
    {
        std::fclose(file);
        throw Exception("Could not open Ogg stream: ") << errorText(result);
    }
    decoder_.reset(decoder.release());

    stream_info_ = ov_info(decoder_.get(), -1);
    const int channels = stream_info_ ? stream_info_->channels : 0;
    // Any other count would be played as stereo, garbled and too fast.
    if (channels != 1 && channels != 2)
    {
        decoder_.reset();
        stream_info_ = nullptr;
        throw Exception("Could not open Ogg stream: ")
            << path << " has " << channels << " channels; only 1 or 2 can be played.";
    }
    format_ = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;

    ALuint buffers[2] = {0, 0};
    alGenBuffers(2, buffers);
    buffers_[0] = buffers[0];
    buffers_[1] = buffers[1];
    check(71);
    source_ = manager()->acquireAlSoundSource();
    check(73);
    if (!source_)
        s_log << Log::warning << "OggStream: no free sound source for " << path
              << "; the music stays silent.\n";
}

void OggStream::close()
{
    if (source_)
    {
        // A paused source keeps its queue: only a stopped one gives every
        // buffer back, and the pool must get the source back empty.
        alSourceStop(source_);
        ALint queued = 0;
        alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
        check(307);
        for (ALint i = 0; i < queued; ++i)
        {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(source_, 1, &buffer);
            check(313);
        }
        // A fade may have left the gain low; the next borrower of the source must not inherit it.
        alSourcef(source_, AL_GAIN, 1.0f);
        check(320);
        if (SoundManager* m = manager())
            m->releaseAlSoundSource(source_);
        check(97);
        source_ = 0;
    }
    // Only now, with the queue emptied: OpenAL refuses to delete a buffer that is still attached
    // to a source.
    if (manager() && (buffers_[0] || buffers_[1]))
    {
        const ALuint buffers[2] = {buffers_[0], buffers_[1]};
        alDeleteBuffers(2, buffers);
        check(100);
    }
    buffers_[0] = buffers_[1] = 0;
    decoder_.reset();
    stream_info_ = nullptr;
}

// Decodes until the buffer is full or the data ends, then uploads what there is. 49152 bytes of
// 44100 Hz stereo are 12288 frames, about 0.28 seconds, so two buffers outlast several task
// periods. False means that no byte was decoded and the buffer was left as it was.
bool OggStream::fill(unsigned buffer)
{
    char data[BUFFER_SIZE];
    int size = 0;
    // A rewind that is followed straight away by the end again means the
    // stream holds no samples at all; looping on would never end.
    bool rewound_empty = false;
    while (size < BUFFER_SIZE)
    {
        int section = 0;
        // Little-endian, 2-byte, signed samples, to match the 16-bit formats chosen in open. A
        // call may return fewer bytes than asked, so the loop carries on behind them.
        const long result = ov_read(decoder_.get(), data + size, BUFFER_SIZE - size, 0, 2, 1, &section);
        if (result > 0)
        {
            size += static_cast<int>(result);
            rewound_empty = false;
        }
        else if (result < 0)
            throw Exception(errorText(static_cast<int>(result)));
        else if (loop_ && !rewound_empty)
        {
            // Looping rewinds in the middle of a buffer, which leaves no gap: with 10000 bytes
            // left, the buffer takes these and then 39152 from the start of the file.
            const int seek = ov_raw_seek(decoder_.get(), 0);
            if (seek != 0)
                throw Exception(errorText(seek));
            rewound_empty = true;
        }
        else
            break;
    }
    if (size == 0)
        return false;
    alBufferData(buffer, format_, data, size, static_cast<ALsizei>(stream_info_->rate));
    check(299);
    return true;
}

bool OggStream::isSourcePlaying() const
{
    ALint state = AL_STOPPED;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

void OggStream::removeTask(int& handle)
{
    if (handle != INVALID_TASK_HANDLE)
        Scheduler::instance().removeTask(handle, handles_);
    handle = INVALID_TASK_HANDLE;
}

bool OggStream::play(bool fade)
{
    if (!source_ || !decoder_ || !manager())
        return false;
    if (fade)
    {
        // Drops a running fade-out, which would otherwise pull against the new fade. The fade-in
        // goes on from the current gain, not from 0.
        removeTask(fade_task_);
        fade_task_ = Scheduler::instance().addTask([this](float) { fadeIn(); }, TASK_PERIOD,
                                                   "OggStream::fadeIn", handles_);
    }
    else
        alSourcef(source_, AL_GAIN, 1.0f);

    if (isSourcePlaying())
    {
        OMBREL_ASSERT(task_update_ != INVALID_TASK_HANDLE);
        return true;
    }
    if (ended_)
    {
        // Played to its end before: start again from the top.
        alSourceStop(source_);
        // Setting buffer 0 detaches the whole queue at once, which OpenAL allows only on a source
        // that is neither playing nor paused; both buffers can then be filled afresh.
        alSourcei(source_, AL_BUFFER, 0);
        const int seek = ov_raw_seek(decoder_.get(), 0);
        if (seek != 0)
            throw Exception(errorText(seek));
        ended_ = false;
        primed_ = false;
    }
    if (!primed_)
    {
        if (!fill(buffers_[0]))
            return false;
        // A stream shorter than one buffer plays from the first alone.
        const bool second = fill(buffers_[1]);
        const ALuint buffers[2] = {buffers_[0], buffers_[1]};
        alSourceQueueBuffers(source_, second ? 2 : 1, buffers);
        primed_ = true;
        ended_ = !second;
    }
    alSourcePlay(source_);
    check(146);
    // updateStream calls play too, so the task is added only when none is running.
    if (task_update_ == INVALID_TASK_HANDLE)
        task_update_ = Scheduler::instance().addTask([this](float) { updateStream(); }, TASK_PERIOD,
                                                     "OggStream::updateStream", handles_);
    return true;
}

void OggStream::pause(bool fade)
{
    if (!source_ || !decoder_ || !manager())
        return;
    if (fade)
    {
        // The source plays on and keeps being refilled during the fade; fadeOut makes the real
        // pause.
        removeTask(fade_task_);
        fade_task_ = Scheduler::instance().addTask([this](float) { fadeOut(); }, TASK_PERIOD,
                                                   "OggStream::fadeOut", handles_);
        return;
    }
    removeTask(fade_task_);
    removeTask(task_update_);
    alSourcePause(source_);
}

void OggStream::fadeIn()
{
    ALfloat gain = 0.0f;
    alGetSourcef(source_, AL_GAIN, &gain);
    // The source itself holds the progress of the fade: from 0.45 the steps are 0.55 up to 0.95,
    // and the next, 1.05, is cut to 1 and ends the task.
    gain += FADE_STEP;
    if (gain >= 1.0f)
    {
        gain = 1.0f;
        removeTask(fade_task_);
    }
    alSourcef(source_, AL_GAIN, gain);
}

void OggStream::fadeOut()
{
    ALfloat gain = 0.0f;
    alGetSourcef(source_, AL_GAIN, &gain);
    gain -= FADE_STEP;
    // The last step pauses without writing the gain, so the source keeps its last value above 0;
    // after a fade from 0.95 that is about 0.05.
    if (gain <= 0.0f)
        pause(false);
    else
        alSourcef(source_, AL_GAIN, gain);
}

void OggStream::updateStream()
{
    if (!isSourcePlaying())
    {
        ALint state = AL_STOPPED;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        if (ended_ && state == AL_STOPPED)
        {
            // The last buffer has been heard: the stream is over until the
            // next play starts it again.
            removeTask(task_update_);
            return;
        }
        // Stopped with data still to come, as when a refill was late: play sets the source going
        // again.
        if (!ended_)
            play(false);
    }
    ALint state = AL_STOPPED;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED)
        return;
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i)
    {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source_, 1, &buffer);
        check(242);
        // Once ended_ is set nothing more is decoded. When the first of two buffers finds the end,
        // the second still plays out; then the source stops and a later run removes this task.
        if (ended_ || !fill(buffer))
        {
            // Nothing left to play: the finished buffer is dropped rather
            // than heard a second time.
            ended_ = true;
            continue;
        }
        alSourceQueueBuffers(source_, 1, &buffer);
        check(247);
    }
}
