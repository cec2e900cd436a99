/*
 * Gives a client state its default behaviour: input and size changes go to the GUI, and rendering
 * clears the frame, draws the GUI and swaps the buffers. The input and resize handlers look the
 * GUI up at each call and do nothing without one. focus hands over in a fixed order: onFocusLost
 * on the old task, the current task pointer, the GUI sheet, the size, then onFocusGained.
 */
#include "app/MetaTask.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include "Log.h"
#include "gui/GuiHooks.h"
#include "app/SdlApp.h"

MetaTask::MetaTask(const std::string& name) : name_(name)
{
    s_log << Log::debugClass('i') << "MetaTask \"" << name_ << "\" constructor\n";
    if (GuiHooks* gui = SdlApp::instance().getGui())
        root_window_ = gui->createRootWindow(name_ + "_root/");
}

MetaTask::~MetaTask()
{
    s_log << Log::debugClass('d') << "MetaTask \"" << name_ << "\" destructor\n";
    // Uses find with null checks rather than instance, so that a task can also be destroyed when
    // there is no application.
    SdlApp* app = SdlApp::find();
    if (app && app->getCurrentTask() == this)
    {
        s_log << Log::warning << "MetaTask \"" << name_ << "\" destroyed while it has the focus.\n";
        // onFocusLost is not called: the derived part is already destroyed here, so a virtual call
        // would not reach its override.
        app->setCurrentTask(nullptr);
    }
    if (root_window_ && app && app->getGui())
        app->getGui()->destroyWindow(root_window_);
    root_window_ = nullptr;
    fp_group_.deregisterAll();
}

void MetaTask::onFocusGained() {}

void MetaTask::onFocusLost() {}

void MetaTask::render()
{
    // SDL dereferences its video device unchecked: without a window there is
    // nothing to clear or swap.
    const bool window = SDL_GetVideoSurface() != nullptr;
    if (window)
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (GuiHooks* gui = SdlApp::instance().getGui())
        gui->render();
    if (window)
        SDL_GL_SwapBuffers();
}

void MetaTask::keyDown(SDL_keysym key)
{
    if (GuiHooks* gui = SdlApp::instance().getGui())
        gui->injectKeyDown(key);
}

void MetaTask::keyUp(SDL_keysym key)
{
    if (GuiHooks* gui = SdlApp::instance().getGui())
        gui->injectKeyUp(key);
}

void MetaTask::mouseMotion(const SDL_MouseMotionEvent& motion)
{
    if (GuiHooks* gui = SdlApp::instance().getGui())
        gui->injectMouseMotion(motion);
}

void MetaTask::mouseButtonDown(const SDL_MouseButtonEvent& button)
{
    if (GuiHooks* gui = SdlApp::instance().getGui())
        gui->injectMouseButtonDown(button);
}

void MetaTask::mouseButtonUp(const SDL_MouseButtonEvent& button)
{
    if (GuiHooks* gui = SdlApp::instance().getGui())
        gui->injectMouseButtonUp(button);
}

void MetaTask::resize(unsigned width, unsigned height)
{
    if (GuiHooks* gui = SdlApp::instance().getGui())
        gui->setWindowSize(static_cast<int>(width), static_cast<int>(height));
}

void MetaTask::focus()
{
    SdlApp& app = SdlApp::instance();
    MetaTask* old = app.getCurrentTask();
    if (old)
    {
        s_log << Log::debugClass('M') << "Switching MetaTask: " << old->name_ << " -> " << name_ << "\n";
        old->onFocusLost();
    }
    else
    {
        s_log << Log::debugClass('M') << "Focusing initial task: " << name_ << "\n";
    }
    app.setCurrentTask(this);
    if (GuiHooks* gui = app.getGui())
        gui->setGuiSheet(root_window_);
    // Resize events go only to the focused task, so this one may have missed some; it gets the
    // current size before onFocusGained runs.
    resize(app.getWidth(), app.getHeight());
    onFocusGained();
}
