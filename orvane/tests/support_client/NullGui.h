#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include "GlobalParameters.h"
#include "gui/Gui.h"
#include "app/SdlApp.h"

// The client's GUI over the GUI library's null renderer: real windows, layouts,
// skin and events without GL. Made once per test program (the library has one
// system per process) from the data tree of the source folder, which must hold
// the generated GUI files (target generated_data). The working directory is the
// source folder while the GUI loads files.
inline Gui& nullGui()
{
    // The GUI logs into the user data folder, which the menus' settings file
    // shares: a folder of the test program's own, never the real one.
    static const struct UserHome
    {
        UserHome()
        {
            folder =
                std::filesystem::temp_directory_path() / ("ombrel-gui-home-" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder);
            setenv("XDG_DATA_HOME", folder.c_str(), 1);
        }
        ~UserHome()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        std::filesystem::path folder;
    } user_home;
    static Gui& gui = []() -> Gui& {
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(source ? source : ".");
        GlobalParameters& p = GlobalParameters::instance();
        p.set<std::string>("client.gui.imageset", "WindowsLook.imageset");
        p.set<std::string>("client.gui.schema", "WindowsLook.scheme");
        p.set<std::string>("client.gui.font", "DejaVuSans-10.font");
        Gui& g = Gui::instance();
        g.initWithRenderer(
            CEGUI::NullRenderer::create(),
            [](CEGUI::Renderer& r) { CEGUI::NullRenderer::destroy(static_cast<CEGUI::NullRenderer&>(r)); },
            1024, 768);
        g.setWindowSize(1024, 768);
        SdlApp::instance().setGui(&g);
        std::filesystem::current_path(previous);
        return g;
    }();
    return gui;
}

// Runs a piece of a test in the source folder, where the layouts are.
class InSourceFolder
{
public:
    InSourceFolder() : previous_(std::filesystem::current_path())
    {
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        std::filesystem::current_path(source ? source : ".");
    }
    ~InSourceFolder() { std::filesystem::current_path(previous_); }
    InSourceFolder(const InSourceFolder&) = delete;
    InSourceFolder& operator=(const InSourceFolder&) = delete;

private:
    std::filesystem::path previous_;
};
