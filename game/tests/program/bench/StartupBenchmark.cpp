// Time from the program's start to its main menu on the screen, under the X
// server of the run (xvfb-run), intro off. The program's services live once
// per process, so the benchmark measures one start.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Console.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "app/ClientMain.h"
#include "app/MetaTask.h"
#include "app/SdlApp.h"

namespace
{

void BM_StartToMainMenu(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    std::string home = (std::filesystem::temp_directory_path() / "ombrel-bench-XXXXXX").string();
    if (!mkdtemp(home.data()))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "/Brisvane/Tovix");
    std::ofstream(home + "/Brisvane/Tovix/config.xml")
        << "<?xml version=\"1.0\" ?>\n<parameters>\n  <super_section name=\"config\">\n"
           "    <section name=\"client.intro\">\n      <variable name=\"enable\" value=\"0\" type=\"bool\" "
           "/>\n"
           "    </section>\n  </super_section>\n</parameters>\n";
    if (const char* source = std::getenv("OMBREL_SOURCE_DIR"))
        std::filesystem::current_path(source);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        double seconds = 0.0;
        RegisteredFpGroup handles;
        // The first scheduler update runs in the main loop's first pass, with
        // the main menu focused; it ends the program at once.
        Scheduler::instance().addEvent(
            [&](void*) {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                Console::instance().executeCommand("quit");
            },
            0.0f, nullptr, "StartupBenchmark::menu", handles);
        char name[] = "ombrel";
        char* argv[] = {name, nullptr};
        // The program sends its standard streams to its user folder; the
        // report belongs on the terminal.
        const int out = ::dup(STDOUT_FILENO);
        const int err = ::dup(STDERR_FILENO);
        const int status = clientMain(1, argv);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(out);
        ::close(err);
        if (status != 0)
            state.SkipWithError("the client did not start");
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartToMainMenu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
