/*
 * Holds one process-wide hook in a function-local static, built at first use; log passes
 * everything to it, or falls back to standard error.
 */
#include "udpeer/LogHook.h"

#include <iostream>

namespace udpeer
{

namespace
{
LogHook& hook()
{
    static LogHook h;
    return h;
}
} // namespace

void setLogHook(LogHook h) { hook() = std::move(h); }

void log(LogLevel level, const std::string& text)
{
    if (hook())
    {
        hook()(level, text);
        return;
    }
    // Without a hook, debug lines are dropped.
    if (level == LogLevel::DEBUG)
        return;
    std::cerr << (level == LogLevel::ERROR ? "udpeer error: " : "udpeer warning: ") << text << '\n';
}

} // namespace udpeer
