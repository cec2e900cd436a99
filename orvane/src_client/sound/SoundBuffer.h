#pragma once

#include <memory>
#include <string>
#include <vector>

class SoundDevice;

// One sound file loaded whole into one OpenAL buffer: Ogg Vorbis decoded by
// the program, every other type through ALUT. Made and owned by the sound
// manager's cache and shared by every sound node that plays the name; the
// OpenAL buffer itself lives on while a node holds it, since a level change
// may unload the cache's entry under a sound that is still in the scene.
class SoundBuffer
{
public:
    // Loads "data/sounds/" + name when the device is there; without one the
    // buffer stays empty (name 0). Throws Exception naming the file when it
    // cannot be loaded, with the AL and ALUT error states cleared. The device
    // must outlive the buffer.
    SoundBuffer(const std::string& name, const SoundDevice& device);
    virtual ~SoundBuffer();

    SoundBuffer(const SoundBuffer&) = delete;
    SoundBuffer& operator=(const SoundBuffer&) = delete;

    // The OpenAL buffer name; 0 when nothing is loaded.
    unsigned getBuffer() const { return buffer_ ? *buffer_ : 0u; }
    // The same name, deleted from OpenAL only when the last holder of it
    // and this buffer are gone; null when nothing is loaded.
    std::shared_ptr<const unsigned> shareBuffer() const { return buffer_; }
    const std::string& getName() const { return name_; }
    // Of the Ogg path only; -1 (format 0) otherwise.
    int getSize() const { return size_; }
    int getFrequency() const { return frequency_; }
    int getBits() const { return bits_; }
    int getFormat() const { return format_; }

private:
    void loadBufferFromFile(const std::string& name);

    std::shared_ptr<const unsigned> buffer_;
    int size_ = -1;
    int frequency_ = -1;
    int bits_ = -1;
    int format_ = 0;
    std::string name_;
    const SoundDevice* device_;
};

// Decodes a whole Ogg Vorbis file into 16-bit little-endian signed PCM,
// channels interleaved. False for a channel count other than 1 or 2 or a
// decode error; throws Exception when the file is not an Ogg Vorbis stream.
// size is the number of bytes decoded.
bool decodeOggFile(const std::string& path, std::vector<char>& data, int& format, int& size, int& bits,
                   int& frequency);
