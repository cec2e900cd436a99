// The client's display under an X server that resets whenever its last
// client leaves (Xvfb as a plain xvfb-run starts it): the intro's window and
// the game's, each opened as SDL opens them, never meet a server that is
// resetting because the program itself left it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "ManualClock.h"
#include "app/IntroTask.h"

namespace
{

// An Xvfb of the test's own on a free display, without -noreset.
class ResettingXServer
{
public:
    ResettingXServer()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0)
        {
            close(ready[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // The server writes its display number once it takes connections.
        char number[16] = {};
        size_t got = 0;
        while (got < sizeof number - 1)
        {
            const ssize_t n = read(ready[0], number + got, sizeof number - 1 - got);
            if (n <= 0 || number[got + n - 1] == '\n')
            {
                got += n > 0 ? size_t(n) : 0;
                break;
            }
            got += size_t(n);
        }
        close(ready[0]);
        if (got > 0 && number[0] >= '0' && number[0] <= '9')
            display_ = ":" + std::to_string(std::atoi(number));
    }
    ~ResettingXServer()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ResettingXServer(const ResettingXServer&) = delete;
    ResettingXServer& operator=(const ResettingXServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

std::string generatedMovie()
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/data/movies/intro.avi";
}

} // namespace

// The program's start as the client makes it: the intro's window, then the
// game's window, which may be opened again (a lowered multisampling). Each
// start of SDL's video opens a connection to test the display, closes it,
// and opens its own; each stop closes the program's last connection unless
// the program holds one of its own.
TEST(DisplayConnectionTest, TheIntroAndTheGameWindowOpenOnAServerThatResetsWhenLeft)
{
    // Stopped at the process's end, after the program's own connection.
    static ResettingXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    GlobalParameters& p = GlobalParameters::instance();
    p.set<bool>("client.app.fullscreen", false);
    p.set<unsigned>("client.app.initial_window_width", 320);
    p.set<unsigned>("client.app.initial_window_height", 240);
    p.set<std::string>("client.intro.movie", generatedMovie());
    {
        ManualClock clock(0);
        IntroTask intro(clock, [&](unsigned ms) { clock.advance(ms); });
        ASSERT_TRUE(intro.isPlaying()) << SDL_GetError();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Enough openings that a program without a connection of its own meets
    // a resetting server in nearly every run.
    for (int opening = 0; opening < 20; ++opening)
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << "opening " << opening << ": " << SDL_GetError();
        EXPECT_NE(SDL_SetVideoMode(64, 64, 32, SDL_SWSURFACE), nullptr) << SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}
