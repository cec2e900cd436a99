/*
 * Holds an X client connection open, asking again within a time limit while the server refuses.
 * The constructor ends either with an open display or with a null pointer, and the destructor
 * closes what was opened. holdForProgram wraps one such object for the whole process.
 */
#include "app/DisplayConnection.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>

#include "Log.h"

DisplayConnection::DisplayConnection(unsigned waitMs)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return;
    // The server's own time: how long it takes to reset is its business.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    unsigned refusals = 0;
    while (!(display_ = XOpenDisplay(nullptr)))
    {
        if (refusals++ == 0)
            s_log << Log::warning << "The X display " << name
                  << " refused a connection; asking again for up to " << waitMs << " ms\n";
        // The deadline is looked at only after a refusal, so a waitMs of 0 still makes one
        // attempt.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            s_log << Log::warning << "The X display " << name << " refused " << refusals
                  << " connections; starting without a connection of the program's own\n";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_MS));
    }
    if (refusals > 0)
        s_log << Log::warning << "The X display " << name << " accepted a connection after " << refusals
              << " refusals\n";
}

DisplayConnection::~DisplayConnection()
{
    if (display_)
        XCloseDisplay(display_);
}

const DisplayConnection& DisplayConnection::holdForProgram()
{
    // Built once, at the first call; later calls return the same object without another attempt,
    // even if it holds no connection.
    static const DisplayConnection held;
    return held;
}
