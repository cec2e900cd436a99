// Frame times of the client program while its server creates objects or
// players like a hostile one, under the X server of the run (xvfb-run). The
// client hosts a deathmatch on training_ground without bots; once its tank
// is in play, the commands are pushed into the client's peer as if the
// server had sent them, 500 a frame (as many as the client takes from its
// server in a frame); the level's boxes are laid out on a grid over the
// level's middle. One case per process (choose it with --benchmark_filter):
// - BM_CreationsOverReusedIds: 70,000 creations over 3,000 ids;
// - BM_CreationsUnderDistinctIds: 3,000 creations, each under an id of its
//   own, the objects a game could have;
// - BM_CreationsPastTheLimit: creations under ever new ids until the client
//   leaves the game for the objects' number;
// - BM_PlayersPastTheBound: 1,000 players join, each with its name;
// - BM_RenamesAtThePlayerBound: as many players join as the client keeps,
//   then 20,000 renames go round them (at 500 a frame, 5,000 a second once
//   frames take 100 ms), each one a row of the score board;
// - the game modes' own commands, 20,000 of one kind each, naming what the
//   client does not have: BM_KillNoticesOfUnknownPlayers (kills among
//   players that never joined), BM_KilledByUnknownPlayers (the local player
//   killed by one), BM_TeamAssignmentsOfUnknownPlayers,
//   BM_UpgradeNoticesOfTheHeldLevel (the local player's upgrade to the level
//   it has) and BM_BeaconstrikeCommands (in a hosted beaconstrike match on
//   relay_ridge: beacon pickups, drops, explosions and connections naming no
//   beacon and no tank, and conquests of bases the level does not have, in
//   turn). For these, log_bytes is what the program's log file grew by from
//   the first command to the end, and scheduler_entries the live entries of
//   the scheduler after the last frame less those before the first.
// Counters: worst_frame_ms, the longest frame from the first creation to
// ten frames after the last (for the last case: to the frame after the one
// that left the game), mean_frame_ms, frames and frames_over_350ms over the
// same stretch, and for the last case leave_frame_ms, the frame in which the
// game was left. A busy machine stretches the wall time of a frame far more
// than the work in it: worst_frame_cpu_ms and mean_frame_cpu_ms are the
// processor time of the main thread (the game, the flood's handling, the
// scene graph; not the software renderer's threads) in those frames.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <time.h>

#include "ClientProgramTestSupport.h"
#include "ProgramBenchmarkCase.h"
#include "Console.h"
#include "HostileServerCommands.h"
#include "Matrix.h"
#include "RegisteredFpGroup.h"
#include "Log.h"
#include "Scheduler.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "UnusedPort.h"
#include "app/TankApp.h"
#include "menus/GUIHostMenu.h"
#include "menus/MainMenu.h"
#include "network/ServerToClientCommands.h"
#include "objects/GameState.h"
#include "objects/RigidBody.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

namespace
{

using hostile_server::gameCommand;
using hostile_server::schedulerEntries;
using hostile_server::wireOf;

// Far from the ids the real server gives the level's objects and the tank.
constexpr std::uint32_t FIRST_ID = 20000;
constexpr unsigned PER_FRAME = 500;

enum class Kind
{
    CREATIONS,
    PLAYERS,
    RENAMES,
    KILL_NOTICES,
    KILLED_BY,
    TEAM_ASSIGNMENTS,
    UPGRADE_NOTICES,
    BEACONSTRIKE
};

struct Flood
{
    std::size_t creations = 0;
    // Ids in use repeat after this many; 0: every creation a new id.
    std::uint32_t distinct_ids = 0;
    bool until_left = false;
    Kind kind = Kind::CREATIONS;
};

constexpr unsigned HOSTILE_PLAYERS = 1000;
constexpr unsigned RENAMES = 20000;
constexpr unsigned GAME_COMMANDS = 20000;

// Far from any address of the loopback server's players.
udpeer::SystemAddress hostilePlayer(unsigned i)
{
    return udpeer::SystemAddress(0x0000000Bu + (i << 8), 6000);
}

// count players joining, each followed by its name.
std::vector<std::vector<std::uint8_t>> playerJoins(unsigned count)
{
    std::vector<std::vector<std::uint8_t>> packets;
    for (unsigned i = 0; i < count; ++i)
    {
        network::CreatePlayerCmd join(hostilePlayer(i));
        network::StringMessageCmd name(network::SMT_PLAYER_NAME, "Hostile " + std::to_string(i),
                                       hostilePlayer(i));
        packets.push_back(wireOf(join));
        packets.push_back(wireOf(name));
    }
    return packets;
}

// The players the client keeps, then renames going round them.
std::vector<std::vector<std::uint8_t>> renamesAtTheBound()
{
    const unsigned kept = PuppetMasterClient::MAX_REMOTE_PLAYERS;
    std::vector<std::vector<std::uint8_t>> packets = playerJoins(kept);
    for (unsigned r = 0; r < RENAMES; ++r)
    {
        network::StringMessageCmd name(network::SMT_PLAYER_NAME, "Renamed " + std::to_string(r),
                                       hostilePlayer(r % kept));
        packets.push_back(wireOf(name));
    }
    return packets;
}

// GAME_COMMANDS of the game modes' own kind, naming players that never
// joined, beacons and tanks the client does not have, or the local player.
std::vector<std::vector<std::uint8_t>> gameCommands(Kind kind, const udpeer::SystemAddress& local)
{
    using namespace game_command;
    std::vector<std::vector<std::uint8_t>> packets;
    packets.reserve(GAME_COMMANDS);
    for (unsigned i = 0; i < GAME_COMMANDS; ++i)
    {
        // Far from the ids the real server gives the level's objects and tanks.
        const std::uint16_t unknown_id = std::uint16_t(FIRST_ID + i % 1000);
        switch (kind)
        {
        case Kind::KILL_NOTICES:
        case Kind::KILLED_BY:
        {
            Kill kill;
            kill.first = hostilePlayer(i % HOSTILE_PLAYERS);
            kill.second = kind == Kind::KILLED_BY ? local : hostilePlayer((i + 1) % HOSTILE_PLAYERS);
            kill.kind = KK_MISSILE;
            packets.push_back(gameCommand(GSC_KILL, kill));
            break;
        }
        case Kind::TEAM_ASSIGNMENTS:
        {
            TeamAssignment assignment;
            assignment.player = hostilePlayer(i % HOSTILE_PLAYERS);
            assignment.team = 0;
            packets.push_back(gameCommand(GSC_TEAM, assignment));
            break;
        }
        case Kind::UPGRADE_NOTICES:
        {
            UpgradeLevel upgrade;
            upgrade.player = local;
            upgrade.category = std::uint8_t(i % 3);
            upgrade.level = 0;
            packets.push_back(gameCommand(GSC_UPGRADE_LEVEL, upgrade));
            break;
        }
        default:
            switch (i % 5)
            {
            case 0:
            {
                BeaconPickup pickup;
                pickup.tank = unknown_id;
                pickup.beacon = unknown_id;
                packets.push_back(gameCommand(GSC_BEACON_PICKUP, pickup));
                break;
            }
            case 1:
            {
                ObjectId tank;
                tank.id = unknown_id;
                packets.push_back(gameCommand(GSC_BEACON_DROP, tank));
                break;
            }
            case 2:
            {
                ObjectId beacon;
                beacon.id = unknown_id;
                packets.push_back(gameCommand(GSC_BEACON_EXPLOSION, beacon));
                break;
            }
            case 3:
            {
                BeaconConnections connections;
                connections.connections = {{unknown_id, unknown_id}};
                packets.push_back(gameCommand(GSC_BEACON_CONNECTIONS, connections));
                break;
            }
            default:
            {
                BaseConquered conquered;
                conquered.stage_index = 200;
                packets.push_back(gameCommand(GSC_BASE_CONQUERED, conquered));
                break;
            }
            }
            break;
        }
    }
    return packets;
}

bool isGameCommandFlood(Kind kind)
{
    return kind != Kind::CREATIONS && kind != Kind::PLAYERS && kind != Kind::RENAMES;
}

std::uintmax_t logFileBytes()
{
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(s_log.getFileName(), ignored);
    return ignored ? 0 : size;
}

// The main menu's host screen: a game of the mode on the level, without bots.
void hostGame(MainMenu& menu, const char* level, const char* mode, unsigned port)
{
    client_program_test::click(menu.getRootWindow()->getChild("main_menu/host_btn"));
    GUIHostMenu& host = *menu.getHostMenu();
    host.getNameEditbox()->setText("Benchmark");
    host.getPortEditbox()->setText(std::to_string(port));
    host.getMapCombobox()->setText(level);
    CEGUI::WindowEventArgs accepted(host.getMapCombobox());
    host.getMapCombobox()->fireEvent(CEGUI::Combobox::EventListSelectionAccepted, accepted);
    host.getGameTypeCombobox()->setText(mode);
    host.getMaxPlayersCombobox()->setText("8");
    host.getBotLimitCombobox()->setText("0");
    client_program_test::click(menu.getRootWindow()->getChild("hostmenu/host_btn"));
}

// The wire form of each box, built once: the flood itself costs the client,
// not the benchmark.
std::vector<std::vector<std::uint8_t>> boxCreations(std::size_t count)
{
    GameState world;
    std::unique_ptr<RigidBody> box = RigidBody::create("box", "RigidBody", world.getSimulator(), false);
    std::vector<std::vector<std::uint8_t>> packets;
    packets.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // 60 by 50 boxes 2.5 m apart around the level's middle, at rest above it.
        Matrix transform;
        transform.loadIdentity();
        transform.setTranslation(Vector(256.0f + 2.5f * float(i % 60) - 75.0f, 12.0f,
                                        264.0f + 2.5f * float((i / 60) % 50) - 62.5f));
        box->setTransform(transform);
        box->setId(static_cast<std::uint16_t>(FIRST_ID + i));
        packets.push_back(wireOf(network::CreateGameObjectCmd(*box)));
    }
    return packets;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

void push(udpeer::Peer& peer, const std::vector<std::uint8_t>& bytes, const udpeer::SystemAddress& server)
{
    udpeer::Packet* packet = peer.allocatePacket(bytes.size());
    std::copy(bytes.begin(), bytes.end(), packet->data);
    packet->systemAddress = server;
    packet->local = true;
    peer.pushBackPacket(packet, false);
}

void runFlood(benchmark::State& state, const Flood& flood)
{
    if (!program_benchmark::startTheOnlyCase(state))
        return;
    const std::size_t built = flood.distinct_ids ? flood.distinct_ids : flood.creations;
    const auto build = [&] {
        switch (flood.kind)
        {
        case Kind::PLAYERS:
            return playerJoins(HOSTILE_PLAYERS);
        case Kind::RENAMES:
            return renamesAtTheBound();
        case Kind::CREATIONS:
            return boxCreations(built);
        default:
            return gameCommands(flood.kind, client_program_test::viewProgram().local->getAddress());
        }
    };
    // Made once the program has read its settings, before the measured frames.
    std::vector<std::vector<std::uint8_t>> packets;
    std::uintmax_t log_bytes_before = 0;
    std::size_t entries_before = 0;

    for (auto _ : state)
    {
        RegisteredFpGroup handles;
        Scheduler& scheduler = Scheduler::instance();
        int stage = 0;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point last_frame;
        std::vector<double> frame_ms;
        std::vector<double> frame_cpu_ms;
        double last_cpu_ms = 0.0;
        double leave_frame_ms = 0.0;
        std::size_t pushed = 0;
        std::size_t players_kept = 0;
        unsigned frames_after = 0;
        udpeer::Peer* peer = nullptr;
        udpeer::SystemAddress server;

        scheduler.addFrameTask(
            [&](float) {
                if (stage != 3)
                    return;
                const auto now = std::chrono::steady_clock::now();
                const double cpu_ms = threadCpuMs();
                if (pushed > 0)
                {
                    frame_ms.push_back(std::chrono::duration<double, std::milli>(now - last_frame).count());
                    frame_cpu_ms.push_back(cpu_ms - last_cpu_ms);
                }
                last_frame = now;
                last_cpu_ms = cpu_ms;
                const client_program_test::ProgramView view = client_program_test::viewProgram();
                if (view.client)
                    players_kept = view.client->getRemotePlayers().size();
                if (!view.game)
                {
                    // The game was left in the frame just measured.
                    if (flood.until_left && leave_frame_ms == 0.0 && !frame_ms.empty())
                        leave_frame_ms = frame_ms.back();
                    if (++frames_after > 1)
                        stage = 4;
                    return;
                }
                if (pushed >= flood.creations && !flood.until_left)
                {
                    if (++frames_after >= 10)
                        stage = 4;
                    return;
                }
                for (unsigned i = 0; i < PER_FRAME && (flood.until_left || pushed < flood.creations); ++i)
                {
                    push(*peer, packets[pushed % packets.size()], server);
                    ++pushed;
                }
            },
            "HostileServerBenchmark::frame", handles);
        std::function<void(void*)> watch = [&](void*) {
            const client_program_test::ProgramView view = client_program_test::viewProgram();
            if (stage == 0 && view.menu)
            {
                if (flood.kind == Kind::BEACONSTRIKE)
                    hostGame(*view.menu, "relay_ridge", "Beaconstrike", unusedUdpPort());
                else
                    client_program_test::hostDeathmatch(*view.menu, "Benchmark", unusedUdpPort(), 8, 0);
                stage = 1;
            }
            // Beaconstrike's commands need no tank of the player's: its
            // match is flooded once the level is in play.
            else if (stage == 1 && view.logic &&
                     (flood.kind == Kind::BEACONSTRIKE || client_program_test::teamSelectionShown(view)))
            {
                client_program_test::pressKey(SDLK_1);
                stage = 2;
            }
            else if (stage == 2 && view.local && view.game &&
                     (flood.kind == Kind::BEACONSTRIKE || view.local->getControllable()))
            {
                if (since == std::chrono::steady_clock::time_point())
                    since = std::chrono::steady_clock::now();
                else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(2))
                {
                    peer = view.game->getPeer();
                    const std::vector<udpeer::SystemAddress> connections = peer->getConnectionList();
                    if (connections.empty())
                    {
                        Console::instance().executeCommand("quit");
                        return;
                    }
                    server = connections.front();
                    packets = build();
                    log_bytes_before = logFileBytes();
                    entries_before = schedulerEntries();
                    stage = 3;
                }
            }
            else if (stage == 4)
            {
                Console::instance().executeCommand("quit");
                return;
            }
            scheduler.addEvent(watch, 0.05f, nullptr, "HostileServerBenchmark::watch", handles);
        };
        scheduler.addEvent(watch, 0.5f, nullptr, "HostileServerBenchmark::watch", handles);

        std::size_t entries_after = 0;
        scheduler.addFrameTask(
            [&](float) {
                if (stage == 4 && entries_after == 0)
                    entries_after = schedulerEntries();
            },
            "HostileServerBenchmark::count", handles);
        const int status = client_program_test::runClient();
        handles.deregisterAll();
        if (status != 0 || frame_ms.empty() || stage != 4)
        {
            state.SkipWithError("the client did not take the flood");
            continue;
        }
        double sum = 0.0;
        for (double ms : frame_ms)
            sum += ms;
        state.SetIterationTime(sum * 0.001 / double(frame_ms.size()));
        state.counters["worst_frame_ms"] = *std::max_element(frame_ms.begin(), frame_ms.end());
        state.counters["mean_frame_ms"] = sum / double(frame_ms.size());
        state.counters["frames"] = double(frame_ms.size());
        state.counters["frames_over_350ms"] =
            double(std::count_if(frame_ms.begin(), frame_ms.end(), [](double ms) { return ms >= 350.0; }));
        double cpu_sum = 0.0;
        for (double ms : frame_cpu_ms)
            cpu_sum += ms;
        state.counters["worst_frame_cpu_ms"] = *std::max_element(frame_cpu_ms.begin(), frame_cpu_ms.end());
        state.counters["mean_frame_cpu_ms"] = cpu_sum / double(frame_cpu_ms.size());
        state.counters[flood.kind == Kind::CREATIONS ? "creations" : "packets"] = double(pushed);
        if (flood.kind == Kind::PLAYERS || flood.kind == Kind::RENAMES)
            state.counters["players_kept"] = double(players_kept);
        if (isGameCommandFlood(flood.kind))
        {
            state.counters["log_bytes"] = double(logFileBytes() - log_bytes_before);
            state.counters["scheduler_entries"] = double(entries_after) - double(entries_before);
        }
        if (flood.until_left)
            state.counters["leave_frame_ms"] = leave_frame_ms;
    }
}

void BM_CreationsOverReusedIds(benchmark::State& state) { runFlood(state, Flood{70000, 3000, false}); }
BENCHMARK(BM_CreationsOverReusedIds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CreationsUnderDistinctIds(benchmark::State& state) { runFlood(state, Flood{3000, 0, false}); }
BENCHMARK(BM_CreationsUnderDistinctIds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CreationsPastTheLimit(benchmark::State& state) { runFlood(state, Flood{6000, 0, true}); }
BENCHMARK(BM_CreationsPastTheLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlayersPastTheBound(benchmark::State& state)
{
    runFlood(state, Flood{2 * HOSTILE_PLAYERS, 0, false, Kind::PLAYERS});
}
BENCHMARK(BM_PlayersPastTheBound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenamesAtThePlayerBound(benchmark::State& state)
{
    runFlood(state, Flood{2 * PuppetMasterClient::MAX_REMOTE_PLAYERS + RENAMES, 0, false, Kind::RENAMES});
}
BENCHMARK(BM_RenamesAtThePlayerBound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace
{

void runGameCommands(benchmark::State& state, Kind kind)
{
    runFlood(state, Flood{GAME_COMMANDS, 0, false, kind});
}

void BM_KillNoticesOfUnknownPlayers(benchmark::State& state) { runGameCommands(state, Kind::KILL_NOTICES); }
BENCHMARK(BM_KillNoticesOfUnknownPlayers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KilledByUnknownPlayers(benchmark::State& state) { runGameCommands(state, Kind::KILLED_BY); }
BENCHMARK(BM_KilledByUnknownPlayers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TeamAssignmentsOfUnknownPlayers(benchmark::State& state)
{
    runGameCommands(state, Kind::TEAM_ASSIGNMENTS);
}
BENCHMARK(BM_TeamAssignmentsOfUnknownPlayers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UpgradeNoticesOfTheHeldLevel(benchmark::State& state)
{
    runGameCommands(state, Kind::UPGRADE_NOTICES);
}
BENCHMARK(BM_UpgradeNoticesOfTheHeldLevel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BeaconstrikeCommands(benchmark::State& state) { runGameCommands(state, Kind::BEACONSTRIKE); }
BENCHMARK(BM_BeaconstrikeCommands)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
