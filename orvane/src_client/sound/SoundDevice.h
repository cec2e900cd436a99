#pragma once

#include <map>
#include <string>

#include <AL/alc.h>

// The OpenAL device and context that the sound manager plays on, and the ALUT
// library that loads sound files. It is a base of SoundManager rather than a
// member so that it is set up before and torn down after the manager's buffer
// cache: the cached buffers are deleted while their context is still current.
// Without a device (no sound card, or set-up failed) every caller skips its
// sound work and the program runs on silently.
class SoundDevice
{
public:
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    bool hasDevice() const { return device_ != nullptr; }
    // Device index to device name, for the options screen's device list.
    const std::map<int, std::string>& getDevices() const { return devices_; }

    // Logs every pending ALUT, AL and ALC error as an error line naming the
    // context; reading an error clears it. True when any was pending.
    bool checkAlError(const std::string& context) const;

protected:
    // Initialises ALUT without a context of its own.
    SoundDevice();
    // Closes the device (see closeDevice) and shuts ALUT down.
    ~SoundDevice();

    // Lists the devices, opens the one at "client.sound.device_index" (or the
    // default device when none is listed) and makes its context current.
    // Leaves no device when none could be chosen; throws what reading the
    // settings throws.
    void initSoundDevices();
    // Makes no context current (when ours is), destroys the context and
    // closes the device; afterwards hasDevice is false.
    void closeDevice();

private:
    std::map<int, std::string> devices_;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
};
