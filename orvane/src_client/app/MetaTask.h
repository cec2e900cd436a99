#pragma once

#include <string>

#include "RegisteredFpGroup.h"

struct SDL_keysym;
struct SDL_MouseMotionEvent;
struct SDL_MouseButtonEvent;

namespace CEGUI
{
class Window;
}

// One top-level state of the client (main menu, game, integrated server).
// Exactly one task has the focus: the SDL application sends it the render
// call and every key, mouse and resize event. Each task has a GUI root
// window named name + "_root/" that becomes the GUI sheet while it has the
// focus. A task that overrides nothing shows its GUI and hands all input to
// it. Owned by whoever created it; the SDL application only points at the
// focused one.
class MetaTask
{
public:
    explicit MetaTask(const std::string& name);
    // A task should pass the focus on before it goes; one that still has it
    // leaves the application without a focused task rather than dangling.
    virtual ~MetaTask();

    MetaTask(const MetaTask&) = delete;
    MetaTask& operator=(const MetaTask&) = delete;

    virtual void onFocusGained();
    virtual void onFocusLost();
    virtual void render();
    virtual void keyDown(SDL_keysym key);
    virtual void keyUp(SDL_keysym key);
    virtual void mouseMotion(const SDL_MouseMotionEvent& motion);
    virtual void mouseButtonDown(const SDL_MouseButtonEvent& button);
    virtual void mouseButtonUp(const SDL_MouseButtonEvent& button);
    virtual void resize(unsigned width, unsigned height);

    // Takes the focus from the focused task, also when that is this one.
    void focus();

    const std::string& getName() const { return name_; }
    // Null while the application has no GUI.
    CEGUI::Window* getRootWindow() const { return root_window_; }

protected:
    const std::string name_;
    CEGUI::Window* root_window_ = nullptr;
    // Registrations of the task (scheduler tasks, console functions,
    // observers, input actions), ended with it.
    RegisteredFpGroup fp_group_;
};
