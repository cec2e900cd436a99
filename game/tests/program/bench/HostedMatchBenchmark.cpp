// Frame time of the client program hosting a deathmatch on training_ground,
// in the player's tank, under the X server of the run (xvfb-run; on Mesa's
// llvmpipe pin it, for example taskset -c 0,1 with LP_NUM_THREADS=2). Two
// cases, one per process (the program's services live once per process:
// choose one with --benchmark_filter):
// - BM_HostedDeathmatchFrame: the match with three bots as it is played, the
//   player's tank standing, 20 s measured after 5 s;
// - BM_FixedViewFrame: no bots and the player's tank parked where it
//   spawned, so that every frame shows the same view; a fixed number of
//   frames is measured once the tank has settled. Runs of one setting agree
//   with each other here, which makes a setting's cost readable;
// - BM_WreckUnderFireFrame: no bots, the player's tank destroyed where it
//   spawned and shells bursting around its wreck in the camera's view, 12 s
//   measured: the effects close to the camera that a software renderer
//   fills the screen with many times over.
// The graphics check chooses the settings for the driver at start; the
// environment changes a run:
// - OMBREL_BENCH_SETTINGS="key=value;..." overrides settings before the game
//   is hosted (the settings a capable GPU keeps are the shipped ones);
// - OMBREL_BENCH_HIDE="part,..." leaves parts of the picture out of the
//   measured frames: hud (everything drawn over the scene in a match: score,
//   clock, messages, minimap, the tank's state) or its pieces hud_text (the
//   messages and chat), hud_minimap, hud_panel (the tank's state, score,
//   clock, crosshair and hit markers; hud_flash inside it is the flash of a
//   hit), hud_watcher; terrain, grass, sky, particles, objects (the level's
//   objects and the tanks); "node:NAME" leaves out the scene nodes of that
//   name (a tank's model, "hornet" or "brummbaer", for one);
// - OMBREL_BENCH_SEED (default 1) seeds the server's, the bots' and the
//   physics' random draws, so the spawn places, the tank models and the bots'
//   first choices repeat;
// - OMBREL_BENCH_PICTURE=file.png saves the last measured frame;
// - OMBREL_BENCH_FILL=1 adds the counters fill_<part> (the pixels the part
//   filled per frame, in whole windows: the samples that passed the depth
//   test in its draws), draws_<part> (its draws per frame), states_<part>
//   (its draws under other state sets than the draw before) and
//   programs_<part> (those that also switched the shader program), particle
//   effects by name; it waits for each draw's count, so its times are slower
//   and not for comparing;
// The counter "processors" says how many processors the main thread had in
// the measured stretch: as many as the run was given (taskset), which the
// program keeps for itself and for the software renderer's threads.
// The counter "worst_second_frames" is the fewest frames drawn in any whole
// second of the wall clock from the moment the level is loaded (the team
// choice shows over it) to the end of the measured stretch: the tanks'
// arrival and the first shots come in it, and a stall, such as resources
// loaded during play, shows there while the mean hides it; "worst_second_at"
// says which second it was (0 is the first), "worst_second_cpu_ms" how much
// processor time the program's main and renderer threads had in it and
// "worst_second_waited_ms" how long they waited for a processor: a second
// that is slow for lack of processors, on a machine busy with other work,
// shows a short processor time and a long wait.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <ode/misc.h>
#include <osg/GLExtensions>
#include <osg/NodeVisitor>
#include <osg/Program>
#include <osg/State>
#include <osgDB/WriteFile>

#include "ClientProgramTestSupport.h"
#include "ProgramBenchmarkCase.h"
#include "Console.h"
#include "UnusedPort.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "replication/PuppetMasterServer.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "app/ClientMain.h"
#include "app/IntegratedServer.h"
#include "bots/AIPlayer.h"
#include "bots/WaypointManagerServer.h"
#include "menus/GUIHostMenu.h"
#include "modes/GameLogicClientCommon.h"
#include "menus/MainMenu.h"
#include "rules/GameLogicServerCommon.h"
#include "scene/NodeMasks.h"
#include "scene/SceneManager.h"
#include "rules/GameCommands.h"
#include "server/NetworkServer.h"
#include "tanks/Tank.h"
#include "objects/GameState.h"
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
// hosted server steps by real time), the renderer's does not. The time these
// threads were ready to run but waited for a processor shows how much other
// work on the same processors took from a run.
struct CpuTimes
{
    double main = 0.0;
    double renderer = 0.0;
    double waited = 0.0;
};

// The second field of a thread's "schedstat": nanoseconds spent runnable in
// the run queue.
double runQueueSeconds(const std::filesystem::path& schedstat)
{
    std::ifstream in(schedstat);
    double running = 0.0;
    double waiting = 0.0;
    in >> running >> waiting;
    return waiting * 1e-9;
}

CpuTimes cpuTimes()
{
    CpuTimes times;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    times.main = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    times.waited = runQueueSeconds("/proc/thread-self/schedstat");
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
        times.waited += runQueueSeconds(task.path() / "schedstat");
    }
    return times;
}

int processorsOfThisThread()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}

// Every random draw of the match that a seed can fix: the bots', the
// waypoints', the physics engine's, the particles' (the program seeds the
// C generator from the clock at start) and, once hosted, the server's
// (spawn places, tank models). What the real-time steps of the hosted
// server change from run to run stays.
void seedProcess(unsigned seed)
{
    AIPlayer::seedRandom(seed);
    dRandSetSeed(seed);
    WaypointManagerServer::getInstance().setRandomSeed(seed);
    std::srand(seed);
}

GameLogicServerCommon* hostedLogic(MainMenu& menu)
{
    IntegratedServer* server = menu.getServerTask();
    PuppetMasterServer* puppet_master =
        server && server->getNetworkServer() ? server->getNetworkServer()->getPuppetMaster() : nullptr;
    return puppet_master ? dynamic_cast<GameLogicServerCommon*>(puppet_master->getGameLogic()) : nullptr;
}

void seedHostedServer(MainMenu& menu, unsigned seed)
{
    if (GameLogicServerCommon* logic = hostedLogic(menu))
        logic->setRandomSeed(seed);
}

// The player's tank as the hosted server has it: without bots, the only
// tank that has a player.
Tank* serverPlayerTank(GameLogicServerCommon& logic)
{
    for (const auto& [id, object] : logic.getGameState()->getGameObjects())
        if (auto* tank = dynamic_cast<Tank*>(object.get()); tank && tank->getOwner() != udpeer::UNASSIGNED)
            return tank;
    return nullptr;
}

// Shells landing around the wreck, one every HIT_PERIOD_S, as the server
// tells a hit: shells and splash shells, on the wreck and on the ground
// beside it, a few metres from it on each side, the nearest between the
// wreck and the camera behind it.
constexpr float HIT_PERIOD_S = 0.4f;
struct ShellHit
{
    Vector offset;
    std::uint8_t hit_kind;
    std::uint8_t target_kind;
};
const ShellHit SHELL_HITS[] = {
    {Vector(0.0f, 1.0f, 0.0f), 0, 1}, {Vector(3.0f, 0.3f, 2.0f), 1, 0},  {Vector(-2.5f, 0.3f, -3.0f), 0, 0},
    {Vector(0.5f, 1.2f, 1.0f), 1, 1}, {Vector(-3.0f, 0.3f, 3.0f), 1, 0}, {Vector(2.0f, 0.3f, -2.5f), 0, 0},
};

void shellAround(GameLogicServerCommon& logic, const Vector& wreck, unsigned n)
{
    const ShellHit& hit = SHELL_HITS[n % (sizeof SHELL_HITS / sizeof SHELL_HITS[0])];
    logic.sendHitCommand(udpeer::UNASSIGNED, udpeer::UNASSIGNED, wreck + hit.offset, Vector(0.0f, 1.0f, 0.0f),
                         hit.hit_kind, hit.target_kind);
}

std::set<std::string> splitList(const char* text)
{
    std::set<std::string> items;
    std::istringstream in(text ? text : "");
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.insert(item);
    return items;
}

const std::set<std::string> PARTS = {"hud",         "hud_text",  "hud_minimap", "hud_panel",
                                     "hud_watcher", "hud_flash", "terrain",     "grass",
                                     "sky",         "particles", "objects"};

// Which part of the picture a scene node draws, by the names its makers give
// it and where they put it: the level's objects and the tanks hang directly
// below the two scene groups. Empty for the nodes that only hold others.
std::string partOfNode(const osg::Node& node, const osg::Node* parent)
{
    const std::string& name = node.getName();
    if (name == "HUD projection")
        return "hud";
    if (name == "GameHud geode")
        return "hud_text";
    if (name == "Minimap root group")
        return "hud_minimap";
    if (name == "Hud root group")
        return "hud_panel";
    if (name == "Variable Watcher")
        return "hud_watcher";
    // The flash over the whole screen when the tank is hit, in an unnamed
    // geode of its own.
    if (const osg::Geode* geode = node.asGeode())
        if (geode->getNumDrawables() == 1 && geode->getDrawable(0)->getName() == "hit_feedback")
            return "hud_flash";
    if (name == "TerrainVisual")
        return "terrain";
    if (name.rfind("Instance Geode for", 0) == 0)
        return "grass";
    if (name == "ParticleEffectsGroup")
        return "particles";
    if (name == "sky_dome")
        return "sky";
    if (parent && (parent->getName() == "DefaultGroup" || parent->getName() == "ShadowReceiverGroup") &&
        node.asTransform())
        return "objects";
    return {};
}

// Hides the nodes of the parts below the root from every camera; run again as
// nodes come and go. They stay in the update traversal: the camera follows
// the own tank's model, which would stop moving with a mask of 0.
class HidePartsVisitor : public osg::NodeVisitor
{
public:
    explicit HidePartsVisitor(const std::set<std::string>& parts)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), parts_(parts)
    {
        setNodeMaskOverride(~0u);
    }
    void apply(osg::Node& node) override
    {
        const osg::NodePath& path = getNodePath();
        const osg::Node* parent = path.size() >= 2 ? path[path.size() - 2] : nullptr;
        if (parts_.count(partOfNode(node, parent)) || parts_.count("node:" + node.getName()))
        {
            node.setNodeMask(NODE_MASK_INVISIBLE);
            return;
        }
        traverse(node);
    }

private:
    const std::set<std::string>& parts_;
};

void hideParts(const std::set<std::string>& parts)
{
    if (parts.empty())
        return;
    if (osg::Group* root = SceneManager::instance().getRootNode())
    {
        HidePartsVisitor hide(parts);
        root->accept(hide);
    }
}

// The pixels each part of the picture fills (GL_SAMPLES_PASSED around each
// of its drawables: the fragments that pass the depth test, which the
// software renderer shades and blends) and its draws, summed over the
// measured frames. A particle system counts under its effect's name, an
// object under its node's name.
struct FillTotals
{
    struct Part
    {
        double samples = 0.0;
        double draws = 0.0;
        // Draws that came under other state sets than the draw before them,
        // and those that also used another shader program.
        double state_changes = 0.0;
        double program_changes = 0.0;
    };
    std::map<std::string, Part> parts;
    double viewport_pixels = 0.0;
    bool counting = false;
    // What the draw before applied, across parts.
    osg::State::StateSetStack last_state_sets;
    const osg::Program::PerContextProgram* last_program = nullptr;
};

// Reads each query back at once, which waits for the renderer: a run that
// counts fill is slower than one that does not, and its times are not
// compared with others.
class FillCounter : public osg::Drawable::DrawCallback
{
public:
    FillCounter(std::string part, osg::Drawable::DrawCallback* inner, FillTotals& totals)
        : part_(std::move(part)), inner_(inner), totals_(totals)
    {}
    void drawImplementation(osg::RenderInfo& info, const osg::Drawable* drawable) const override
    {
        osg::GLExtensions* gl = info.getState()->get<osg::GLExtensions>();
        const bool count = totals_.counting && gl && gl->glGenQueries && gl->glBeginQuery;
        GLuint query = 0;
        if (count)
        {
            gl->glGenQueries(1, &query);
            gl->glBeginQuery(GL_SAMPLES_PASSED, query);
        }
        if (inner_)
            inner_->drawImplementation(info, drawable);
        else
            drawable->drawImplementation(info);
        if (!count)
            return;
        gl->glEndQuery(GL_SAMPLES_PASSED);
        GLuint samples = 0;
        gl->glGetQueryObjectuiv(query, GL_QUERY_RESULT, &samples);
        gl->glDeleteQueries(1, &query);
        FillTotals::Part& part = totals_.parts[part_];
        part.samples += samples;
        part.draws += 1.0;
        osg::State& state = *info.getState();
        if (state.getStateSetStack() != totals_.last_state_sets)
        {
            part.state_changes += 1.0;
            totals_.last_state_sets = state.getStateSetStack();
        }
        if (state.getLastAppliedProgramObject() != totals_.last_program)
        {
            part.program_changes += 1.0;
            totals_.last_program = state.getLastAppliedProgramObject();
        }
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        totals_.viewport_pixels = double(viewport[2]) * double(viewport[3]);
    }

private:
    std::string part_;
    osg::ref_ptr<osg::Drawable::DrawCallback> inner_;
    FillTotals& totals_;
};

// Wraps the draw of every drawable below the root in a fill counter of its
// part; run again as nodes come and go.
class CountFillVisitor : public osg::NodeVisitor
{
public:
    explicit CountFillVisitor(FillTotals& totals) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), totals_(totals)
    {
        setNodeMaskOverride(~0u);
    }
    void apply(osg::Node& node) override
    {
        const osg::NodePath& path = getNodePath();
        const osg::Node* parent = path.size() >= 2 ? path[path.size() - 2] : nullptr;
        std::string part = partOfNode(node, parent);
        if (part == "objects")
            part += ":" + node.getName();
        if (part.empty())
        {
            traverse(node);
            return;
        }
        parts_.push_back(part);
        traverse(node);
        parts_.pop_back();
    }
    void apply(osg::Drawable& drawable) override
    {
        if (dynamic_cast<FillCounter*>(drawable.getDrawCallback()))
            return;
        std::string part = parts_.empty() ? "other" : parts_.back();
        if (part == "particles")
            part += ":" + drawable.getName();
        drawable.setDrawCallback(new FillCounter(part, drawable.getDrawCallback(), totals_));
    }

private:
    FillTotals& totals_;
    std::vector<std::string> parts_;
};

void countFill(FillTotals& totals)
{
    if (osg::Group* root = SceneManager::instance().getRootNode())
    {
        CountFillVisitor count(totals);
        root->accept(count);
    }
}

struct CaseSettings
{
    unsigned bots = 3;
    double warm_up_s = 5.0;
    // The measured stretch: seconds of the wall clock, or a number of frames.
    double measured_s = 20.0;
    unsigned measured_frames = 0;
    // The player's tank is destroyed halfway through the warm-up, and shells
    // land around its wreck from then on, in the view the camera keeps of it.
    bool wreck_under_fire = false;
    // Settings of the case, before those of OMBREL_BENCH_SETTINGS.
    std::string settings;
};

void runHostedMatch(benchmark::State& state, const CaseSettings& settings)
{
    if (!program_benchmark::startTheOnlyCase(state))
        return;
    const char* overrides = std::getenv("OMBREL_BENCH_SETTINGS");
    const std::set<std::string> hidden = splitList(std::getenv("OMBREL_BENCH_HIDE"));
    for (const std::string& part : hidden)
        if (!PARTS.count(part) && part.rfind("node:", 0) != 0)
        {
            state.SkipWithError(("OMBREL_BENCH_HIDE names no part \"" + part + "\"").c_str());
            return;
        }
    const char* seed_text = std::getenv("OMBREL_BENCH_SEED");
    const unsigned seed = seed_text && *seed_text ? unsigned(std::strtoul(seed_text, nullptr, 10)) : 1u;
    const char* picture = std::getenv("OMBREL_BENCH_PICTURE");
    const char* fill_text = std::getenv("OMBREL_BENCH_FILL");
    const bool fill = fill_text && std::string(fill_text) == "1";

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
        TankApp* game = nullptr;
        int processors = 0;
        bool shelling = false;
        // The main menu owns the hosted server; it stays while the game task
        // has the focus, until the program ends.
        MainMenu* host = nullptr;
        FillTotals fill_totals;
        // Frames drawn in each whole second since the level was loaded.
        std::chrono::steady_clock::time_point ready;
        std::vector<unsigned> frames_per_second;
        // The processor times at the first frame of each of those seconds.
        std::vector<CpuTimes> cpu_at_second;
        // Counts the frames of the measured stretch and ends it.
        scheduler.addFrameTask(
            [&](float) {
                if (stage >= 2 && stage <= 4)
                {
                    const auto second = std::size_t(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - ready).count());
                    if (second >= frames_per_second.size())
                    {
                        frames_per_second.resize(second + 1, 0u);
                        cpu_at_second.resize(second + 1, cpuTimes());
                    }
                    ++frames_per_second[second];
                }
                if (stage != 4)
                    return;
                ++frames;
                triangles += SceneManager::instance().updateStatistics();
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
                const bool done = settings.measured_frames ? frames >= settings.measured_frames
                                                           : elapsed >= settings.measured_s;
                if (!done)
                    return;
                seconds = elapsed;
                const CpuTimes now = cpuTimes();
                cpu_used.main = now.main - cpu_since.main;
                cpu_used.renderer = now.renderer - cpu_since.renderer;
                cpu_used.waited = now.waited - cpu_since.waited;
                fill_totals.counting = false;
                stage = 5;
            },
            "HostedMatchBenchmark::count", handles);
        std::function<void(void*)> watch = [&](void*) {
            const client_program_test::ProgramView view = client_program_test::viewProgram();
            MainMenu* menu = view.menu;
            GameLogicClientCommon* logic = view.logic;
            LocalPlayer* local = view.local;
            if (stage == 0 && menu)
            {
                applyOverrides(settings.settings);
                if (overrides)
                    applyOverrides(overrides);
                seedProcess(seed);
                client_program_test::hostDeathmatch(*menu, "Benchmark", unusedUdpPort(), 8, settings.bots);
                host = menu;
                seedHostedServer(*menu, seed);
                stage = 1;
            }
            else if (stage == 1 && logic && client_program_test::teamSelectionShown(view))
            {
                // As a player chooses: the key closes the team selection,
                // which would otherwise stay over the measured frames.
                client_program_test::pressKey(SDLK_1);
                ready = std::chrono::steady_clock::now();
                stage = 2;
            }
            else if (stage == 2 && local && local->getControllable())
            {
                since = std::chrono::steady_clock::now();
                stage = 3;
            }
            else if (stage == 3 && settings.wreck_under_fire && !shelling &&
                     std::chrono::steady_clock::now() - since >
                         std::chrono::duration<double>(settings.warm_up_s / 2.0))
            {
                GameLogicServerCommon* server_logic = host ? hostedLogic(*host) : nullptr;
                Tank* tank = server_logic ? serverPlayerTank(*server_logic) : nullptr;
                if (!tank)
                {
                    Console::instance().executeCommand("quit");
                    return;
                }
                const Vector wreck = tank->getPosition();
                server_logic->killTank(game_command::KK_OTHER, tank, udpeer::UNASSIGNED);
                // The hosted server is looked up at each shell: a level
                // loaded anew makes a new game logic.
                scheduler.addTask(
                    [host, wreck, n = 0u](float) mutable {
                        if (GameLogicServerCommon* logic = hostedLogic(*host))
                            shellAround(*logic, wreck, n++);
                    },
                    HIT_PERIOD_S, "HostedMatchBenchmark::shell", handles);
                shelling = true;
            }
            else if (stage == 3 && std::chrono::steady_clock::now() - since >
                                       std::chrono::duration<double>(settings.warm_up_s))
            {
                hideParts(hidden);
                if (fill)
                {
                    countFill(fill_totals);
                    fill_totals.counting = true;
                }
                processors = processorsOfThisThread();
                game = view.game;
                since = std::chrono::steady_clock::now();
                cpu_since = cpuTimes();
                stage = 4;
            }
            else if (stage == 4)
            {
                // Tanks and effects come and go in a live match.
                hideParts(hidden);
                if (fill)
                    countFill(fill_totals);
            }
            else if (stage == 5)
            {
                if (picture && game)
                    osgDB::writeImageFile(*client_program_test::grabGameFrame(*game), picture);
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
            state.counters["frames"] = frames;
            state.counters["triangles"] = triangles / frames;
            state.counters["main_cpu_ms"] = 1000.0 * cpu_used.main / frames;
            state.counters["renderer_cpu_ms"] = 1000.0 * cpu_used.renderer / frames;
            state.counters["run_queue_ms"] = 1000.0 * cpu_used.waited / frames;
            state.counters["processors"] = processors;
            state.counters["seed"] = seed;
            for (const auto& [part, counted] : fill_totals.parts)
                if (fill_totals.viewport_pixels > 0.0)
                {
                    state.counters["fill_" + part] = counted.samples / fill_totals.viewport_pixels / frames;
                    state.counters["draws_" + part] = counted.draws / frames;
                    state.counters["states_" + part] = counted.state_changes / frames;
                    state.counters["programs_" + part] = counted.program_changes / frames;
                }
            // The last second is cut short by the end of the stretch.
            if (frames_per_second.size() > 1)
            {
                const auto worst = std::min_element(frames_per_second.begin(), frames_per_second.end() - 1);
                state.counters["worst_second_frames"] = *worst;
                const std::size_t at = std::size_t(worst - frames_per_second.begin());
                state.counters["worst_second_at"] = double(at);
                const CpuTimes& from = cpu_at_second[at];
                const CpuTimes& to = cpu_at_second[at + 1];
                state.counters["worst_second_cpu_ms"] =
                    1000.0 * (to.main - from.main + to.renderer - from.renderer);
                state.counters["worst_second_waited_ms"] = 1000.0 * (to.waited - from.waited);
            }
        }
    }
}

void BM_HostedDeathmatchFrame(benchmark::State& state) { runHostedMatch(state, CaseSettings{}); }
BENCHMARK(BM_HostedDeathmatchFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FixedViewFrame(benchmark::State& state)
{
    CaseSettings fixed;
    fixed.bots = 0;
    fixed.warm_up_s = 4.0;
    fixed.measured_frames = 150;
    runHostedMatch(state, fixed);
}
BENCHMARK(BM_FixedViewFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The stretch the software renderer loses most frames in: no bots, the
// player's tank destroyed where it spawned, the camera kept on its wreck
// (the spawn selection's view never comes), and shells bursting around the
// wreck without pause; the first second after the kill is warm-up.
void BM_WreckUnderFireFrame(benchmark::State& state)
{
    CaseSettings wreck;
    wreck.bots = 0;
    wreck.warm_up_s = 6.0;
    wreck.measured_s = 12.0;
    wreck.wreck_under_fire = true;
    wreck.settings = "server.logic.spawn_select_delay=1000";
    runHostedMatch(state, wreck);
}
BENCHMARK(BM_WreckUnderFireFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
