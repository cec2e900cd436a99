/*
 * Finds the OpenAL output devices, opens the configured one and makes its context current.
 * Construction only brings up ALUT; initSoundDevices must then run to get a device, and
 * closeDevice, which the destructor also calls, gives it up again. Device and context are set
 * together or both stay null, and error checks still work with a null device. Failures found here
 * go to the log rather than to the caller.
 */
#include "sound/SoundDevice.h"

#include <vector>

#include <AL/al.h>
#include <AL/alut.h>

#include "GlobalParameters.h"
#include "Log.h"

namespace
{
// ALUT is one process-wide library: initialised by the first device holder
// and shut down by the last, so that a second holder (tests make several in
// turn) never finds it shut down under its feet.
int alut_users = 0;

std::string alcErrorName(ALCenum error)
{
    switch (error)
    {
    case ALC_NO_ERROR:
        return "AL_NO_ERROR";
    case ALC_INVALID_DEVICE:
        return "ALC_INVALID_DEVICE";
    case ALC_INVALID_CONTEXT:
        return "ALC_INVALID_CONTEXT";
    case ALC_INVALID_ENUM:
        return "ALC_INVALID_ENUM";
    case ALC_INVALID_VALUE:
        return "ALC_INVALID_VALUE";
    case ALC_OUT_OF_MEMORY:
        return "ALC_OUT_OF_MEMORY";
    default:
        return "unkown ALC Error";
    }
}

// A sequence of zero-terminated names ended by an empty one; null is empty.
std::vector<std::string> splitDeviceList(const ALCchar* list)
{
    std::vector<std::string> names;
    if (!list)
        return names;
    // Each step passes a name and its terminator: for "A", "BC" and the closing empty name the
    // pointer moves on by 2, then by 3, and stops.
    while (*list)
    {
        const std::string name(list);
        names.push_back(name);
        list += name.size() + 1;
    }
    return names;
}

std::string reportedName(ALCdevice* device)
{
    const ALCchar* name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
    if (!name || !*name)
        name = alcGetString(device, ALC_DEVICE_SPECIFIER);
    return name && *name ? std::string(name) : std::string("Unknown sound device");
}

const char* orEmpty(const ALchar* text) { return text ? text : ""; }
} // namespace

// ALUT is started without a context because initSoundDevices makes its own. The count rises even
// when ALUT fails to start, so that it stays in balance with the destructor.
SoundDevice::SoundDevice()
{
    if (alut_users++ == 0 && !alutInitWithoutContext(nullptr, nullptr))
        s_log << Log::error << "Sound ALut: " << alutGetErrorString(alutGetError())
              << "\n\tcontext: SoundDevice::SoundDevice\n";
}

SoundDevice::~SoundDevice()
{
    closeDevice();
    if (--alut_users == 0)
        alutExit();
}

// Reads the ALUT, AL and ALC error states in turn and returns true if one of them held an error.
// Reading clears a state, so an error is logged under the context of the first check after it,
// which need not be the call that caused it.
bool SoundDevice::checkAlError(const std::string& context) const
{
    bool pending = false;
    const ALenum alut_error = alutGetError();
    if (alut_error != ALUT_ERROR_NO_ERROR)
    {
        s_log << Log::error << "Sound ALut: " << alutGetErrorString(alut_error) << "\n\tcontext: " << context
              << "\n";
        pending = true;
    }
    // Without a current context there is no AL error state to read (the
    // library answers every query with an error of its own then).
    if (alcGetCurrentContext())
    {
        const ALenum al_error = alGetError();
        if (al_error != AL_NO_ERROR)
        {
            s_log << Log::error << "Sound OpenAL: " << orEmpty(alGetString(al_error))
                  << "\n\tcontext: " << context << "\n";
            pending = true;
        }
    }
    const ALCenum alc_error = alcGetError(device_);
    if (alc_error != ALC_NO_ERROR)
    {
        s_log << Log::error << "Sound OpenAL Context: " << alcErrorName(alc_error)
              << "\n\tcontext: " << context << "\n";
        pending = true;
    }
    return pending;
}

// Goes through the names twice: first to list the devices that open, then to open the wanted one.
// Both passes count only devices that open, so the configured index fits the printed list: if B of
// A, B and C fails to open, index 1 means C. Overwrites the held device and context, so an open
// device must be closed first.
void SoundDevice::initSoundDevices()
{
    const std::vector<std::string> names = splitDeviceList(alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
    const ALCenum list_error = alcGetError(nullptr);
    if (list_error != ALC_NO_ERROR && list_error != ALC_INVALID_DEVICE)
        s_log << Log::error << "Sound OpenAL Context: " << alcErrorName(list_error)
              << "\n\tcontext: SoundManager::initSoundDevices\n";

    std::string listing;
    int index = 0;
    for (const std::string& name : names)
    {
        ALCdevice* device = alcOpenDevice(name.c_str());
        if (!device)
            continue;
        const std::string reported = reportedName(device);
        listing +=
            "OpenAL device available: " + reported + " with device index: " + std::to_string(index) + "\n";
        devices_[index] = reported;
        alcCloseDevice(device);
        ++index;
    }

    const unsigned wanted = *GlobalParameters::instance().get<unsigned>("client.sound.device_index");
    ALCdevice* chosen = nullptr;
    ALCcontext* context = nullptr;
    unsigned opened = 0;
    for (const std::string& name : names)
    {
        ALCdevice* device = alcOpenDevice(name.c_str());
        if (!device)
            continue;
        if (opened++ == wanted)
        {
            context = alcCreateContext(device, nullptr);
            if (context && alcMakeContextCurrent(context))
            {
                chosen = device;
                break;
            }
            // The count has already passed the wanted index, so after a failure here no other
            // listed device gets a context.
            if (context)
                alcDestroyContext(context);
            context = nullptr;
        }
        alcCloseDevice(device);
    }

    // A non-empty listing means that at least one device opened. The default device is tried only
    // when none did; an index out of range ends in the error below instead.
    if (!chosen && listing.empty())
    {
        const ALCchar* default_name = alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER);
        ALCdevice* device = alcOpenDevice(default_name && *default_name ? default_name : nullptr);
        if (device)
        {
            context = alcCreateContext(device, nullptr);
            if (context && alcMakeContextCurrent(context))
            {
                chosen = device;
                s_log << "Fallback to default sound device.\n";
                devices_[0] = reportedName(device);
            }
            else
            {
                if (context)
                    alcDestroyContext(context);
                context = nullptr;
                alcCloseDevice(device);
            }
        }
    }
    device_ = chosen;
    context_ = context;

    checkAlError("after initializing devices");

    if (!chosen && listing.empty())
    {
        s_log << Log::error << "OpenAL was not able to find any sound device on this computer!!\n";
        return;
    }
    // Comes before the check for a failed choice, so that a wrong index still gets the list to
    // choose from.
    if (*GlobalParameters::instance().get<bool>("client.sound.list_available_devices"))
        s_log << listing;
    if (!chosen)
    {
        s_log << Log::error
              << "Error initializing sound device, check for OpenAL error or invalid device index!\n";
        return;
    }

    if (*GlobalParameters::instance().get<bool>("client.sound.show_device_info"))
    {
        ALCint major = 0;
        ALCint minor = 0;
        alcGetIntegerv(device_, ALC_MAJOR_VERSION, 1, &major);
        alcGetIntegerv(device_, ALC_MINOR_VERSION, 1, &minor);
        s_log << " Sound device used: " << reportedName(device_) << ", Version: " << major << "." << minor
              << "\n";
        // alGetString needs a current context, which is certain only past the returns above.
        s_log << " Sound device vendor: " << orEmpty(alGetString(AL_VENDOR)) << "\n";
        s_log << " Sound device renderer: " << orEmpty(alGetString(AL_RENDERER)) << "\n";
        s_log << " Sound device version: " << orEmpty(alGetString(AL_VERSION)) << "\n";
        const ALCchar* alc_extensions = alcGetString(device_, ALC_EXTENSIONS);
        if (alc_extensions && *alc_extensions)
            s_log << " Sound device (context specific) extensions: " << alc_extensions << "\n";
        s_log << " Sound device available extensions: " << orEmpty(alGetString(AL_EXTENSIONS)) << "\n";
    }
}

// ALC fixes the order: a context must not be current when destroyed, and a device cannot be closed
// while it has contexts. A current context that is not this object's is left alone, and nulling
// both members makes a second call harmless.
void SoundDevice::closeDevice()
{
    if (context_)
    {
        if (alcGetCurrentContext() == context_)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
    }
    if (device_)
        alcCloseDevice(device_);
    context_ = nullptr;
    device_ = nullptr;
}
