#pragma once

#include <cstdint>
#include <functional>
#include <string>

class Clock;
class MoviePlayer;
struct SDL_Surface;

// Plays the intro movie in a window of its own before the game's window
// opens, until the movie has played to its end or the player presses a key or
// a mouse button or closes the window. The entry point constructs it, runs it
// and destroys it; the game's window then takes the intro window's place (SDL
// has one window per process). Not a task of the main loop:
// neither the SDL application nor the GUI exist yet.
class IntroTask
{
public:
    using SleepFunction = std::function<void(unsigned milliseconds)>;

    // Reads "client.app.fullscreen", "client.app.initial_window_width" and
    // "_height" (the window's size) and "client.intro.movie" (throws
    // ParamNotFoundException when one is missing). A movie that is missing
    // or cannot be played opens no window and leaves nothing to play: run
    // returns at once. No window to play in (no display) is the same.
    IntroTask();
    // With the time source and the pause between passes of the loop, for tests.
    IntroTask(const Clock& clock, SleepFunction sleep);
    virtual ~IntroTask();

    IntroTask(const IntroTask&) = delete;
    IntroTask& operator=(const IntroTask&) = delete;

    // Returns when the movie is finished or the player stopped it.
    void run();
    // A windowed intro fits the video to the new window size.
    void onSize(int width, int height);

    bool isPlaying() const { return movie_ != -1; }
    bool wasStopped() const { return stop_; }

    // Milliseconds between two passes of the loop: the rate at which window
    // events are taken and the movie's clock is looked at.
    static constexpr unsigned PASS_MS = 20;

private:
    void handleEvents();

    bool stop_ = false;
    bool full_screen_ = false;
    SDL_Surface* window_ = nullptr;
    MoviePlayer* player_ = nullptr;
    int movie_ = -1;
    bool video_initialised_ = false;
    const Clock& clock_;
    SleepFunction sleep_;
};
