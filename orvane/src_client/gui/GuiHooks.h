#pragma once

#include <string>

struct SDL_keysym;
struct SDL_MouseMotionEvent;
struct SDL_MouseButtonEvent;

namespace CEGUI
{
class Window;
}

// What the SDL application and the tasks need of the GUI: the owner of the
// GUI library implements it and hands it to SdlApp::setGui before the window
// opens. Without it the shell runs with no GUI at all (tests, early start-up):
// input then reaches nothing and tasks have no root window.
class GuiHooks
{
public:
    virtual ~GuiHooks() = default;

    virtual void init(int width, int height) = 0;
    virtual void setWindowSize(int width, int height) = 0;
    virtual void timePulse(float seconds) = 0;
    virtual void render() = 0;

    virtual void setMouseCursorVisible(bool visible) = 0;
    // In window pixels.
    virtual void getMouseCursorPosition(float& x, float& y) const = 0;

    // Each answers whether the GUI consumed the input.
    virtual bool injectKeyDown(const SDL_keysym& key) = 0;
    virtual bool injectKeyUp(const SDL_keysym& key) = 0;
    virtual bool injectMouseMotion(const SDL_MouseMotionEvent& motion) = 0;
    virtual bool injectMouseButtonDown(const SDL_MouseButtonEvent& button) = 0;
    virtual bool injectMouseButtonUp(const SDL_MouseButtonEvent& button) = 0;

    // A "DefaultWindow" of that name, attached to nothing; the caller owns it
    // and ends it with destroyWindow, which takes every window below it along
    // at once.
    virtual CEGUI::Window* createRootWindow(const std::string& name) = 0;
    virtual void destroyWindow(CEGUI::Window* window) = 0;
    virtual void setGuiSheet(CEGUI::Window* window) = 0;
};
