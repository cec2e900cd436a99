#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "ClientProgramTestSupport.h"
#include "GlobalParameters.h"
#include "LocalParameters.h"
#include "ImageCompare.h"
#include "Scheduler.h"
#include "UnusedPort.h"
#include "menus/GUIHostMenu.h"
#include "menus/GUIOptions.h"
#include "menus/GUIServerBrowser.h"
#include "menus/MainMenu.h"
#include "app/SdlApp.h"
#include "input/InputHandler.h"

namespace
{

using namespace client_program_test;

void click(CEGUI::Window* button)
{
    CEGUI::WindowEventArgs args(button);
    button->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
}

// A click in the middle of the area.
void pushClick(const CEGUI::Rectf& on)
{
    client_program_test::pushClick((on.left() + on.right()) * 0.5f, (on.top() + on.bottom()) * 0.5f);
}

CEGUI::Rectf areaOf(const CEGUI::Window& window) { return window.getUnclippedOuterRect().get(); }

// Where a list draws its rows: below its header, left of its scroll bar.
CEGUI::Rectf rowsOf(const CEGUI::MultiColumnList& list)
{
    CEGUI::Rectf rows = areaOf(list);
    rows.top(areaOf(*list.getListHeader()).bottom());
    rows.right(areaOf(*list.getVertScrollbar()).left());
    return rows;
}

// The share of the pixels inside the area (window coordinates, top left
// origin) that are dark: text drawn in a readable colour on a light list.
double darkShare(const osg::Image& frame, const CEGUI::Rectf& area)
{
    unsigned dark = 0;
    unsigned all = 0;
    for (int y = int(area.top()) + 2; y < int(area.bottom()) - 2; ++y)
        for (int x = int(area.left()) + 2; x < int(area.right()) - 2; ++x)
        {
            if (x < 0 || y < 0 || x >= frame.s() || y >= frame.t())
                continue;
            const osg::Vec4 c = frame.getColor(x, frame.t() - 1 - y);
            ++all;
            if (c.r() + c.g() + c.b() < 1.2f)
                ++dark;
        }
    return all ? double(dark) / all : 0.0;
}

std::string compareFrame(const osg::Image& frame, const std::string& name)
{
    osgDB::writeImageFile(frame, (std::filesystem::current_path() / (name + "_screenshot.png")).string());
    return compareWithReference(frame, std::string(OMBREL_REFERENCE_DIR) + "/" + name + ".png", 40, 0.01,
                                3.0);
}

// The texts of a list's column, row by row.
std::vector<std::string> column(const CEGUI::MultiColumnList& list, unsigned c)
{
    std::vector<std::string> texts;
    for (unsigned r = 0; r < list.getRowCount(); ++r)
    {
        const CEGUI::ListboxItem* item = list.getItemAtGridReference(CEGUI::MCLGridRef(r, c));
        texts.push_back(item ? item->getText().c_str() : "");
    }
    return texts;
}

// Where the slider's thumb stands, from 0 (left end) to 1 (right end).
float thumbShare(const CEGUI::Slider& slider)
{
    const CEGUI::Rectf track = areaOf(slider);
    const CEGUI::Rectf thumb = areaOf(*slider.getThumb());
    const float travel = track.getWidth() - thumb.getWidth();
    return travel > 0.0f ? (thumb.left() - track.left()) / travel : -1.0f;
}

const char* const NEW_ACTIONS[] = {"Upgrade Weapons", "Upgrade Armor",  "Upgrade Speed",
                                   "Team Message 1",  "Team Message 2", "Toggle camera control mode"};

// The whole client program at the window size and with the settings it
// ships with, as a new player meets its menus: the options screen's key
// list (top and end, where the upgrade, team-message and camera actions
// are), the key capture prompt and the graphics page; the host screen with
// its level list open and with its longest mode name chosen; the server browser's LAN tab with the dedicated
// server found on loopback. Each is compared with a reference picture, and
// the lists are checked for dark (readable) text on their light ground.
TEST(MenuScreensTest, TheMenuScreensAsANewPlayerSeesThem)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = userHomeFromTemplate(
        "ombrel-menus-home", std::string(NO_INTRO) + "<section name=\"client.server_list\"><variable "
                                                     "name=\"lan_broadcast_address\" value=\"127.0.0.1\" "
                                                     "type=\"string\" /></section>\n");
    ASSERT_FALSE(home.empty());
    const std::filesystem::path server_folder = freshFolder("ombreld-lan");
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    // A team deathmatch, the longest mode's name, under the shipped server
    // name.
    const pid_t server = startServer(OMBRELD_BINARY, port, server_folder,
                                     {"--server.settings.map_names=[[training_ground;TeamDeathmatch]]"});
    ASSERT_GT(server, 0);

    struct Frame
    {
        std::string name;
        osg::ref_ptr<osg::Image> image;
        std::vector<CEGUI::Rectf> lists;
    };
    std::vector<Frame> frames;
    std::vector<std::string> actions, keys;
    std::string capture_title, capture_prompt;
    float volume_thumb = -1.0f, density_thumb = -1.0f;
    std::vector<std::string> graphics_texts;
    std::vector<std::string> lan_row;
    std::vector<std::string> registered;
    // What a player would see cut short, or scrolled.
    std::vector<std::string> cut;

    int stage = 0;
    auto since = std::chrono::steady_clock::now();
    auto seconds = [&since] {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
    };
    auto next = [&](int to) {
        stage = to;
        since = std::chrono::steady_clock::now();
    };
    auto grab = [&](MainMenu& menu, const std::string& name, std::vector<CEGUI::Rectf> lists) {
        frames.push_back({name, grabGameFrame(menu), std::move(lists)});
    };
    const int status = runClientWatching({0.5f, 0.1f, std::chrono::seconds(120)}, [&] {
        if (stage == 9)
        {
            // Playing on the server: every action of the game is registered.
            const ProgramView view = viewProgram();
            if (view.local && view.local->hasOwnedObject())
            {
                registered = input_handler::InputHandler::instance().getRegisteredActions();
                next(10);
                return false;
            }
            if (seconds() > 60.0f)
            {
                ADD_FAILURE() << "the game on the LAN server did not start";
                return false;
            }
            return true;
        }
        auto* menu = dynamic_cast<MainMenu*>(SdlApp::instance().getCurrentTask());
        if (!menu)
        {
            ADD_FAILURE() << "stopped at stage " << stage;
            return false;
        }
        CEGUI::Window* root = menu->getRootWindow();
        GUIOptions& options = *menu->getOptions();
        auto* key_list = options.getKeyList();
        if (stage == 0)
        {
            click(root->getChild("main_menu/options_btn"));
            click(options.getWidget("tab5_btn"));
            next(1);
        }
        else if (stage == 1 && seconds() > 0.5f)
        {
            grab(*menu, "options_keys", {rowsOf(*key_list)});
            actions = column(*key_list, 0);
            keys = column(*key_list, 1);
            key_list->ensureItemIsVisible(
                key_list->getItemAtGridReference(CEGUI::MCLGridRef(key_list->getRowCount() - 1, 0)));
            next(2);
        }
        else if (stage == 2 && seconds() > 0.3f)
        {
            grab(*menu, "options_keys_end", {rowsOf(*key_list)});
            for (unsigned r = 0; r < key_list->getRowCount(); ++r)
                if (actions[r] == "Upgrade Weapons")
                    key_list->setItemSelectState(CEGUI::MCLGridRef(r, 0), true);
            options.beginCapturing();
            next(3);
        }
        else if (stage == 3 && seconds() > 0.3f)
        {
            grab(*menu, "options_capture", {});
            capture_title = options.getWidget("capturing_window")->getText().c_str();
            capture_prompt = options.getWidget("capturing_window/prompt")->getText().c_str();
            options.captureKey(CEGUI::Key::Escape);
            click(options.getWidget("tab4_btn"));
            next(4);
        }
        else if (stage == 4 && seconds() > 0.3f)
        {
            grab(*menu, "options_graphics", {});
            for (const char* box : {"anisotropic_filtering_combobox", "terrain_view_combobox"})
                graphics_texts.push_back(
                    options.getWidget(std::string("tab4_content/") + box)->getText().c_str());
            density_thumb = thumbShare(
                *static_cast<CEGUI::Slider*>(options.getWidget("tab4_content/grass_density_slider")));
            click(options.getWidget("tab3_btn"));
            next(41);
        }
        else if (stage == 41 && seconds() > 0.3f)
        {
            volume_thumb =
                thumbShare(*static_cast<CEGUI::Slider*>(options.getWidget("tab3_content/volume_slider")));
            click(options.getWidget("cancel_btn"));
            click(root->getChild("main_menu/host_btn"));
            next(5);
        }
        else if (stage == 5 && seconds() > 0.3f)
        {
            pushClick(areaOf(*menu->getHostMenu()->getMapCombobox()->getEditbox()));
            next(6);
        }
        else if (stage == 6 && seconds() > 0.5f)
        {
            CEGUI::Combobox* box = menu->getHostMenu()->getMapCombobox();
            if (!box->isDropDownListVisible())
            {
                if (seconds() > 5.0f)
                {
                    ADD_FAILURE() << "the level list did not open";
                    return false;
                }
            }
            else
            {
                grab(*menu, "host_level_list", {box->getDropList()->getUnclippedInnerRect().get()});
                box->hideDropList();
                // The level with two modes, the longer of them chosen.
                box->setText("crater");
                CEGUI::WindowEventArgs level(box);
                box->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, level);
                CEGUI::Combobox* modes = menu->getHostMenu()->getGameTypeCombobox();
                modes->setText("Team Deathmatch");
                CEGUI::WindowEventArgs mode(modes);
                modes->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, mode);
                next(61);
            }
        }
        else if (stage == 61 && seconds() > 0.3f)
        {
            grab(*menu, "host_team_deathmatch", {});
            // Every box's open list shows all its entries whole.
            GUIHostMenu& host = *menu->getHostMenu();
            for (CEGUI::Combobox* box :
                 {host.getMapCombobox(), host.getGameTypeCombobox(), host.getMaxPlayersCombobox(),
                  host.getBotLimitCombobox(), host.getTimeLimitCombobox()})
            {
                box->showDropList();
                const CEGUI::ComboDropList& list = *box->getDropList();
                if (list.getTotalItemsHeight() > list.getListRenderArea().getHeight())
                    cut.push_back(std::string("the open list of ") + box->getName().c_str() +
                                  " cuts its entries");
                box->hideDropList();
            }
            click(root->getChild("hostmenu/cancel_btn"));
            // The LAN scan asks the port a hosted game would listen on.
            GlobalParameters::instance().set<unsigned>("server.settings.listen_port", port);
            click(root->getChild("main_menu/join_btn"));
            menu->getServerBrowser()->showLanTab();
            next(7);
        }
        else if (stage == 7)
        {
            CEGUI::MultiColumnList* list = menu->getServerBrowser()->getLanList();
            if (list->getRowCount() > 0)
            {
                list->setItemSelectState(CEGUI::MCLGridRef(0, 0), true);
                next(8);
            }
            else if (seconds() > 30.0f)
            {
                ADD_FAILURE() << "the LAN scan found no server";
                return false;
            }
        }
        else if (stage == 8 && seconds() > 0.5f)
        {
            CEGUI::MultiColumnList* list = menu->getServerBrowser()->getLanList();
            grab(*menu, "server_browser", {rowsOf(*list)});
            // The columns fit without a scroll bar.
            if (list->getHorzScrollbar()->isEffectiveVisible())
                cut.push_back("the server list scrolls sideways");
            for (unsigned c = 0; c < list->getColumnCount(); ++c)
            {
                const CEGUI::ListboxItem* item = list->getItemAtGridReference(CEGUI::MCLGridRef(0, c));
                lan_row.push_back(item->getText().c_str());
                // The server's, the level's and the mode's names and the
                // headers are read whole.
                const float width = list->getColumnHeaderWidth(c).d_offset;
                if (width < item->getPixelSize().d_width)
                    cut.push_back("column " + std::to_string(c) + " cuts " + item->getText().c_str());
                const CEGUI::ListHeaderSegment& header = list->getHeaderSegmentForColumn(c);
                if (width < header.getFont()->getTextExtent(header.getText()) + 20.0f)
                    cut.push_back(std::string("the header cuts ") + header.getText().c_str());
            }
            // Double-clicking the row joins it.
            CEGUI::MouseEventArgs twice(list);
            twice.button = CEGUI::LeftButton;
            list->fireEvent(CEGUI::Window::EventMouseDoubleClick, twice);
            next(9);
        }
        return true;
    });
    stopServer(server);
    // The quit ended what the server browser's lists and the menu's music
    // had running; nothing is left for the scheduler to end at exit.
    // (Ended entries stay listed as defunct until the next update drops them.)
    std::istringstream tasks(Scheduler::instance().listTasks({}));
    for (std::string line; std::getline(tasks, line);)
    {
        if (line.rfind("<defunct>", 0) != 0)
        {
            EXPECT_TRUE(line.find("ServerList::") == std::string::npos &&
                        line.find("OggStream::") == std::string::npos)
                << "still registered: " << line;
        }
    }

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    ASSERT_EQ(stage, 10) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);

    // Every action the client registers has a key in the user settings
    // template: in the key page's map, or in the fixed one (the mouse's view,
    // the console, the screenshot).
    LocalParameters bindings;
    const std::string template_file =
        std::string(std::getenv("OMBREL_SOURCE_DIR")) + "/data/config/user_config_template.xml";
    bindings.loadParameters(template_file, "default_keymap");
    bindings.loadParameters(template_file, "configurable_keymap");
    ASSERT_GT(registered.size(), 20u);
    const auto& keymap = bindings.getCache<std::vector<std::string>>();
    for (const std::string& action : registered)
    {
        const auto key = keymap.find("key." + action);
        EXPECT_TRUE(key != keymap.end() && !key->second.empty())
            << action << " has no key in " << template_file;
    }

    // Every action of the game is on the key page, each with a key of its own.
    for (const char* action : NEW_ACTIONS)
        EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end()) << action;
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a key bound twice";
    EXPECT_EQ(capture_title, "Change key");
    EXPECT_FALSE(capture_prompt.empty());
    // The shipped settings show in every box; the sliders' thumbs stand at
    // the saved values (volume and object density 1: the right end).
    EXPECT_EQ(graphics_texts, (std::vector<std::string>{"Off", "Very high"}));
    EXPECT_NEAR(volume_thumb, 1.0f, 0.02f);
    EXPECT_NEAR(density_thumb, 1.0f, 0.02f);
    ASSERT_EQ(lan_row.size(), 4u);
    for (const std::string& text : cut)
        ADD_FAILURE() << text;
    EXPECT_EQ(lan_row[0], "Ombrel server");
    EXPECT_EQ(lan_row[1], "training_ground");
    EXPECT_EQ(lan_row[2], "Team Deathmatch");

    for (const Frame& frame : frames)
    {
        ASSERT_TRUE(frame.image.valid()) << frame.name;
        EXPECT_EQ(frame.image->s(), 1024) << frame.name;
        EXPECT_EQ(frame.image->t(), 768) << frame.name;
        for (const CEGUI::Rectf& list : frame.lists)
            EXPECT_GT(darkShare(*frame.image, list), 0.01) << frame.name << ": no readable text in the list";
        EXPECT_EQ(compareFrame(*frame.image, frame.name), "") << frame.name;
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(server_folder, ignored);
}

} // namespace
