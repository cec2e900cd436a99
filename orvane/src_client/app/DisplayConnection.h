#pragma once

struct _XDisplay;

// A connection of the program's own to the X server that DISPLAY names, held
// for as long as this object lives. SDL's video start opens a connection to
// see whether the display works, closes it and opens its own right after, and
// the game's window may replace the intro's. An X server started without
// -noreset (Xvfb under a plain xvfb-run) resets when its last client leaves
// and refuses connections while it does: the held connection keeps the
// program a client across those gaps, so that its own closing never makes
// the server refuse its next opening.
class DisplayConnection
{
public:
    // Without DISPLAY nothing is opened. A server that refuses (one still
    // resetting after another program left it) is asked again every
    // RETRY_MS for up to waitMs; a refusal and what became of it are logged.
    explicit DisplayConnection(unsigned waitMs = 3000);
    ~DisplayConnection();

    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // The program's connection: opened at the first call (before SDL's
    // video first starts), closed when the process ends.
    static const DisplayConnection& holdForProgram();

    static constexpr unsigned RETRY_MS = 50;

private:
    _XDisplay* display_ = nullptr;
};
