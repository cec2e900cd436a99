#pragma once

// The client's main menu over the GUI library's null renderer, with the
// program's settings and a user settings file of its own made from the
// shipped template, for the tests of the menu and its screens.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>

#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "NullGui.h"
#include "PhysicsTestParameters.h"
#include "menus/MainMenu.h"
#include "app/SdlApp.h"
#include "scene/UserData.h"

namespace menu_test
{

// The user data folder of the test program: the null GUI's own.
inline const std::string& userFolder()
{
    nullGui();
    return getUserDataDir();
}

// A fresh "config.xml" in the user data folder: the shipped template.
inline std::string freshUserSettings()
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    const std::filesystem::path file = joinPath(userFolder(), USER_CONFIG_FILE);
    std::filesystem::copy_file(std::filesystem::path(source ? source : ".") / CONFIG_PATH /
                                   USER_CONFIG_TEMPLATE_FILE,
                               file, std::filesystem::copy_options::overwrite_existing);
    return file.string();
}

// The texts of a combo box's entries, in list order.
inline std::vector<std::string> entries(const CEGUI::Combobox& box)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < box.getItemCount(); ++i)
        texts.push_back(box.getListboxItemFromIndex(i)->getText().c_str());
    return texts;
}

// The settings the client program loads, then the user's own (the template).
inline void loadClientSettings()
{
    GlobalParameters& p = GlobalParameters::instance();
    for (const char* file : {"config_client.xml", "config_common.xml", "config_server.xml"})
        p.loadParameters(file);
    p.loadParameters(freshUserSettings(), "config");
}

class MenuTest : public ::testing::Test
{
protected:
    MenuTest()
    {
        nullGui();
        setPhysicsTestParameters();
        loadClientSettings();
        GlobalParameters& p = GlobalParameters::instance();
        p.set<bool>("client.shadows.enabled", false);
        p.set<std::string>("client.music.menu", "menu.ogg");
        p.set<bool>("client.music.enabled", true);
        p.set<std::string>("client.app.player_name", "Tester");
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<unsigned>("client.network.sleep_timer", 0);
        p.set<bool>("client.log.print_network_summary", false);
        menu = std::make_unique<MainMenu>();
        menu->focus();
    }
    ~MenuTest() override
    {
        SdlApp::instance().setCurrentTask(nullptr);
        menu.reset();
    }

    CEGUI::Window* child(const std::string& path) const { return menu->getRootWindow()->getChild(path); }
    bool shown(const std::string& path) const { return child(path)->isVisible(); }

    InSourceFolder in_source;
    std::unique_ptr<MainMenu> menu;
};

} // namespace menu_test
