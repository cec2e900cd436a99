#pragma once

// What the tests that run the client program against the dedicated server
// share: the server started as shipped in a folder of its own, SDL key
// events pushed into the client's queue, and the game task's frame read
// back. Needs the client's libraries and OMBRELD_BINARY.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <osg/Image>

#include <fstream>

#include "ClientProgramTestSupport.h"
#include "client/SdlApp.h"
#include "client/TankApp.h"

namespace match_program_test
{

// A fresh user folder (made the user data folder through XDG_DATA_HOME)
// with the template's settings and key maps, and a log written through at
// once; false when the template has no settings to add to.
inline bool prepareUserFolder(const std::filesystem::path& home)
{
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home / "Brisvane/Tovix");
    std::string settings = client_program_test::readFile(
        std::filesystem::path(std::getenv("OMBREL_SOURCE_DIR")) / "data/config/user_config_template.xml");
    const std::string config = "<super_section name=\"config\">";
    if (settings.find(config) == std::string::npos)
        return false;
    settings.insert(settings.find(config) + config.size(),
                    "\n<section name=\"client.log\"><variable name=\"always_flush\" value=\"1\" "
                    "type=\"bool\" /></section>\n");
    std::ofstream(home / "Brisvane/Tovix/config.xml") << settings;
    return true;
}

// The dedicated server as shipped, in a folder of its own (its log goes
// there) that sees the tree's configuration and data; arguments are
// settings of the command line ("--key=value").
inline pid_t startServer(unsigned port, const std::filesystem::path& folder,
                         const std::vector<std::string>& settings = {})
{
    const std::filesystem::path source = std::getenv("OMBREL_SOURCE_DIR");
    for (const char* name : {"config_server.xml", "config_common.xml", "data"})
        std::filesystem::create_symlink(source / name, folder / name);
    const pid_t server = ::fork();
    if (server != 0)
        return server;
    std::vector<std::string> arguments = {"ombreld", "--server.settings.listen_port=" + std::to_string(port)};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::chdir(folder.c_str()) != 0)
        ::_exit(126);
    std::freopen("/dev/null", "r", stdin);
    std::freopen((folder / "ombreld_output.txt").c_str(), "w", stdout);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::execv(OMBRELD_BINARY, argv.data());
    ::_exit(127);
}

inline void stopServer(pid_t server)
{
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
}

inline void pushKey(SDLKey key, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.type = event.type;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

// What the game task draws now. The swap at its end leaves the back buffer as
// it was on this driver (Mesa under Xvfb), so it is read from there.
inline osg::ref_ptr<osg::Image> grabGameFrame(TankApp& game)
{
    game.render();
    glFinish();
    glReadBuffer(GL_BACK);
    SdlApp& app = SdlApp::instance();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->readPixels(0, 0, int(app.getWidth()), int(app.getHeight()), GL_RGB, GL_UNSIGNED_BYTE);
    return image;
}

} // namespace match_program_test
