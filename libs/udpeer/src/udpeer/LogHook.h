#pragma once
// The library links no logging of the program: it reports through a hook
// the program sets (for example to its own log). Without a hook, warnings
// and errors go to standard error.

#include <functional>
#include <string>

namespace udpeer
{

enum class LogLevel
{
    DEBUG,
    WARNING,
    ERROR
};

using LogHook = std::function<void(LogLevel, const std::string&)>;

// Process-wide; set it before the first peer starts. An empty hook restores
// the default.
void setLogHook(LogHook hook);
void log(LogLevel level, const std::string& text);

} // namespace udpeer
