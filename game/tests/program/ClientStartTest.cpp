#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <csignal>
#include <functional>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <SDL/SDL.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include "UnusedPort.h"
#include "ClientProgramTestSupport.h"
#include "ClientRunCleanup.h"
#include "Console.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "GlobalParameters.h"
#include "ImageCompare.h"
#include "ManualClock.h"
#include "app/ClientMain.h"
#include "app/IntroTask.h"
#include "gui/Gui.h"
#include "app/GUIProfiler.h"
#include "hud/GameHud.h"
#include "hud/HudNotificationArea.h"
#include "menus/MainMenu.h"
#include "app/MetaTask.h"
#include "app/TankApp.h"
#include "input/InputHandler.h"
#include "Vector2d.h"
#include "app/SdlApp.h"

namespace
{

using client_program_test::freshFolder;
using client_program_test::NO_INTRO;
using client_program_test::readFile;
using client_program_test::runClient;
using client_program_test::runClientWatching;
using client_program_test::useDisplay;

// The picture the GUI draws now, without swapping the buffers.
osg::ref_ptr<osg::Image> grabFrame()
{
    SdlApp& app = SdlApp::instance();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Gui::instance().render();
    glFinish();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->readPixels(0, 0, static_cast<int>(app.getWidth()), static_cast<int>(app.getHeight()), GL_RGB,
                      GL_UNSIGNED_BYTE);
    return image;
}

// Mean absolute difference per channel (0..255) of two pictures scaled to
// the same small size.
double meanDifference(osg::Image& a, osg::Image& b)
{
    constexpr int W = 128;
    constexpr int H = 96;
    a.scaleImage(W, H, 1);
    b.scaleImage(W, H, 1);
    double sum = 0.0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(static_cast<int>(a.data(x, y)[c]) - static_cast<int>(b.data(x, y)[c]));
    return sum / (W * H * 3);
}

// A user folder under XDG_DATA_HOME whose "config.xml" holds the given
// section of the super section "config" (the player's settings win over the
// defaults).
std::filesystem::path userHome(const std::string& section)
{
    const std::filesystem::path home = freshFolder("ombrel-home");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home / "Brisvane/Tovix");
    std::ofstream(home / "Brisvane/Tovix/config.xml")
        << "<?xml version=\"1.0\" ?>\n<parameters>\n  <super_section name=\"config\">\n"
        << section << "  </super_section>\n</parameters>\n";
    return home;
}

// A key map file with the bindings (action, key) in the super section.
std::string writeKeymap(const std::filesystem::path& file, const std::string& super_section,
                        const std::vector<std::pair<std::string, std::string>>& bindings)
{
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" ?>\n<parameters>\n  <super_section name=\"" << super_section
        << "\">\n    <section name=\"key\">\n";
    for (const auto& [action, key] : bindings)
        out << "      <variable name=\"" << action << "\" value=\"[" << key
            << "]\" type=\"vector&lt;string&gt;\" />\n";
    out << "    </section>\n  </super_section>\n</parameters>\n";
    return file.string();
}

// The menu's game task, focused while it tries to connect to a port where
// nobody listens, which is all the input tests need of it; null without the
// menu.
TankApp* focusedConnectingGame()
{
    auto* menu = dynamic_cast<MainMenu*>(SdlApp::instance().getCurrentTask());
    if (!menu)
        return nullptr;
    menu->connectDirectly("127.0.0.1", 9);
    TankApp* game = menu->getClientTask();
    if (game)
        game->focus();
    return game;
}

// Started from the top of the tree, the client plays its intro, reaches the
// main menu, which a screenshot shows, and the console command "quit" ends it
// with status 0.
TEST(ClientStartTest, ReachesTheMainMenuAndQuitsWithStatusZero)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    // A log written through at once, so that the test reads it while the
    // program lives.
    const std::filesystem::path home =
        userHome("    <section name=\"client.log\">\n"
                 "      <variable name=\"always_flush\" value=\"1\" type=\"bool\" />\n"
                 "    </section>\n");
    const std::filesystem::path artifacts = std::filesystem::current_path();

    std::string focused;
    osg::ref_ptr<osg::Image> frame;
    CEGUI::Rectf menu_window;
    CEGUI::Vector2f cursor;
    RegisteredFpGroup handles;
    // The first scheduler update runs inside the main loop, after the menu
    // was focused; a second later the menu has drawn itself.
    Scheduler::instance().addEvent(
        [&](void*) {
            MetaTask* task = SdlApp::instance().getCurrentTask();
            focused = task ? task->getName() : std::string();
            if (auto* menu = dynamic_cast<MainMenu*>(task))
                menu_window = menu->getRootWindow()->getChild("main_menu")->getUnclippedOuterRect().get();
            cursor = CEGUI::System::getSingleton().getDefaultGUIContext().getMouseCursor().getPosition();
            frame = grabFrame();
            Console::instance().executeCommand("quit");
        },
        1.0f, nullptr, "ClientStartTest::check", handles);

    const int status = runClient();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(focused, "MainMenu");
    ASSERT_TRUE(frame.valid());
    osgDB::writeImageFile(*frame, (artifacts / "main_menu_screenshot.png").string());
    // The size of the reference image, kept small in the source tree.
    osg::ref_ptr<osg::Image> small = new osg::Image(*frame, osg::CopyOp::DEEP_COPY_ALL);
    small->scaleImage(128, 96, 1);
    osgDB::writeImageFile(*small, (artifacts / "main_menu_screenshot_small.png").string());
    osg::ref_ptr<osg::Image> reference =
        osgDB::readImageFile(std::string(OMBREL_REFERENCE_DIR) + "/main_menu_reference.png");
    ASSERT_TRUE(reference.valid());
    // Beside the menu's window the background shows sky, hill and title
    // only: nothing of the dark tank that the window hides (the pointer
    // aside). The small reference cannot show a speck of a few pixels.
    ASSERT_GT(menu_window.getWidth(), 0.0f);
    std::vector<std::pair<int, int>> specks;
    for (int y = 0; y < frame->t(); ++y)
        for (int x = 0; x < frame->s(); ++x)
        {
            const CEGUI::Vector2f at{float(x), float(y)};
            if (CEGUI::Rectf(menu_window.d_min - CEGUI::Vector2f(3, 3),
                             menu_window.d_max + CEGUI::Vector2f(3, 3))
                    .isPointInRect(at) ||
                CEGUI::Rectf(cursor - CEGUI::Vector2f(4, 4), cursor + CEGUI::Vector2f(40, 40))
                    .isPointInRect(at))
                continue;
            const unsigned char* c = frame->data(x, frame->t() - 1 - y);
            if (std::max({c[0], c[1], c[2]}) <= 45)
                specks.emplace_back(x, y);
        }
    EXPECT_TRUE(specks.empty()) << specks.size() << " dark pixels beside the menu, the first at ("
                                << specks.front().first << ", " << specks.front().second << ")";
    EXPECT_LT(meanDifference(*frame, *reference), 12.0)
        << "compare " << (artifacts / "main_menu_screenshot.png").string();
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    EXPECT_NE(log.find("Version k2.00"), std::string::npos);
    handles.deregisterAll();
}

// What the intro's window shows now, as a picture (rows from the bottom up).
osg::ref_ptr<osg::Image> grabIntroWindow()
{
    SDL_Surface* surface = SDL_GetVideoSurface();
    if (!surface || surface->format->BytesPerPixel != 4)
        return nullptr;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(surface->w, surface->h, 1, GL_RGB, GL_UNSIGNED_BYTE);
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x)
        {
            const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
            Uint32 pixel = 0;
            std::memcpy(&pixel, row + x * 4, 4);
            unsigned char* out = image->data(x, surface->h - 1 - y);
            SDL_GetRGB(pixel, surface->format, &out[0], &out[1], &out[2]);
        }
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    return image;
}

// The intro with the settings the program ships with (its configuration and
// the user settings' template): the first frame fills the window the game
// then opens in (1024x768), the movie's shape kept, nothing of it black.
TEST(ClientStartTest, TheIntrosFirstFrameFillsTheWindow)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(client_program_test::sourceDir());
    GlobalParameters& parameters = GlobalParameters::instance();
    parameters.loadParameters("config_client.xml");
    parameters.loadParameters("data/config/user_config_template.xml", "config");
    ASSERT_TRUE(*parameters.get<bool>("client.intro.enable"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    osg::ref_ptr<osg::Image> first;
    ManualClock clock(1000);
    {
        // The first pause comes after the first frame was drawn; a key then
        // ends the intro.
        IntroTask intro(clock, [&](unsigned ms) {
            if (!first)
            {
                first = grabIntroWindow();
                client_program_test::pushKey(SDLK_SPACE, true);
            }
            clock.advance(ms);
        });
        ASSERT_TRUE(intro.isPlaying());
        intro.run();
        EXPECT_TRUE(intro.wasStopped());
    }
    std::filesystem::current_path(here);
    ASSERT_TRUE(first.valid());
    ASSERT_EQ(first->s(), 1024);
    ASSERT_EQ(first->t(), 768);
    osgDB::writeImageFile(*first, (here / "intro_first_frame_screenshot.png").string());
    // The movie's sky reaches every edge of the window: no black bar.
    for (const auto& [x, y] : {std::pair{0, 767}, std::pair{1023, 767}, std::pair{512, 767},
                               std::pair{0, 500}, std::pair{1023, 500}})
    {
        const unsigned char* c = first->data(x, y);
        EXPECT_GT(c[0] + c[1] + c[2], 60) << "black at (" << x << ", " << 767 - y << ")";
    }
    EXPECT_EQ(compareWithReference(*first, std::string(OMBREL_REFERENCE_DIR) + "/intro_first_frame.png", 24,
                                   0.01, 2.0),
              "");
}

// Without its configuration the program stops at once with status 1 and says
// why on standard error and in its log.
TEST(ClientStartTest, AMissingConfigurationFileEndsWithStatusOneAndAClearMessage)
{
    const std::filesystem::path home = freshFolder("ombrel-home");
    const std::filesystem::path empty = freshFolder("ombrel-empty");
    const std::filesystem::path err = home / "terminal.txt";
    const std::string command = "cd '" + empty.string() + "' && XDG_DATA_HOME='" + home.string() +
                                "' ASAN_OPTIONS=detect_leaks=0 '" + OMBREL_BINARY + "' 2>'" + err.string() +
                                "' >/dev/null";
    const int result = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 1);
    const std::string terminal = readFile(err);
    EXPECT_NE(terminal.find("[Fatal Error]"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("config_client.xml"), std::string::npos) << terminal;
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    EXPECT_NE(log.find("main() ->"), std::string::npos) << log;
    EXPECT_NE(log.find("config_client.xml"), std::string::npos) << log;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(empty, ignored);
}

// The main menu's join path against a dedicated server on loopback: the
// client game task's peer reaches the server, which refuses it while it has
// no level to offer (its game modes are not built into it yet), and the menu
// shows the refusal with the server's address; meanwhile the task's console
// functions answer inside the running program.
TEST(ClientStartTest, JoinsADedicatedServerOnLoopbackThroughTheMenu)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = userHome(
        std::string(NO_INTRO) + "    <section name=\"client.log\">\n"
                                "      <variable name=\"always_flush\" value=\"1\" type=\"bool\" />\n"
                                "    </section>\n");
    const std::filesystem::path artifacts = std::filesystem::current_path();

    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0)
    {
        const std::string server_binary =
            std::string(OMBREL_BINARY).substr(0, std::string(OMBREL_BINARY).rfind("/game/")) +
            "/dedicated/ombreld";
        const std::string port_argument = "--server.settings.listen_port=" + std::to_string(port);
        std::freopen("/dev/null", "r", stdin);
        std::freopen((artifacts / "ombreld_output.txt").c_str(), "w", stdout);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl(server_binary.c_str(), "ombreld", port_argument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    struct Seen
    {
        std::vector<std::string> replies;
        bool task_created = false;
        bool profiler_shown = false;
        bool continue_offered = false;
        bool menu_kept_focus = false;
        std::string notification;
    } seen;
    bool joined = false;
    // The server needs a moment to listen; the menu is up after the first
    // pass. However it goes, the program ends within the deadline.
    const int status = runClientWatching({2.0f, 0.1f, std::chrono::seconds(60)}, [&] {
        auto* menu = dynamic_cast<MainMenu*>(SdlApp::instance().getCurrentTask());
        if (joined)
        {
            if (!menu || !menu->getNotificationWindow()->isVisible())
                return true;
            seen.notification = menu->getNotificationText();
            return false;
        }
        joined = true;
        if (!menu)
        {
            ADD_FAILURE() << "no main menu";
            return false;
        }
        menu->connectDirectly("127.0.0.1", port);
        TankApp* game = menu->getClientTask();
        seen.task_created = game != nullptr;
        if (!game)
            return false;
        Console& console = Console::instance();
        for (const char* command :
             {"rcon", "toggleProfiler extra", "toggleProfiler", "startCapturing one two",
              "startCapturing first", "startCapturing second"})
            seen.replies.push_back(console.executeCommand(command));
        seen.profiler_shown = game->getProfiler()->isVisible();
        // Still connecting: the menu offers Continue, but Escape stays in it.
        menu->showStartWindow();
        CEGUI::Window* root = menu->getRootWindow();
        seen.continue_offered = root->getChild("main_menu/continue_btn")->isVisible() &&
                                !root->getChild("main_menu/host_btn")->isVisible();
        SDL_keysym escape{};
        escape.sym = SDLK_ESCAPE;
        menu->keyDown(escape);
        seen.menu_kept_focus = SdlApp::instance().getCurrentTask() == menu;
        game->takeScreenshot();
        seen.replies.push_back(game->getCaptureName());
        console.executeCommand("sset rcon_password hunter2");
        return true;
    });
    ::kill(server, SIGTERM);
    int server_status = 0;
    ::waitpid(server, &server_status, 0);

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(seen.task_created);
    EXPECT_EQ(seen.replies,
              (std::vector<std::string>{"Invalid number of arguments.", "Function takes no arguments", "",
                                        "Please specify movie name.", "capturing...",
                                        "Currently capturingfirst", ""}));
    EXPECT_TRUE(seen.profiler_shown);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    EXPECT_NE(log.find("ServerSet: set rcon_password ***"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << "a password never reaches the log";
    EXPECT_TRUE(seen.continue_offered);
    EXPECT_TRUE(seen.menu_kept_focus);
    EXPECT_EQ(seen.notification.rfind("ERROR: ", 0), 0u) << seen.notification;
    EXPECT_NE(seen.notification.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << seen.notification;
}

// While the game task has the focus, keys and clicks reach the GUI, the key
// bindings or the menu as they should.
TEST(ClientStartTest, TheGameTaskHandsKeysAndClicksToBindingsOrTheMenu)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = userHome(NO_INTRO);
    const std::string keys =
        writeKeymap(home / "keys.xml", "test_keys",
                    {{"Test Press", "LeftButton"}, {"Test Look", "Mouse"}, {"Test Escape", "ESCAPE"}});

    struct Seen
    {
        unsigned presses = 0;
        unsigned looks = 0;
        unsigned escapes = 0;
        bool captured_by_first_click = false;
        unsigned presses_after_first_click = 99;
        unsigned looks_at_centre = 99;
        std::string focus_with_bound_escape;
        std::string focus_after_escape;
    } seen;
    RegisteredFpGroup handles;
    input_handler::InputHandler& input = input_handler::InputHandler::instance();
    input.registerAction("Test Press",
                         InputActions::KeyCallback([&](bool pressed) { seen.presses += pressed; }), handles);
    input.registerAction(
        "Test Look", InputActions::MotionCallback([&](const Vector2d&, const Vector2d&) { ++seen.looks; }),
        handles);
    input.registerAction("Test Escape",
                         InputActions::KeyCallback([&](bool pressed) { seen.escapes += pressed; }), handles);

    Scheduler::instance().addEvent(
        [&](void*) {
            SdlApp& app = SdlApp::instance();
            TankApp* game = focusedConnectingGame();
            ASSERT_NE(game, nullptr);
            input.loadKeymap(keys, "test_keys");

            SDL_MouseButtonEvent click{};
            click.button = SDL_BUTTON_LEFT;
            click.x = 5;
            click.y = 5;
            app.captureMouse(false, true);
            game->mouseButtonDown(click);
            seen.captured_by_first_click = app.isMouseCaptured();
            seen.presses_after_first_click = seen.presses;
            game->mouseButtonDown(click);
            game->mouseButtonUp(click);

            SDL_MouseMotionEvent motion{};
            motion.x = static_cast<Uint16>(app.getWidth() / 2);
            motion.y = static_cast<Uint16>(app.getHeight() / 2);
            motion.xrel = 3;
            game->mouseMotion(motion);
            seen.looks_at_centre = seen.looks;
            motion.x = 10;
            game->mouseMotion(motion);

            SDL_keysym escape{};
            escape.sym = SDLK_ESCAPE;
            escape.unicode = 27;
            game->keyDown(escape);
            seen.focus_with_bound_escape = app.getCurrentTask()->getName();
            input.unloadKeymap(keys, "test_keys");
            game->keyDown(escape);
            seen.focus_after_escape = app.getCurrentTask()->getName();
            Console::instance().executeCommand("quit");
        },
        0.5f, nullptr, "ClientStartTest::input", handles);

    const int status = runClient();
    handles.deregisterAll();

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.captured_by_first_click);
    EXPECT_EQ(seen.presses_after_first_click, 0u) << "a click that captures fires no binding";
    EXPECT_EQ(seen.presses, 1u);
    EXPECT_EQ(seen.looks_at_centre, 0u) << "the echo of the warp to the centre is ignored";
    EXPECT_EQ(seen.looks, 1u);
    EXPECT_EQ(seen.escapes, 1u);
    EXPECT_EQ(seen.focus_with_bound_escape, "TankApp") << "a bound Escape stays in the game";
    EXPECT_EQ(seen.focus_after_escape, "MainMenu");
}

// "Talk" opens the HUD's chat entry, which then takes every key, bound or
// not, until return or escape closes it; the own line shows in the chat.
TEST(ClientStartTest, TalkOpensTheChatEntryWhichTakesEveryKeyUntilItCloses)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = userHome(NO_INTRO);
    const std::string keys =
        writeKeymap(home / "talk_keys.xml", "talk_keys", {{"Talk", "t"}, {"Test Fire", "f"}});

    struct Seen
    {
        unsigned fires = 0;
        bool chatting_after_talk = false;
        std::string entry_after_typing;
        bool chatting_after_escape = true;
        std::string focus_after_escape;
        std::string own_line;
    } seen;
    RegisteredFpGroup handles;
    input_handler::InputHandler& input = input_handler::InputHandler::instance();
    input.registerAction("Test Fire", InputActions::KeyCallback([&](bool pressed) { seen.fires += pressed; }),
                         handles);

    Scheduler::instance().addEvent(
        [&](void*) {
            SdlApp& app = SdlApp::instance();
            TankApp* game = focusedConnectingGame();
            ASSERT_NE(game, nullptr);
            input.loadKeymap(keys, "talk_keys");
            auto press = [&](SDLKey symbol, Uint16 unicode) {
                SDL_keysym key{};
                key.sym = symbol;
                key.unicode = unicode;
                game->keyDown(key);
            };
            press(SDLK_t, 't');
            seen.chatting_after_talk = game->isChatting();
            press(SDLK_f, 'f'); // bound, but typed
            press(SDLK_t, 't');
            seen.entry_after_typing = game->getHud()->getChatLabel().getRowText(0);
            press(SDLK_ESCAPE, 27);
            seen.chatting_after_escape = game->isChatting();
            seen.focus_after_escape = app.getCurrentTask()->getName();
            press(SDLK_t, 't');
            press(SDLK_h, 'h');
            press(SDLK_i, 'i');
            press(SDLK_RETURN, 13);
            seen.own_line = game->getHud()->getChatArea().getRowText(0);
            input.unloadKeymap(keys, "talk_keys");
            Console::instance().executeCommand("quit");
        },
        0.5f, nullptr, "ClientStartTest::talk", handles);

    const int status = runClient();
    handles.deregisterAll();

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.chatting_after_talk);
    EXPECT_EQ(seen.entry_after_typing, "say:ft|");
    EXPECT_EQ(seen.fires, 0u) << "keys typed into the chat fire no binding";
    EXPECT_FALSE(seen.chatting_after_escape);
    EXPECT_EQ(seen.focus_after_escape, "TankApp") << "escape closes the chat, not the game";
    EXPECT_NE(seen.own_line.find("hi"), std::string::npos) << seen.own_line;
}

} // namespace
