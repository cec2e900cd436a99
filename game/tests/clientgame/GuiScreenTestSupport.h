#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <CEGUI/CEGUI.h>
#include <SDL/SDL.h>

#include "NullGui.h"

// The client game task's root window as the GUI sheet, over the null
// renderer, for the screens that live below it.
class TaskRoot
{
public:
    explicit TaskRoot(const std::string& name = "TankApp_root/") : gui(nullGui())
    {
        root = gui.createRootWindow(name);
        gui.setGuiSheet(root);
    }
    ~TaskRoot()
    {
        gui.setGuiSheet(nullptr);
        gui.destroyWindow(root);
    }
    TaskRoot(const TaskRoot&) = delete;
    TaskRoot& operator=(const TaskRoot&) = delete;

    InSourceFolder in_source;
    Gui& gui;
    CEGUI::Window* root = nullptr;
};

inline SDL_keysym keyOf(SDLKey sym, Uint16 unicode = 0)
{
    SDL_keysym key{};
    key.sym = sym;
    key.unicode = unicode;
    return key;
}

// Points the GUI's layout folder at a folder holding one broken layout while
// it lives.
class BrokenLayout
{
public:
    BrokenLayout(const std::string& file, const std::string& text)
    {
        folder_ = std::filesystem::temp_directory_path() / ("ombrel-layouts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / file) << text;
        provider().setResourceGroupDirectory("layouts", folder_.string() + "/");
    }
    ~BrokenLayout()
    {
        provider().setResourceGroupDirectory("layouts", "data/gui/layouts/");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BrokenLayout(const BrokenLayout&) = delete;
    BrokenLayout& operator=(const BrokenLayout&) = delete;

private:
    static CEGUI::DefaultResourceProvider& provider()
    {
        return *static_cast<CEGUI::DefaultResourceProvider*>(
            CEGUI::System::getSingleton().getResourceProvider());
    }
    std::filesystem::path folder_;
};
