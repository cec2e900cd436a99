#pragma once

#include <memory>
#include <string>

#include "RegisteredFpGroup.h"

class SoundManager;
struct OggVorbis_File;
struct vorbis_info;

// Plays one Ogg Vorbis music file from "data/sounds/music/" without loading it
// whole: two OpenAL buffers take turns on one source borrowed from the sound
// manager's pool and are refilled by a scheduler task ten times a second. It
// can loop and fade in and out. Owned by its creator (the main menu).
class OggStream
{
public:
    // Bytes decoded into one buffer per fill.
    static constexpr int BUFFER_SIZE = 49152;
    // Seconds between refills and between fade steps.
    static constexpr float TASK_PERIOD = 0.1f;
    // Gain per fade step.
    static constexpr float FADE_STEP = 0.1f;
    // The handle of a task that is not running.
    static constexpr int INVALID_TASK_HANDLE = -1;

    // Opens the file when the manager has a device. Throws Exception with the
    // context "OggStream::OggStream" when the name is not one plain file name
    // or the file is not a playable Ogg Vorbis stream. The manager must
    // outlive the stream or the stream falls silent.
    OggStream(const std::string& name, int loop);
    OggStream(const std::string& name, int loop, SoundManager& manager);
    ~OggStream();

    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;

    // Starts or resumes; with fade the gain rises to 1 in steps, else it is
    // set to 1. False when the stream has nothing to play (no device, no
    // source, or no data at the start). Throws Exception on a decode error.
    bool play(bool fade);
    // With fade the gain falls in steps and the stream pauses at 0; without,
    // at once.
    void pause(bool fade);

    // The pooled source held; 0 when none.
    unsigned getAlSource() const { return source_; }
    const std::string& getName() const { return name_; }

    // The text of a vorbisfile result code.
    static std::string errorText(int code);

private:
    struct DecoderCloser
    {
        void operator()(OggVorbis_File* file) const;
    };

    void open(const std::string& name);
    void close();
    bool fill(unsigned buffer);
    bool isSourcePlaying() const;
    void updateStream();
    void fadeIn();
    void fadeOut();
    void removeTask(int& handle);
    SoundManager* manager() const;
    void check(int line) const;

    std::string name_;
    std::unique_ptr<OggVorbis_File, DecoderCloser> decoder_;
    vorbis_info* stream_info_ = nullptr;
    unsigned buffers_[2] = {0, 0};
    unsigned source_ = 0;
    int format_ = 0;
    int loop_;
    int task_update_ = INVALID_TASK_HANDLE;
    int fade_task_ = INVALID_TASK_HANDLE;
    // Both buffers have been filled and queued once since opening.
    bool primed_ = false;
    // A stream that does not loop found its end: nothing more to queue.
    bool ended_ = false;
    std::weak_ptr<SoundManager*> manager_;
    RegisteredFpGroup handles_;
};
