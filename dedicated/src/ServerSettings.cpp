#include "ServerSettings.h"

#include <cmath>
#include <sstream>

#include "ParameterManager.h"

namespace
{

template<class T>
const T* find(const ParameterManager& params, const char* key)
{
    if (params.findCacheOfKey(key) == params.getCaches().end())
        return nullptr;
    return params.get<T>(key);
}

template<class T>
std::string refusal(const char* key, const T& value, const char* why)
{
    std::ostringstream text;
    text << key << " = " << value << ": " << why;
    return text.str();
}

// A set-up's few round trips on a loaded machine, with room for a lost
// message sent again after a quarter of a second (the network library's
// pace during set-up). Under load, at 50 ms one client of three joined,
// at 10 ms none.
constexpr unsigned MIN_HANDSHAKE_TIMEOUT_MS = 1000;
// The main loop's clock and sleeps count whole milliseconds: a pass shorter
// than one is never slept for.
constexpr float MAX_TARGET_FPS = 1000.0f;
// A joining player waits up to about four frames of the server (measured
// from 0.5 to 10 frames a second) from its connect to its level; the
// handshake time-out is to hold twice that.
constexpr float JOIN_FRAMES_IN_HANDSHAKE = 8.0f;

bool isPositive(float value) { return value > 0.0f && std::isfinite(value); }

std::string listText(const std::vector<std::vector<std::string>>& list)
{
    std::string text = "[";
    for (const std::vector<std::string>& entry : list)
    {
        text += text.size() > 1 ? ";[" : "[";
        for (std::size_t i = 0; i < entry.size(); ++i)
            text += (i ? ";" : "") + entry[i];
        text += "]";
    }
    return text + "]";
}

} // namespace

std::vector<std::string> findUnworkableSettings(const ParameterManager& params,
                                                const std::vector<std::string>& refused_pieces)
{
    std::vector<std::string> found;
    for (const std::string& piece : refused_pieces)
        found.push_back("the value does not read: " + piece);

    if (const unsigned* port = find<unsigned>(params, "server.settings.listen_port"); port && *port > 0xFFFF)
        found.push_back(refusal("server.settings.listen_port", *port, "a port number is at most 65535"));
    if (const unsigned* ms = find<unsigned>(params, "server.protection.handshake_timeout_ms");
        ms && *ms < MIN_HANDSHAKE_TIMEOUT_MS)
        found.push_back(refusal("server.protection.handshake_timeout_ms", *ms,
                                "must be at least 1000: a set-up takes a few round trips, each waiting for "
                                "both ends' next frame, and a lost message goes again a quarter of a second "
                                "later; a shorter time closes connections before they are set up"));
    if (const float* fps = find<float>(params, "server.app.target_fps"); fps && !isPositive(*fps))
        found.push_back(refusal("server.app.target_fps", *fps,
                                "must be above 0, or the main loop never rests and takes a whole core"));
    else if (fps && *fps > MAX_TARGET_FPS)
        found.push_back(
            refusal("server.app.target_fps", *fps,
                    "must be at most 1000: the main loop counts and sleeps whole milliseconds, so "
                    "above that it never rests and takes a whole core"));
    else if (fps)
    {
        const unsigned* handshake_ms = find<unsigned>(params, "server.protection.handshake_timeout_ms");
        const unsigned ms = handshake_ms && *handshake_ms > 0 ? *handshake_ms : MIN_HANDSHAKE_TIMEOUT_MS;
        const float lowest = JOIN_FRAMES_IN_HANDSHAKE * 1000.0f / float(ms);
        if (*fps < lowest)
        {
            std::ostringstream why;
            why << "must be at least " << lowest << " with server.protection.handshake_timeout_ms = " << ms
                << ": a joining player waits up to four of the server's frames for its level, and the "
                   "handshake time-out must hold twice that";
            found.push_back(refusal("server.app.target_fps", *fps, why.str().c_str()));
        }
    }
    if (const float* seconds = find<float>(params, "server.settings.time_limit");
        seconds && !isPositive(*seconds))
        found.push_back(refusal("server.settings.time_limit", *seconds,
                                "must be above 0 seconds, or every match ends as it starts"));

    using LevelList = std::vector<std::vector<std::string>>;
    if (const LevelList* levels = find<LevelList>(params, "server.settings.map_names"))
    {
        if (levels->empty())
            found.push_back(refusal("server.settings.map_names", listText(*levels),
                                    "the rotation needs at least one [level;mode] entry"));
        for (const std::vector<std::string>& entry : *levels)
            if (entry.size() != 2 || entry[0].empty() || entry[1].empty())
            {
                found.push_back(refusal("server.settings.map_names", listText(*levels),
                                        "each entry must be [level;mode]"));
                break;
            }
    }
    return found;
}
