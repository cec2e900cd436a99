#include "sound/SoundBuffer.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alut.h>
#include <vorbis/vorbisfile.h>

#include "Exception.h"
#include "Log.h"
#include "StringHelpers.h"
#include "sound/SoundDevice.h"
#include "ovm/DataPaths.h"

namespace
{
// Bytes asked of the decoder per read.
constexpr int READ_CHUNK = 4096;
// The decoded size a file states is only a claim: at most this much is set
// aside before the data has really been decoded.
constexpr long long MAX_RESERVE = 16 * 1024 * 1024;
// One upload must fit OpenAL's signed size.
constexpr long long MAX_DECODED = 0x7fffffff;

bool endsWithOgg(const std::string& name)
{
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "ogg") == 0;
}

// The AL buffer name, deleted with its last holder. A holder that outlives
// the sound device leaves the name to the context that went with it.
std::shared_ptr<const unsigned> ownedBuffer(ALuint name)
{
    return std::shared_ptr<const unsigned>(new unsigned(name), [](const unsigned* held) {
        if (alcGetCurrentContext())
        {
            const ALuint buffer = *held;
            alDeleteBuffers(1, &buffer);
        }
        delete held;
    });
}

struct DecoderCloser
{
    void operator()(OggVorbis_File* file) const
    {
        ov_clear(file);
        delete file;
    }
};
} // namespace

bool decodeOggFile(const std::string& path, std::vector<char>& data, int& format, int& size, int& bits,
                   int& frequency)
{
    format = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    auto decoder = std::make_unique<OggVorbis_File>();
    if (!file || ov_open(file, decoder.get(), nullptr, 0) < 0)
    {
        std::cerr << "\n";
        if (file)
            std::fclose(file);
        throw Exception("Input ") << path << " does not appear to be an Ogg bitstream.";
    }
    // From here the decoder owns the file and ov_clear closes it.
    std::unique_ptr<OggVorbis_File, DecoderCloser> stream(decoder.release());

    const vorbis_info* info = ov_info(stream.get(), -1);
    if (!info)
        return false;
    frequency = static_cast<int>(info->rate);
    bits = 16;
    if (info->channels == 1)
        format = AL_FORMAT_MONO16;
    else if (info->channels == 2)
        format = AL_FORMAT_STEREO16;
    else
        return false;

    const ogg_int64_t samples = ov_pcm_total(stream.get(), -1);
    if (samples < 0 || samples > MAX_DECODED / (info->channels * 2))
        return false;
    const long long claimed = samples * info->channels * 2;

    std::vector<char> decoded;
    decoded.reserve(static_cast<std::size_t>(std::min(claimed, MAX_RESERVE)));
    char chunk[READ_CHUNK];
    while (static_cast<long long>(decoded.size()) < claimed)
    {
        const int wanted = static_cast<int>(std::min<long long>(READ_CHUNK, claimed - decoded.size()));
        int section = 0;
        const long read = ov_read(stream.get(), chunk, wanted, 0, 2, 1, &section);
        if (read < 0)
            return false;
        if (read == 0)
            break;
        decoded.insert(decoded.end(), chunk, chunk + read);
    }
    // What was really decoded: a stream shorter than it claims must not hand
    // out bytes that no sample filled.
    size = static_cast<int>(decoded.size());
    data.swap(decoded);
    return true;
}

SoundBuffer::SoundBuffer(const std::string& name, const SoundDevice& device) : name_(name), device_(&device)
{
    if (!device.hasDevice())
        return;
    try
    {
        loadBufferFromFile(name);
    }
    catch (Exception&)
    {
        // The destructor will not run: the generated name would be lost.
        buffer_.reset();
        alGetError();
        alutGetError();
        throw;
    }
}

SoundBuffer::~SoundBuffer()
{
    if (!buffer_)
        return;
    device_->checkAlError("before SoundBuffer::~SoundBuffer");
    buffer_.reset();
    device_->checkAlError("after SoundBuffer::~SoundBuffer");
}

void SoundBuffer::loadBufferFromFile(const std::string& name)
{
    device_->checkAlError("SoundBuffer::loadBufferFromFile");
    // Sound names come from data files and level resource lists.
    if (!ovm::isPlainPathComponent(name))
        throw Exception("Invalid sound name \"")
            << name << "\": a sound name must be one plain path component.";
    const std::string path = "data/sounds/" + name;

    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR)
        throw Exception("Error creating sound buffer for file ") << path << "!";
    buffer_ = ownedBuffer(buffer);

    if (endsWithOgg(name))
    {
        if (!fileExists(path))
        {
            s_log << Log::warning << " SoundBuffer: file not found: " << path << "\n";
            return;
        }
        std::vector<char> data;
        if (!decodeOggFile(path, data, format_, size_, bits_, frequency_))
            throw Exception("Could not load OGG file ") << path << " \n";
        alBufferData(*buffer_, format_, data.data(), size_, frequency_);
        if (alGetError() != AL_NO_ERROR)
            throw Exception("Error filling sound buffer with data (") << path << ")!\n";
        s_log << Log::debugClass('r') << "Created sound buffer for ogg: " << path << ".\n";
        return;
    }

    const ALuint loaded = alutCreateBufferFromFile(path.c_str());
    if (loaded == AL_NONE)
    {
        const char* types = alutGetMIMETypes(ALUT_LOADER_BUFFER);
        s_log << Log::debugClass('i')
              << "OpenAL supports following sound file MimeTypes: " << (types ? types : "") << "\n";
        throw Exception("Error loading sound file ") << path << "\n";
    }
    buffer_ = ownedBuffer(loaded);
    s_log << Log::debugClass('r') << "Created sound buffer " << path << ".\n";
}
