#pragma once
// The frame of a benchmark case that runs the client program in-process: the
// program keeps process-wide state (singletons, the scheduler, its log), so a
// process runs one case, in a fresh user folder of its own.

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <benchmark/benchmark.h>

#include "ClientProgramTestSupport.h"

namespace program_benchmark
{

// The temporary user folder is removed at the process's exit. The program's
// log is closed by its singleton holder at exit too, and writes its last
// lines then; registered at static initialisation, before the log first
// exists, the removal runs after the log has gone.
inline std::filesystem::path& folderRemovedAtExit()
{
    // Never destroyed: a static's destructor would run before the removal.
    static auto* folder = new std::filesystem::path;
    return *folder;
}

inline void removeFolderAtExit()
{
    std::error_code ignored;
    if (!folderRemovedAtExit().empty())
        std::filesystem::remove_all(folderRemovedAtExit(), ignored);
}

inline const int register_folder_removal = std::atexit(removeFolderAtExit);

// Starts the process's one case in a fresh user folder without the intro.
// False, with the case marked skipped, for a second case or when no folder
// could be made.
inline bool startTheOnlyCase(benchmark::State& state)
{
    static bool ran = false;
    if (ran)
    {
        state.SkipWithError("one case per process: choose it with --benchmark_filter");
        return false;
    }
    ran = true;
    setenv("SDL_VIDEODRIVER", "x11", 0);
    const std::filesystem::path home = client_program_test::userHomeFromTemplate(
        "ombrel-bench",
        "<section name=\"client.intro\"><variable name=\"enable\" value=\"0\" type=\"bool\" /></section>\n");
    if (home.empty())
    {
        state.SkipWithError("no user folder");
        return false;
    }
    folderRemovedAtExit() = home;
    return true;
}

} // namespace program_benchmark
