#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ConsoleScreen.h"
#include "KeySource.h"
#include "RegisteredFpGroup.h"

class Clock;

// The dedicated server's application object: the frame-paced main loop that
// runs the scheduler, and the line editor that turns the operator's keys
// into console commands. Registers "quit" and "exit", and turns the quit
// signals (QuitSignals) into "quit". serverMain owns the one instance for the
// time of its loop.
class ConsoleApp
{
public:
    // What the loop talks to. The default is the process's own terminal,
    // clock and sleep; tests hand in scripted keys, a recorded screen, a
    // manual clock and a sleep that moves it.
    struct Io
    {
        std::unique_ptr<KeySource> keys;
        std::unique_ptr<ConsoleScreen> screen;
        const Clock* clock = nullptr;
        std::function<void(unsigned milliseconds)> sleep;
        // True while nothing needs the loop in time (nobody connected): the
        // loop then waits through wait for up to half a second and hands the
        // next frame's time to the scheduler uncapped, so the game's tasks
        // catch up whole. Either empty: the loop always paces toward the
        // target rate.
        std::function<bool()> idle;
        // A sleep that ends as soon as work arrives (a datagram, a key). The
        // loop sleeps the rest of its target frame through sleep first, so
        // that a stream of datagrams cannot wake it more often than that.
        std::function<void(unsigned milliseconds)> wait;
        // True while no remote system is connected, though the game may run
        // (bots): pacing toward the target rate only serves to take players'
        // input between the game's steps, so the loop then waits through
        // wait for a twentieth of a second and runs the steps due since, or
        // until the game's next step when that is later (at most half a
        // second), and hands the frame's time to the scheduler uncapped.
        // Empty: never.
        std::function<bool()> unconnected;

        // Standard input and output, the steady clock and a real sleep.
        static Io process();
    };

    explicit ConsoleApp(Io io);
    virtual ~ConsoleApp();

    ConsoleApp(const ConsoleApp&) = delete;
    ConsoleApp& operator=(const ConsoleApp&) = delete;

    // The main loop; returns once "quit" or "exit" ran or a quit signal came.
    // Throws ParamNotFoundException when "server.app.min_fps" or
    // "server.app.target_fps" is missing.
    void run();

    // Applies at most one waiting key to the command line; true when it did.
    bool handleInput();

    const std::string& getLine() const { return line_; }
    unsigned getCursor() const { return cursor_; }
    bool isQuitting() const { return quit_; }

private:
    void applyKey(unsigned code);
    void replaceLine(const std::string& line);

    Io io_;
    std::string line_;
    unsigned cursor_ = 0;
    bool quit_ = false;
    RegisteredFpGroup handles_;
};
