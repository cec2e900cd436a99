#pragma once

// Running the whole client program inside a test process: fresh folders,
// reading the files it writes, and its start from the top of the source tree
// under the test run's X server. For tests that link the client program's
// libraries whole.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <SDL/SDL.h>
#include <osg/Group>
#include <osg/Image>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Console.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "app/ClientMain.h"
#include "menus/GUIHostMenu.h"
#include "screens/GUITeamSelect.h"
#include "modes/GameLogicClientCommon.h"
#include "screens/InGameScreens.h"
#include "menus/MainMenu.h"
#include "scene/SceneManager.h"
#include "app/SdlApp.h"
#include "app/TankApp.h"

namespace client_program_test
{

// The X display of the test run, which the program's window opens on; false
// without one. SDL 1.2 is pointed at it: without that it may pick a
// text-mode driver and fail.
inline bool useDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    setenv("SDL_VIDEODRIVER", "x11", 0);
    return true;
}

// The user settings' section that skips the intro movie.
inline const char* const NO_INTRO =
    "<section name=\"client.intro\"><variable name=\"enable\" value=\"0\" type=\"bool\" /></section>\n";

// A new empty folder below the system's temporary folder; empty path when
// none could be made.
inline std::filesystem::path freshFolder(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// A failed run keeps the player's and the server's folders for a look at
// their logs; a passed one leaves nothing behind.
inline void removeRunFolders(bool failed, const std::filesystem::path& home,
                             const std::filesystem::path& server_folder)
{
    if (failed)
    {
        std::cout << "kept " << home << " and " << server_folder << "\n";
        return;
    }
    std::error_code ignored;
    if (!home.empty())
        std::filesystem::remove_all(home, ignored);
    if (!server_folder.empty())
        std::filesystem::remove_all(server_folder, ignored);
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The top of the source tree ($OMBREL_SOURCE_DIR, which ctest sets); the
// working folder when the test binary is started by hand without it.
inline std::filesystem::path sourceDir()
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    return source && *source ? std::filesystem::path(source) : std::filesystem::current_path();
}

// The whole program in this process, started from the top of the source
// tree ($OMBREL_SOURCE_DIR); answers its exit status. The working folder and
// the test's standard streams are the test's again afterwards.
inline int runClient()
{
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(sourceDir());
    // Xvfb resets itself when its last client leaves and refuses connections
    // meanwhile; with tests in parallel another test's end can fall on this
    // start. Connected once here, the program's own start finds SDL's video up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char name[] = "ombrel";
    char* argv[] = {name, nullptr};
    // The program sends its standard streams to its user folder.
    const int out = ::dup(STDOUT_FILENO);
    const int err = ::dup(STDERR_FILENO);
    int status = -1;
    {
#if defined(__SANITIZE_ADDRESS__)
        // The display and GL drivers keep allocations of their own for the
        // process; the program's parts are leak-checked in their own tests.
        __lsan::ScopedDisabler driver_allocations;
#endif
        status = clientMain(1, argv);
    }
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out);
    ::close(err);
    std::filesystem::current_path(here);
    return status;
}

// The dedicated server binary as shipped, in a folder of its own (its
// standard output goes to "ombreld_output.txt" there) that sees the tree's
// configuration and data, on the port, with further "--key=value" settings.
inline pid_t startServer(const char* binary, unsigned port, const std::filesystem::path& folder,
                         const std::vector<std::string>& settings = {})
{
    const std::filesystem::path source = sourceDir();
    for (const char* name : {"config_server.xml", "config_common.xml", "data"})
        std::filesystem::create_symlink(source / name, folder / name);
    std::vector<std::string> arguments = {"ombreld", "--server.settings.listen_port=" + std::to_string(port)};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Until the exec the child runs the handlers it inherited, among them the
    // in-process client's for SIGTERM, which only queue a quit event: a
    // stopServer that came that early (a client run that failed at once) was
    // swallowed, and the server then ran on with the test waiting for it. The
    // signal is held over the fork and let through in the child only once its
    // default action (the end of the child) is back.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &before);
    const pid_t parent = ::getpid();
    const pid_t server = ::fork();
    if (server != 0)
    {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return server;
    }
    std::signal(SIGTERM, SIG_DFL);
    // A test process that ends without stopping its server (killed at its
    // time limit) takes the server with it rather than leaving it running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(125);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (::chdir(folder.c_str()) != 0)
        ::_exit(126);
    std::freopen("/dev/null", "r", stdin);
    std::freopen((folder / "ombreld_output.txt").c_str(), "w", stdout);
    // Nothing of the server holds the test's own streams open, so a test
    // that ends early never waits for it.
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::execv(binary, argv.data());
    ::_exit(127);
}

inline int stopServer(pid_t server)
{
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
    return status;
}

// A key event in the program's event queue, as the keyboard makes it.
inline void pushKey(SDLKey key, bool down, Uint16 unicode = 0)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.type = event.type;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.unicode = unicode;
    SDL_PushEvent(&event);
}

// A mouse button pressed or let go where the pointer is, as the mouse makes
// it.
inline void pushMouseButton(Uint8 button, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.type = event.type;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&event);
}

// A key pressed and let go.
inline void pressKey(SDLKey key, Uint16 unicode = 0)
{
    pushKey(key, true, unicode);
    pushKey(key, false);
}

// A click of the left button at (x, y) in window pixels, where the pointer
// is moved to first, as the mouse makes it.
inline void pushClick(float x, float y)
{
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.type = SDL_MOUSEMOTION;
    motion.motion.x = Uint16(x);
    motion.motion.y = Uint16(y);
    SDL_PushEvent(&motion);
    for (Uint8 type : {Uint8(SDL_MOUSEBUTTONDOWN), Uint8(SDL_MOUSEBUTTONUP)})
    {
        SDL_Event button{};
        button.type = type;
        button.button.type = type;
        button.button.button = SDL_BUTTON_LEFT;
        button.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        button.button.x = Uint16(x);
        button.button.y = Uint16(y);
        SDL_PushEvent(&button);
    }
}

inline void click(CEGUI::Window* button)
{
    CEGUI::WindowEventArgs args(button);
    button->fireEvent(CEGUI::PushButton::EventClicked, args);
}

// The player opens the main menu's host screen, fills it in and hosts: a
// deathmatch on training_ground for up to max_players, with bots.
inline void hostDeathmatch(MainMenu& menu, const std::string& name, unsigned port, unsigned max_players,
                           unsigned bots)
{
    click(menu.getRootWindow()->getChild("main_menu/host_btn"));
    GUIHostMenu& host = *menu.getHostMenu();
    host.getNameEditbox()->setText(name);
    host.getPortEditbox()->setText(std::to_string(port));
    host.getMapCombobox()->setText("training_ground");
    CEGUI::WindowEventArgs accepted(host.getMapCombobox());
    host.getMapCombobox()->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, accepted);
    host.getGameTypeCombobox()->setText("Deathmatch");
    host.getMaxPlayersCombobox()->setText(std::to_string(max_players));
    host.getBotLimitCombobox()->setText(std::to_string(bots));
    click(menu.getRootWindow()->getChild("hostmenu/host_btn"));
}

// What the running program shows to a watch: its current task and, once it
// plays, the game's parts; null where they do not exist (yet).
struct ProgramView
{
    MainMenu* menu = nullptr;
    TankApp* game = nullptr;
    PuppetMasterClient* client = nullptr;
    GameLogicClientCommon* logic = nullptr;
    LocalPlayer* local = nullptr;
    InGameScreens* screens = nullptr;
};

inline ProgramView viewProgram()
{
    ProgramView view;
    SdlApp& app = SdlApp::instance();
    view.menu = dynamic_cast<MainMenu*>(app.getCurrentTask());
    view.game = dynamic_cast<TankApp*>(app.getCurrentTask());
    view.client = view.game ? view.game->getPuppetMaster() : nullptr;
    view.logic = view.client ? dynamic_cast<GameLogicClientCommon*>(view.client->getGameLogic()) : nullptr;
    view.local = view.client ? view.client->getLocalPlayer() : nullptr;
    view.screens = view.logic ? dynamic_cast<InGameScreens*>(view.logic->getScreens()) : nullptr;
    return view;
}

// The team selection screen is open: the server asked the player who has
// just joined for a team. Its key 1 chooses the first team.
inline bool teamSelectionShown(const ProgramView& view)
{
    return view.local && view.local->hasOwnedObject() && view.screens &&
           view.screens->getTeamSelect()->isVisible();
}

// How a watch looks at the running program (runClientWatching): the first
// time after first_delay seconds of the program's time, then every period,
// until its step answers false or the deadline on the wall clock has passed
// (on a loaded machine the game's own clock runs slower). A watch on real
// time counts the program's frames whole; otherwise it counts the client
// game's time, whose frames are capped at 1/client.app.min_fps.
struct WatchTimes
{
    float first_delay = 0.5f;
    float period = 0.1f;
    std::chrono::seconds deadline{120};
    bool real_time = false;
};

// The whole program (runClient), watched from its own main loop by step as
// the times say; then the program quits. Answers its exit status. A passed
// deadline is said on standard error once the program has ended (until then
// the program holds the standard streams).
inline int runClientWatching(const WatchTimes& times, const std::function<bool()>& step)
{
    RegisteredFpGroup handles;
    Scheduler& scheduler = Scheduler::instance();
    const auto started = std::chrono::steady_clock::now();
    bool late = false;
    std::function<void(void*)> watch = [&](void*) {
        late = std::chrono::steady_clock::now() - started > times.deadline;
        if (late || !step())
        {
            Console::instance().executeCommand("quit");
            return;
        }
        scheduler.addEvent(watch, times.period, nullptr, "client_program_test::watch", handles);
    };
    {
        std::optional<Scheduler::RealTimeScope> real_time;
        if (times.real_time)
            real_time.emplace();
        scheduler.addEvent(watch, times.first_delay, nullptr, "client_program_test::watch", handles);
    }
    const int status = runClient();
    handles.deregisterAll();
    if (late)
        std::fprintf(stderr, "client_program_test: the watch's deadline of %lld s passed\n",
                     static_cast<long long>(times.deadline.count()));
    return status;
}

// The whole program joining the server on 127.0.0.1 at the port through the
// main menu, watched every tenth of a second, the first time after two
// seconds (the server loads its level and starts listening meanwhile), until
// step answers false or the deadline has passed (runClientWatching).
inline int runClientJoining(unsigned port, std::chrono::seconds deadline,
                            const std::function<bool(const ProgramView&)>& step)
{
    bool connected = false;
    return runClientWatching({2.0f, 0.1f, deadline}, [&] {
        const ProgramView view = viewProgram();
        if (!connected && view.menu)
        {
            view.menu->connectDirectly("127.0.0.1", port);
            connected = true;
        }
        return step(view);
    });
}

// A fresh user folder as XDG_DATA_HOME whose "config.xml" is the shipped
// template (settings and key maps) with the given sections added to its
// super section "config", which win over the template's; a log written
// through at once. Empty path when it cannot be made.
inline std::filesystem::path userHomeFromTemplate(const std::string& name,
                                                  const std::string& config_sections = "")
{
    const std::filesystem::path home = freshFolder(name);
    if (home.empty())
        return home;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home / "Brisvane/Tovix");
    std::string settings = readFile(sourceDir() / "data/config/user_config_template.xml");
    const std::string config = "<super_section name=\"config\">";
    const std::size_t at = settings.find(config);
    if (at == std::string::npos)
        return {};
    settings.insert(at + config.size(),
                    "\n<section name=\"client.log\"><variable name=\"always_flush\" value=\"1\" "
                    "type=\"bool\" /></section>\n" +
                        config_sections);
    std::ofstream(home / "Brisvane/Tovix/config.xml") << settings;
    return home;
}

// What the task (the game, or the menu) draws now over the background
// colour. The swap at its end leaves the back buffer as it was on this driver
// (Mesa under Xvfb), so it is read from there.
inline osg::ref_ptr<osg::Image> grabGameFrame(MetaTask& game,
                                              const osg::Vec3& background = osg::Vec3(0, 0, 0))
{
    // Only what this frame draws: where it leaves the window untouched, the
    // background shows instead of earlier frames.
    glClearColor(background.x(), background.y(), background.z(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    game.render();
    glFinish();
    glReadBuffer(GL_BACK);
    SdlApp& app = SdlApp::instance();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->readPixels(0, 0, int(app.getWidth()), int(app.getHeight()), GL_RGB, GL_UNSIGNED_BYTE);
    return image;
}

// The level's terrain is in the scene: a picture from now on shows the level,
// not the bare sky of the frames drawn while it still loads.
inline bool terrainInScene()
{
    return !SceneManager::instance().findNodesByName("TerrainVisual", nullptr).empty();
}

// What the HUD and the GUI draw now over an empty world: the level's bodies and terrain
// are switched off for this one frame, so that the picture does not depend on
// where the tank started or where the bots drive.
inline osg::ref_ptr<osg::Image> grabFrameWithoutWorld(TankApp& game)
{
    osg::Group* root = SceneManager::instance().getRootNode();
    std::vector<std::pair<osg::Node*, osg::Node::NodeMask>> hidden;
    for (unsigned i = 0; i < root->getNumChildren(); ++i)
    {
        osg::Node* child = root->getChild(i);
        if (child->getName() == "HUD projection")
            continue;
        hidden.emplace_back(child, child->getNodeMask());
        child->setNodeMask(0);
    }
    osg::ref_ptr<osg::Image> frame = grabGameFrame(game);
    for (auto& [node, mask] : hidden)
        node->setNodeMask(mask);
    return frame;
}

} // namespace client_program_test
