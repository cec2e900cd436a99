#pragma once

// Running the whole client program inside a test process: fresh folders,
// reading the files it writes, and its start from the top of the source tree
// under the test run's X server. For tests that link the client program's
// libraries whole.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <SDL/SDL.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "client/ClientMain.h"

namespace client_program_test
{

// A new empty folder below the system's temporary folder; empty path when
// none could be made.
inline std::filesystem::path freshFolder(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole program in this process, started from the top of the source
// tree ($OMBREL_SOURCE_DIR); answers its exit status. The working folder and
// the test's standard streams are the test's again afterwards.
inline int runClient()
{
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(std::getenv("OMBREL_SOURCE_DIR"));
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

} // namespace client_program_test
