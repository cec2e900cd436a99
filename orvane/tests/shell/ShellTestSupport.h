#pragma once

#include <memory>
#include <string>
#include <vector>

#include <SDL/SDL.h>

#include "gui/GuiHooks.h"
#include "app/MetaTask.h"
#include "app/SdlApp.h"

// Stands in for the GUI library's window: the shell only passes the pointer
// along, so the recording GUI hands out its own objects under that type.
struct FakeWindow
{
    std::string name;
};

inline CEGUI::Window* asWindow(FakeWindow* window) { return reinterpret_cast<CEGUI::Window*>(window); }

inline const std::string& windowName(CEGUI::Window* window)
{
    return reinterpret_cast<FakeWindow*>(window)->name;
}

// What the tests look at: every call the shell made, in order, as text.
using CallLog = std::vector<std::string>;

// Records every call into the log; owns the windows it hands out.
class RecordingGui : public GuiHooks
{
public:
    explicit RecordingGui(CallLog& log) : log_(log) {}

    void init(int width, int height) override { add("gui init", width, height); }
    void setWindowSize(int width, int height) override { add("gui size", width, height); }
    void timePulse(float seconds) override { log_.push_back("gui pulse " + std::to_string(seconds)); }
    void render() override { log_.push_back("gui render"); }
    void setMouseCursorVisible(bool visible) override
    {
        log_.push_back(visible ? "gui cursor shown" : "gui cursor hidden");
    }
    void getMouseCursorPosition(float& x, float& y) const override
    {
        x = cursor_x;
        y = cursor_y;
    }
    bool injectKeyDown(const SDL_keysym& key) override { return add("gui key down", key.sym); }
    bool injectKeyUp(const SDL_keysym& key) override { return add("gui key up", key.sym); }
    bool injectMouseMotion(const SDL_MouseMotionEvent& motion) override
    {
        return add("gui motion", motion.x, motion.y);
    }
    bool injectMouseButtonDown(const SDL_MouseButtonEvent& button) override
    {
        return add("gui button down", button.button);
    }
    bool injectMouseButtonUp(const SDL_MouseButtonEvent& button) override
    {
        return add("gui button up", button.button);
    }
    CEGUI::Window* createRootWindow(const std::string& name) override
    {
        log_.push_back("gui create " + name);
        windows_.push_back(std::make_unique<FakeWindow>(FakeWindow{name}));
        return asWindow(windows_.back().get());
    }
    void destroyWindow(CEGUI::Window* window) override
    {
        log_.push_back("gui destroy " + windowName(window));
    }
    void setGuiSheet(CEGUI::Window* window) override
    {
        log_.push_back("gui sheet " + (window ? windowName(window) : std::string("none")));
    }

    float cursor_x = 0.0f;
    float cursor_y = 0.0f;

private:
    template<class... T>
    bool add(const std::string& what, T... values)
    {
        std::string text = what;
        ((text += " " + std::to_string(values)), ...);
        log_.push_back(text);
        return true;
    }

    CallLog& log_;
    std::vector<std::unique_ptr<FakeWindow>> windows_;
};

// A task that records what reaches it, named in each entry.
class RecordingTask : public MetaTask
{
public:
    RecordingTask(const std::string& name, CallLog& log) : MetaTask(name), log_(log) {}

    void onFocusGained() override { log_.push_back(name_ + " gained"); }
    void onFocusLost() override { log_.push_back(name_ + " lost"); }
    void render() override { log_.push_back(name_ + " render"); }
    void keyDown(SDL_keysym key) override { log_.push_back(name_ + " key down " + std::to_string(key.sym)); }
    void keyUp(SDL_keysym key) override { log_.push_back(name_ + " key up " + std::to_string(key.sym)); }
    void mouseMotion(const SDL_MouseMotionEvent& motion) override
    {
        log_.push_back(name_ + " motion " + std::to_string(motion.xrel) + " " + std::to_string(motion.yrel));
    }
    void mouseButtonDown(const SDL_MouseButtonEvent& button) override
    {
        log_.push_back(name_ + " button down " + std::to_string(button.button));
    }
    void mouseButtonUp(const SDL_MouseButtonEvent& button) override
    {
        log_.push_back(name_ + " button up " + std::to_string(button.button));
    }
    void resize(unsigned width, unsigned height) override
    {
        log_.push_back(name_ + " resize " + std::to_string(width) + " " + std::to_string(height));
    }

    RegisteredFpGroup& group() { return fp_group_; }

private:
    CallLog& log_;
};

// Installs the recording GUI for one test and takes it away again, with the
// focus, so that the next test starts from an application without either.
class WithRecordingGui
{
public:
    WithRecordingGui() : gui(calls) { SdlApp::instance().setGui(&gui); }
    ~WithRecordingGui()
    {
        SdlApp::instance().setCurrentTask(nullptr);
        SdlApp::instance().setGui(nullptr);
    }
    WithRecordingGui(const WithRecordingGui&) = delete;
    WithRecordingGui& operator=(const WithRecordingGui&) = delete;

    CallLog calls;
    RecordingGui gui;
};
