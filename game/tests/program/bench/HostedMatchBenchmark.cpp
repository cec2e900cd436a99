// Frame time of the client program hosting a deathmatch on training_ground
// with three bots, in the player's tank, under the X server of the run
// (xvfb-run; on Mesa's llvmpipe pin it, for example taskset -c 0,1 with
// LP_NUM_THREADS=2). The graphics check chooses the settings for the driver
// at start; OMBREL_BENCH_SETTINGS="key=value;..." overrides some of them
// before the game is hosted, to show what each one costs (the settings a
// capable GPU keeps are the shipped ones). The program's services live once
// per process, so the benchmark measures one match.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "ClientProgramTestSupport.h"
#include "Console.h"
#include "UnusedPort.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "app/ClientMain.h"
#include "menus/GUIHostMenu.h"
#include "modes/GameLogicClientCommon.h"
#include "menus/MainMenu.h"
#include "scene/SceneManager.h"
#include "app/SdlApp.h"
#include "app/TankApp.h"

namespace
{

// "key=value;key=value", as the programs' "--key=value" arguments (unknown
// keys and unreadable values are logged and skipped).
void applyOverrides(const std::string& text)
{
    std::vector<std::string> pieces{"ombrel"};
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back("--" + text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& piece : pieces)
        argv.push_back(piece.c_str());
    GlobalParameters::instance().mergeCommandLineParams(int(argv.size()), argv.data());
}

void BM_HostedDeathmatchFrame(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    const std::filesystem::path home = client_program_test::userHomeFromTemplate(
        "ombrel-bench",
        "<section name=\"client.intro\"><variable name=\"enable\" value=\"0\" type=\"bool\" /></section>\n");
    if (home.empty())
    {
        state.SkipWithError("no user folder");
        return;
    }
    const char* overrides = std::getenv("OMBREL_BENCH_SETTINGS");
    const double warm_up_s = 5.0;
    const double measured_s = 20.0;

    for (auto _ : state)
    {
        RegisteredFpGroup handles;
        Scheduler& scheduler = Scheduler::instance();
        int stage = 0;
        std::chrono::steady_clock::time_point since;
        unsigned frames = 0;
        double triangles = 0.0;
        double seconds = 0.0;
        // Counts the frames of the measured stretch.
        scheduler.addFrameTask(
            [&](float) {
                if (stage == 4)
                {
                    ++frames;
                    triangles += SceneManager::instance().updateStatistics();
                }
            },
            "HostedMatchBenchmark::count", handles);
        std::function<void(void*)> watch = [&](void*) {
            const client_program_test::ProgramView view = client_program_test::viewProgram();
            MainMenu* menu = view.menu;
            GameLogicClientCommon* logic = view.logic;
            LocalPlayer* local = view.local;
            if (stage == 0 && menu)
            {
                if (overrides)
                    applyOverrides(overrides);
                client_program_test::hostDeathmatch(*menu, "Benchmark", unusedUdpPort(), 8, 3);
                stage = 1;
            }
            else if (stage == 1 && logic && local && local->hasOwnedObject())
            {
                logic->sendTeamChangeRequest(0);
                stage = 2;
            }
            else if (stage == 2 && local && local->getControllable())
            {
                since = std::chrono::steady_clock::now();
                stage = 3;
            }
            else if (stage == 3 &&
                     std::chrono::steady_clock::now() - since > std::chrono::duration<double>(warm_up_s))
            {
                since = std::chrono::steady_clock::now();
                stage = 4;
            }
            else if (stage == 4 &&
                     std::chrono::steady_clock::now() - since > std::chrono::duration<double>(measured_s))
            {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
                Console::instance().executeCommand("quit");
                return;
            }
            scheduler.addEvent(watch, 0.05f, nullptr, "HostedMatchBenchmark::watch", handles);
        };
        scheduler.addEvent(watch, 0.5f, nullptr, "HostedMatchBenchmark::watch", handles);

        const int status = client_program_test::runClient();
        handles.deregisterAll();
        if (status != 0 || frames == 0)
            state.SkipWithError("the client did not play the match");
        else
        {
            state.SetIterationTime(seconds / frames);
            state.counters["fps"] = frames / seconds;
            state.counters["triangles"] = triangles / frames;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_HostedDeathmatchFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
