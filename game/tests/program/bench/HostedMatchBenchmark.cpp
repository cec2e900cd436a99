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
#include <sstream>
#include <string>
#include <sys/resource.h>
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

// Processor time, seconds, of the main thread (the game, the hosted server,
// the scene graph and the renderer's set-up) and of the software renderer's
// own threads (Mesa's llvmpipe names them "llvmpipe-N": they shade the
// pixels). A loaded machine stretches the wall time of a frame far more than
// the work done in it; the game's share also grows with the wall time (the
// hosted server steps by real time), the renderer's does not.
struct CpuTimes
{
    double main = 0.0;
    double renderer = 0.0;
};

CpuTimes cpuTimes()
{
    CpuTimes times;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    times.main = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("llvmpipe", 0) != 0)
            continue;
        std::ifstream stat_file(task.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // The fields after the name, which ends at the last ')': state is
        // field 3, utime and stime fields 14 and 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double ticks = 0.0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stod(field);
        times.renderer += ticks / tick;
    }
    return times;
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
        CpuTimes cpu_since;
        CpuTimes cpu_used;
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
            else if (stage == 1 && logic && client_program_test::teamSelectionShown(view))
            {
                // As a player chooses: the key closes the team selection,
                // which would otherwise stay over the measured frames.
                client_program_test::pressKey(SDLK_1);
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
                cpu_since = cpuTimes();
                stage = 4;
            }
            else if (stage == 4 &&
                     std::chrono::steady_clock::now() - since > std::chrono::duration<double>(measured_s))
            {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
                const CpuTimes now = cpuTimes();
                cpu_used.main = now.main - cpu_since.main;
                cpu_used.renderer = now.renderer - cpu_since.renderer;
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
            state.counters["main_cpu_ms"] = 1000.0 * cpu_used.main / frames;
            state.counters["renderer_cpu_ms"] = 1000.0 * cpu_used.renderer / frames;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_HostedDeathmatchFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
