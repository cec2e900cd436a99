#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <loki/Singleton.h>

#include "RegisteredFpGroup.h"

class Clock;
class GuiHooks;
class MetaTask;
struct SDL_Surface;
union SDL_Event;

// The client's window with its OpenGL context, and its main loop: each pass
// measures the frame time, runs the scheduler (which ends with the focused
// task's render), advances the GUI clock, hands the pending window events to
// the focused task and sleeps towards the target frame rate. Process-wide
// (longevity 5); the entry point calls init once and then run.
class SdlApp
{
public:
    // What the window needs of the scene manager: a check that the context
    // can run the client (throws Exception when not), and its shader model
    // estimate for the GL report.
    struct SceneHooks
    {
        std::function<void()> check_gl_capabilities;
        std::function<float()> shader_model;
    };
    using SleepFunction = std::function<void(unsigned milliseconds)>;

    SdlApp();
    virtual ~SdlApp();

    SdlApp(const SdlApp&) = delete;
    SdlApp& operator=(const SdlApp&) = delete;

    // Throws std::logic_error "Dead Reference Detected" after destruction at exit.
    static SdlApp& instance();
    // The live instance, or null before its creation and after its destruction.
    static SdlApp* find();

    // Opens the window, the OpenGL context and the GUI; throws Exception on
    // any fatal failure. prefix is the run-time prefix of the keys ("client").
    void init(int* argc, char** argv, const std::string& app_name, const std::string& prefix);
    // The part of init that reads the loop's settings; init does it first.
    // Throws ParamNotFoundException for a missing setting.
    void configure(const std::string& prefix);

    // Focuses the first task and runs passes until quit.
    void run(MetaTask* first);
    // One pass of the main loop; needs the settings that configure reads.
    void frame();
    // What a pass does with one window event.
    void handleEvent(const SDL_Event& event);

    // The focused task's render; the scheduler's last step of each update.
    void render();
    // The loop ends after the current pass; the next run starts afresh.
    void quit() { quit_ = true; }
    bool isQuitting() const { return quit_; }

    void captureMouse(bool capture, bool keep_pointer);
    bool isMouseCaptured() const { return mouse_captured_; }
    void setMouseCaptureAllowed(bool allowed) { capture_allowed_ = allowed; }

    // Only MetaTask::focus sets the task; a task being destroyed clears it.
    void setCurrentTask(MetaTask* task) { current_task_ = task; }
    MetaTask* getCurrentTask() const { return current_task_; }

    void enableKeyRepeat(bool enable);

    unsigned getWidth() const { return width_; }
    unsigned getHeight() const { return height_; }
    const std::vector<std::string>& getArguments() const { return arguments_; }

    void printGlInfo();
    void printGlExtensions();

    // Not owned; must outlive its use, or be replaced by null first.
    void setGui(GuiHooks* gui) { gui_ = gui; }
    GuiHooks* getGui() const { return gui_; }
    void setSceneHooks(SceneHooks hooks) { scene_hooks_ = std::move(hooks); }
    // Time source of the loop; the clock must outlive its use. Restarts the
    // frame time measurement.
    void setClock(const Clock& clock);
    void setSleepFunction(SleepFunction sleep) { sleep_ = std::move(sleep); }

private:
    void setGlAttributes(unsigned samples);
    void setVideoMode();
    void openWindow(unsigned samples);
    // Starts SDL's video, names the window and opens it with samples, or
    // without multisampling where that fails; answers the samples opened.
    unsigned startVideo(const std::string& app_name, unsigned samples);

    SDL_Surface* screen_ = nullptr;
    bool quit_ = false;
    std::uint64_t last_time_ = 0;
    bool mouse_captured_ = false;
    bool capture_allowed_ = true;
    unsigned width_ = 800;
    unsigned height_ = 600;
    // Point into the global parameters, so that console changes take effect
    // in the next pass without a lookup.
    const float* min_fps_ = nullptr;
    const float* target_fps_ = nullptr;
    const bool* total_profile_ = nullptr;
    MetaTask* current_task_ = nullptr;
    std::string prefix_;
    RegisteredFpGroup handles_;
    std::vector<std::string> arguments_;

    const Clock* clock_;
    SleepFunction sleep_;
    GuiHooks* gui_ = nullptr;
    SceneHooks scene_hooks_;
    bool render_callback_set_ = false;
};

unsigned GetLongevity(SdlApp*);

using SdlAppSingleton = Loki::SingletonHolder<SdlApp, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;

// Throws Exception text + " : " + SDL's error text when there is one.
[[noreturn]] void throwSdlException(const std::string& text);
