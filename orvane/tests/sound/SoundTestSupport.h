#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <osg/Group>
#include <osg/ref_ptr>

#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "OggVorbisEncoder.h"
#include "Scheduler.h"
#include "sound/SoundManager.h"
#include "sound/SoundScene.h"

namespace sound_test
{
// Sound without a sound card: OpenAL's null device. Set before the library
// first reads its configuration; a value already set is kept.
inline void useNullDevice() { setenv("ALSOFT_DRIVERS", "null", 0); }

inline void setDefaultSettings()
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.sound.device_index", 0);
    p.set<bool>("client.sound.list_available_devices", true);
    p.set<bool>("client.sound.enabled", true);
    p.set<bool>("client.sound.show_device_info", false);
    p.set<float>("client.sound.cull_distance", 100.0f);
}

// The null device mixes in real time on a thread of its own; paused, a source
// stays exactly where the test put it, so nothing depends on how long a test
// takes.
inline void pauseCurrentDevice()
{
    ALCcontext* context = alcGetCurrentContext();
    if (!context)
        return;
    ALCdevice* device = alcGetContextsDevice(context);
    auto pause = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(device, "alcDevicePauseSOFT"));
    if (pause)
        pause(device);
}

inline ALint sourceInt(unsigned source, ALenum what)
{
    ALint value = -1;
    alGetSourcei(source, what, &value);
    return value;
}

inline float sourceFloat(unsigned source, ALenum what)
{
    ALfloat value = -1.0f;
    alGetSourcef(source, what, &value);
    return value;
}

inline ALint bufferInt(unsigned buffer, ALenum what)
{
    ALint value = -1;
    alGetBufferi(buffer, what, &value);
    return value;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    const std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void putLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 16-bit PCM WAV file of silence.
inline void writeWav(const std::string& path, int channels, int rate, int frames)
{
    const std::uint32_t data_size = static_cast<std::uint32_t>(frames * channels * 2);
    std::string out = "RIFF";
    putLe(out, 36 + data_size, 4);
    out += "WAVEfmt ";
    putLe(out, 16, 4);
    putLe(out, 1, 2);
    putLe(out, static_cast<std::uint32_t>(channels), 2);
    putLe(out, static_cast<std::uint32_t>(rate), 4);
    putLe(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
    putLe(out, static_cast<std::uint32_t>(channels * 2), 2);
    putLe(out, 16, 2);
    out += "data";
    putLe(out, data_size, 4);
    out.append(data_size, '\0');
    writeFile(path, out);
}

// An Ogg Vorbis file of a quiet tone with the given number of sample frames
// (0 makes a stream with headers and no samples).
inline void writeOgg(const std::string& path, int channels, int rate, int frames)
{
    std::vector<float> tone(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        tone[static_cast<std::size_t>(i)] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    writeFile(path,
              tools::encodeOggVorbis(
                  std::vector<std::vector<float>>(static_cast<std::size_t>(channels), tone), rate, 0.1f));
}

// The scene as the sound code sees it: a root group and a removal list that
// takes a node out of all its parents, as the scene manager's removal pass
// does.
class FakeScene : public SoundScene
{
public:
    FakeScene() : root_(new osg::Group) {}

    osg::Group* getRootNode() override { return root_.get(); }
    void nodeListPushBack(osg::Node* node) override
    {
        if (node)
            removed_.push_back(node);
    }

    // The scene manager's removal pass.
    void removeQueued()
    {
        for (const osg::ref_ptr<osg::Node>& node : removed_)
            while (node->getNumParents() > 0)
                node->getParent(0)->removeChild(node.get());
        removed_.clear();
    }

    osg::ref_ptr<osg::Group> root_;
    std::vector<osg::ref_ptr<osg::Node>> removed_;
};

// Live scheduler tasks of that name (removed ones stay listed as defunct
// until the next update).
inline int countTasks(const std::string& name)
{
    std::istringstream lines(Scheduler::instance().listTasks({}));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("<defunct>", 0) != 0 && line.find(": " + name + " ") != std::string::npos)
            ++count;
    return count;
}

// A temporary working folder with the sound settings, the log captured and a
// sound manager on the null device, paused (see pauseCurrentDevice).
class SoundFixture : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        useNullDevice();
        setDefaultSettings();
        log_ = std::make_unique<LogCapture>();
        manager_ = std::make_unique<SoundManager>();
        manager_->setScene(&scene_);
        pauseCurrentDevice();
    }

    void TearDown() override
    {
        scene_.removeQueued();
        scene_.root_->removeChildren(0, scene_.root_->getNumChildren());
        manager_.reset();
        // No test leaves an OpenAL error behind that it did not ask for.
        EXPECT_FALSE(log_->contains("\t\tERROR : Sound ")) << log_->text();
        log_.reset();
        InTemporaryFolder::TearDown();
    }

    FakeScene scene_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<SoundManager> manager_;
};
} // namespace sound_test
