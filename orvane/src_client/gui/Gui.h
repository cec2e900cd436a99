#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <loki/Singleton.h>

#include "gui/GuiHooks.h"

namespace CEGUI
{
class EventArgs;
class FontManager;
class Renderer;
class System;
class Window;
} // namespace CEGUI

// The client's single owner of the GUI library: renderer and system, the
// resource folders, the skin, font and cursor, the 4:3 placement of the GUI
// sheet, SDL input turned into GUI input, and the tracking of the in-game
// windows that take the mouse from the game (at most one of them is open).
// Process-wide (longevity 1: destroyed first at exit); the SDL application
// initialises it through GuiHooks. Main thread only.
class Gui : public GuiHooks
{
public:
    // Where the GUI sheet sits in a window, relative to the window.
    struct SheetPlacement
    {
        float x = 0.0f;
        float width = 1.0f;
        // Fonts are told the 4:3 area only when it is narrower than the window.
        bool tell_fonts = false;
        float sheet_width = 0.0f;
    };

    Gui();
    ~Gui() override;

    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    static Gui& instance();

    // Creates the OpenGL renderer (needs a current GL context) and the rest.
    // Throws CEGUI::Exception for missing or malformed GUI files and
    // ParamNotFoundException for a missing setting.
    void init(int width, int height) override;
    // init with a renderer made by the caller, which destroy ends; the null
    // renderer lets the GUI run without GL.
    void initWithRenderer(CEGUI::Renderer& renderer, std::function<void(CEGUI::Renderer&)> destroy, int width,
                          int height);
    bool isInitialised() const { return system_ != nullptr; }
    // Ends the GUI system and the renderer while the library's modules are
    // still loaded; the exit path calls it (at process exit they may be gone).
    void shutdown();

    void setWindowSize(int width, int height) override;
    void timePulse(float seconds) override;
    void render() override;
    void setMouseCursorVisible(bool visible) override;
    void getMouseCursorPosition(float& x, float& y) const override;

    bool injectKeyDown(const SDL_keysym& key) override;
    bool injectKeyUp(const SDL_keysym& key) override;
    bool injectMouseMotion(const SDL_MouseMotionEvent& motion) override;
    bool injectMouseButtonDown(const SDL_MouseButtonEvent& button) override;
    bool injectMouseButtonUp(const SDL_MouseButtonEvent& button) override;

    // The window is named without the trailing "/" of the task's root name:
    // the GUI library separates child paths with "/".
    CEGUI::Window* createRootWindow(const std::string& name) override;
    void destroyWindow(CEGUI::Window* window) override;
    void setGuiSheet(CEGUI::Window* window) override;

    // Follows the window's shown, hidden and destruction events.
    void trackWindow(CEGUI::Window* window);
    // Null when no tracked window is open.
    CEGUI::Window* getOpenWindow() const { return open_windows_.empty() ? nullptr : open_windows_.front(); }
    // Follows a page the player reads and closes (the match summary): while
    // it is shown the mouse stays free for its buttons, even when a tracked
    // window opens in front of it and closes again, and the page gets the
    // keys back then. It takes no part in the tracked windows' one-open
    // rule. When the last such page of the focused task's GUI goes and no
    // tracked window is open, the game takes the mouse back.
    void holdPointerWhileShown(CEGUI::Window* window);

    // SDL 1.2 key code <-> the GUI library's scan code; 0 for a key without
    // an entry. Each is the exact inverse of the other.
    static unsigned sdlKeyToGuiKey(unsigned sdl_key);
    static unsigned guiKeyToSdlKey(unsigned gui_key);
    // Every pair of the table, in table order.
    static const std::vector<std::pair<unsigned, unsigned>>& keyTable();

    static SheetPlacement computeSheetPlacement(float width, float height);

    // The name path of the in-game console window: the mouse may stay free
    // while it is open, and closing it never captures the mouse.
    static const char* const CONSOLE_WINDOW_PATH;

private:
    bool onGuiSheetChanged(const CEGUI::EventArgs& args);
    bool onWindowActivated(const CEGUI::EventArgs& args);
    bool onWindowDeactivated(const CEGUI::EventArgs& args);
    bool onWindowDestructed(const CEGUI::EventArgs& args);
    bool onPointerWindowShown(const CEGUI::EventArgs& args);
    bool onPointerWindowHidden(const CEGUI::EventArgs& args);
    bool onPointerWindowDestructed(const CEGUI::EventArgs& args);
    // The first shown page that holds the pointer; null when none is shown.
    CEGUI::Window* shownPointerWindow() const;
    bool belongsToSheet(CEGUI::Window* window) const;
    void placeSheet(CEGUI::Window* sheet) const;
    void loadSkin();

    CEGUI::Renderer* renderer_ = nullptr;
    std::function<void(CEGUI::Renderer&)> destroy_renderer_;
    CEGUI::System* system_ = nullptr;
    CEGUI::FontManager* font_manager_ = nullptr;
    float width_ = 0.0f;
    float height_ = 0.0f;
    float sheet_width_ = 0.0f;
    std::vector<CEGUI::Window*> open_windows_;
    std::vector<CEGUI::Window*> pointer_windows_;
    CEGUI::Window* hiding_window_ = nullptr;
};

unsigned GetLongevity(Gui*);

using GuiSingleton = Loki::SingletonHolder<Gui, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
