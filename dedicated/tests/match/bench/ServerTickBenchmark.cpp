// The dedicated server's whole tick with N "hornet" tanks on "training_ground"
// in deathmatch, each driven by its own client on 127.0.0.1: physics step,
// state send and network pump, at the server's configured rates on real time.
//
// The clients run in a child process forked before the server starts, so
// that their work is not counted: each is a bare peer that joins, answers the
// ready request, asks to spawn and then sends driving input at the client's
// input rate, counting what it receives. In serverTickParked every client's
// tank drives apart from the others for a few seconds after its spawn and
// then stands still (the clients send empty input); the measurement starts
// once they had time to come to rest.
//
// Counters:
//   tick_us          the server's busy time per physics step (scheduler
//                    frames that ran at least one task), mean over the window
//   cpu_ms_per_game_s the server process's CPU time (its network thread too)
//                    per second of game time
//   wire_B_per_client_s  what the server's socket sent (ENet's headers
//                    included) per client and second
//   delivered        game messages the clients received / the server sent
//                    them, over the whole run
//   moving_tanks     tanks faster than a parked body may be, sampled once a
//                    second (at the end in the lockstep runs); each is sent
//                    at full rate (OMBREL_BENCH_LOG=1 logs where they are)
//
// serverStepLockstep is the repeatable companion: N bots play on the same
// level without sockets, stepped by a fixed time per call, so that an
// instruction count (valgrind --tool=callgrind
// --toggle-collect='*measuredSteps*') compares two builds under any load.
// serverStepLockstepParked parks them as serverTickParked does. Their
// counters: step_us (wall time per physics step, logic ticks included) and
// pose_sum, a sum over the tanks' poses at the end that tells whether a
// change moved any body.
//
// Run from the top of the source tree after building generated_data:
//   taskset -c 3 build/bench_server_tick [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <ode/misc.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GameRequest.h"
#include "GlobalParameters.h"
#include "objects/GameState.h"
#include "Log.h"
#include "server/NetworkServer.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "players/ServerPlayer.h"
#include "network/VersionInfo.h"
#include "network/ClientToServerCommands.h"
#include "network/NetworkCommand.h"
#include "network/GamePacketIds.h"
#include "network/VersionHandshakePlugin.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerCommon.h"
#include "physics/OdeRigidBody.h"
#include "profiler/Profiler.h"
#include "objects/RigidBody.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"
#include "udpeer/Plugin.h"
#include "udpeer/Statistics.h"

namespace
{
using Clock = std::chrono::steady_clock;

constexpr float MEASURE_SECONDS = 10.0f;
constexpr float JOIN_SECONDS = 60.0f;
// Parked tanks first drive apart for this long: the level has six start
// positions, and tanks left where they spawned would push one another for
// ever instead of resting.
constexpr float SPREAD_SECONDS = 5.0f;
// Then the server runs this long more before measuring, for them to settle.
constexpr float SETTLE_SECONDS = 4.0f;

float seconds(Clock::duration d) { return std::chrono::duration<float>(d).count(); }

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void loadServerConfiguration(unsigned clients, unsigned port)
{
    // As ombreld, which never reads its profiles.
    profiler::ProfileScope::setEnabled(false);
    GlobalParameters& params = GlobalParameters::instance();
    for (const char* file :
         {"config_server.xml", "config_common.xml", "data/config/teams.xml", "data/config/weapon_systems.xml",
          "data/config/tanks.xml", "data/config/upgrade_system.xml"})
        params.loadParameters(file);
    params.set<unsigned>("server.settings.listen_port", port);
    params.set<unsigned>("server.settings.max_connections", clients + 1);
    params.set<unsigned>("server.settings.bot_limit", 0);
    // Every client comes from 127.0.0.1.
    params.set<unsigned>("server.protection.max_connections_per_address", clients);
    params.set<float>("server.settings.time_limit", 3600.0f);
    params.set<std::string>("server.settings.name", "benchmark");
}

// ---- the clients (child process) ------------------------------------------------

// Counts every message that came off the wire, those that later plug-ins
// absorb (the version handshake's) included: the server counts them as sent.
class ArrivalCounter : public udpeer::Plugin
{
public:
    udpeer::PluginResult onReceive(udpeer::Peer*, udpeer::Packet* packet) override
    {
        if (!packet->local)
            ++arrived_;
        return udpeer::PluginResult::CONTINUE;
    }
    std::uint64_t arrived() const { return arrived_; }

private:
    std::uint64_t arrived_ = 0;
};

class BareClient
{
public:
    BareClient(unsigned index, unsigned port, bool parked) : index_(index), parked_(parked)
    {
        if (!peer_.startup(1, 0))
            throw std::runtime_error("client peer did not start");
        peer_.attachPlugin(&counter_);
        // A client's handshake plug-in owns itself (it goes once done).
        peer_.attachPlugin(new network::VersionHandshakePlugin(
            network::ClientVersionCallback([](const VersionInfo&) { return network::AVCR_ACCEPT; })));
        peer_.connect("127.0.0.1", std::uint16_t(port));
    }
    ~BareClient() { peer_.shutdown(0); }

    void pump(Clock::time_point now)
    {
        while (udpeer::Packet* packet = peer_.receive())
        {
            handle(*packet);
            peer_.deallocatePacket(packet);
        }
        if (ready_ && now >= next_input_)
        {
            next_input_ = now + std::chrono::milliseconds(50);
            sendInput(now);
        }
    }
    std::uint64_t received() const { return counter_.arrived(); }

private:
    void handle(udpeer::Packet& packet)
    {
        if (packet.length == 0)
            return;
        std::uint8_t id = packet.data[0];
        if (id == udpeer::ID_TIMESTAMP && packet.length > udpeer::TIMESTAMP_HEADER_BYTES)
            id = packet.data[udpeer::TIMESTAMP_HEADER_BYTES];
        if (id == udpeer::ID_NOTICE_CONNECTION_ACCEPTED)
        {
            server_ = packet.systemAddress;
            network::SetPlayerDataCmd data("bench" + std::to_string(index_), 0, 0);
            data.send(&peer_);
            return;
        }
        if (id == network::TPI_REQUEST_READY)
        {
            network::SimpleCmd ready(network::TPI_READY);
            ready.NetworkCommandClient::send(&peer_);
            const udpeer::SystemAddress self = peer_.getExternalAddress(server_);
            game_command::TeamChangeRequest team;
            team.player = self;
            team.team = 0;
            sendGameRequest(peer_, game_command::GCC_TEAM_CHANGE, team);
            game_command::RespawnRequest respawn;
            respawn.player = self;
            sendGameRequest(peer_, game_command::GCC_RESPAWN, respawn);
            ready_ = true;
            park_at_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<float>(SPREAD_SECONDS));
            return;
        }
    }

    // Full throttle, turning one way or the other for a few seconds at a time.
    void sendInput(Clock::time_point now)
    {
        const auto phase =
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() / 3 + index_;
        const bool drive = !parked_ || now < park_at_;
        PlayerInput input;
        input.accelerate_ = drive;
        input.turn_left_ = drive && phase % 3 == 0;
        input.turn_right_ = drive && phase % 3 == 1;
        network::PlayerInputCmd command(input, sequence_++);
        command.send(&peer_);
    }

    unsigned index_;
    bool parked_;
    // Before the peer, which detaches it when it goes.
    ArrivalCounter counter_;
    udpeer::Peer peer_;
    udpeer::SystemAddress server_ = udpeer::UNASSIGNED;
    bool ready_ = false;
    Clock::time_point park_at_;
    std::uint8_t sequence_ = 0;
    Clock::time_point next_input_;
};

volatile std::sig_atomic_t g_stop = 0;
// The log's standard output, thrown away: the benchmark prints its counters.
std::ostream g_quiet(nullptr);

// Runs until SIGTERM, then writes the messages received over all clients to
// `report` and ends the process.
[[noreturn]] void runClients(unsigned count, bool parked, unsigned port, int report)
{
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    own_version_ = VERSION_CLIENT;
    s_log.setStandardOutput(g_quiet);
    std::uint64_t received = 0;
    {
        // The server needs a moment to listen.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::unique_ptr<BareClient>> clients;
        for (unsigned i = 0; i < count; ++i)
            clients.push_back(std::make_unique<BareClient>(i, port, parked));
        while (!g_stop)
        {
            const auto now = Clock::now();
            for (auto& client : clients)
                client->pump(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& client : clients)
            received += client->received();
    }
    const ssize_t written = write(report, &received, sizeof received);
    _exit(written == sizeof received ? 0 : 1);
}

// Run pinned to one core (taskset -c N), the server would share it with its
// clients: they move to every other core instead, so that the core measured
// is the server's alone.
void moveOffTheServersCores()
{
    cpu_set_t server_cores;
    if (sched_getaffinity(0, sizeof server_cores, &server_cores) != 0)
        return;
    const long cores = std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), CPU_SETSIZE);
    cpu_set_t others;
    CPU_ZERO(&others);
    for (long core = 0; core < cores; ++core)
        if (!CPU_ISSET(core, &server_cores))
            CPU_SET(core, &others);
    if (CPU_COUNT(&others) > 0)
        sched_setaffinity(0, sizeof others, &others);
}

// ---- the server (this process) --------------------------------------------------

unsigned spawnedTanks(PuppetMasterServer& master)
{
    unsigned count = 0;
    for (ServerPlayer& player : master.getPlayers())
        count += player.getControllable() ? 1 : 0;
    return count;
}

// Tanks faster than the speeds below which a body counts as parked: each of
// them is sent at full rate.
unsigned movingTanks(PuppetMasterServer& master)
{
    unsigned count = 0;
    for (ServerPlayer& player : master.getPlayers())
    {
        const auto* tank = dynamic_cast<const Tank*>(player.getControllable());
        if (!tank || !tank->getTarget())
            continue;
        const physics::OdeRigidBody& body = *tank->getTarget();
        if (body.getLinearVel().length() > RigidBody::REST_LINEAR_SPEED ||
            body.getAngularVel().length() > RigidBody::REST_ANGULAR_SPEED)
        {
            ++count;
            if (std::getenv("OMBREL_BENCH_LOG"))
            {
                const Vector position = tank->getTransform(false).getTranslation();
                s_log << "moving " << *tank << " at " << position.x_ << " " << position.y_ << " "
                      << position.z_ << " v " << body.getLinearVel().length() << " w "
                      << body.getAngularVel().length() << "\n";
            }
        }
    }
    return count;
}

void runServerTick(benchmark::State& state, bool parked)
{
    const unsigned clients = unsigned(state.range(0));
    const unsigned port = 21000 + unsigned(getpid()) % 20000;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
    {
        state.SkipWithError("pipe failed");
        return;
    }
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipe_ends[0]);
        moveOffTheServersCores();
        runClients(clients, parked, port, pipe_ends[1]);
    }
    close(pipe_ends[1]);

    own_version_ = VERSION_SERVER;
    // OMBREL_BENCH_LOG=1 shows the server's log.
    if (!std::getenv("OMBREL_BENCH_LOG"))
        s_log.setStandardOutput(g_quiet);
    loadServerConfiguration(clients, port);
    const float physics_fps = *GlobalParameters::instance().get<float>("physics.fps");
    const float target_fps = *GlobalParameters::instance().get<float>("server.app.target_fps");

    float tick_us = 0.0f;
    double cpu_ms_per_game_s = 0.0;
    double wire_per_client = 0.0;
    std::uint64_t sent_messages = 0;
    unsigned spawned = 0;
    double moving = 0.0;
    {
        NetworkServer server;
        server.start();
        PuppetMasterServer& master = *server.getPuppetMaster();
        master.loadMap("training_ground", "Deathmatch");

        // As ombreld's main loop: one scheduler pass (physics, state sends and
        // the network pump as they fall due), then a sleep toward
        // server.app.target_fps.
        const auto frame = std::chrono::duration<float>(1.0f / target_fps);
        auto last = Clock::now();
        auto step = [&] {
            const auto now = Clock::now();
            Scheduler::instance().update(seconds(now - last));
            last = now;
            const auto busy = Clock::now() - now;
            if (busy < frame)
                std::this_thread::sleep_for(frame - busy);
            return busy;
        };
        const auto join_deadline = Clock::now() + std::chrono::duration<float>(JOIN_SECONDS);
        while (spawnedTanks(master) < clients && Clock::now() < join_deadline)
            step();
        spawned = spawnedTanks(master);
        if (parked)
        {
            const auto settled = Clock::now() + std::chrono::duration<float>(SPREAD_SECONDS + SETTLE_SECONDS);
            while (Clock::now() < settled)
                step();
        }

        udpeer::Statistics before;
        server.getInterface()->getStatistics(udpeer::UNASSIGNED, before);
        const double cpu_before = processCpuSeconds();
        const auto start = Clock::now();
        Clock::duration busy{};
        unsigned samples = 0;
        unsigned frames = 0;
        for (auto _ : state)
        {
            while (seconds(Clock::now() - start) < MEASURE_SECONDS)
            {
                busy += step();
                // About once a second, outside the measured busy time.
                if (++frames % unsigned(target_fps) == 0)
                {
                    moving += movingTanks(master);
                    ++samples;
                }
            }
        }
        moving = samples ? moving / samples : 0.0;
        const float game_seconds = seconds(Clock::now() - start);
        const double cpu = processCpuSeconds() - cpu_before;
        udpeer::Statistics after;
        server.getInterface()->getStatistics(udpeer::UNASSIGNED, after);

        tick_us = 1e6f * seconds(busy) / (game_seconds * physics_fps);
        cpu_ms_per_game_s = 1e3 * cpu / game_seconds;
        wire_per_client = double(after.totalBitsSent - before.totalBitsSent) / 8.0 / clients / game_seconds;
        // The game stops; the socket is still served (resends, what the
        // clients send, the handshake of a late client) while the last
        // packets reach the clients.
        const auto drain = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < drain)
        {
            while (udpeer::Packet* packet = server.getInterface()->receive())
                server.getInterface()->deallocatePacket(packet);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        server.getInterface()->getStatistics(udpeer::UNASSIGNED, after);
        sent_messages = after.messagesSent;

        kill(child, SIGTERM);
        std::uint64_t received = 0;
        const bool reported = read(pipe_ends[0], &received, sizeof received) == ssize_t(sizeof received);
        int status = 0;
        waitpid(child, &status, 0);
        close(pipe_ends[0]);
        if (!reported)
        {
            state.SkipWithError("the clients did not report");
            return;
        }
        state.counters["delivered"] = sent_messages ? double(received) / double(sent_messages) : 0.0;
    }
    state.SetIterationTime(MEASURE_SECONDS);
    state.counters["tanks"] = spawned;
    state.counters["tick_us"] = tick_us;
    state.counters["cpu_ms_per_game_s"] = cpu_ms_per_game_s;
    state.counters["wire_B_per_client_s"] = wire_per_client;
    state.counters["moving_tanks"] = moving;
}

// ---- lockstep, without sockets --------------------------------------------------

constexpr float LOCKSTEP_DT = 1.0f / 60.0f;
// Steps between two inputs of a player: the client's input rate (50 ms).
constexpr unsigned LOCKSTEP_INPUT_STEPS = 3;
// Every tank is placed after this long (six start positions, each free once
// the tank spawned on it drove off); then they drive a while.
constexpr unsigned LOCKSTEP_WARMUP_STEPS = 60 * 30;
constexpr unsigned LOCKSTEP_MEASURED_STEPS = 600;

// A client-to-server command as the server would receive it from sender.
template<class Command, class... Args>
void deliver(PuppetMasterServer& master, const udpeer::SystemAddress& sender, Args&&... args)
{
    Command sent(std::forward<Args>(args)...);
    udpeer::BitStream bits;
    sent.writeToBitstream(bits);
    Command received(sender);
    received.readFromBitstream(bits);
    received.execute(&master);
}

template<class Request>
void deliverRequest(PuppetMasterServer& master, const udpeer::SystemAddress& sender, std::uint8_t type,
                    const Request& request)
{
    udpeer::BitStream payload;
    request.write(payload);
    deliver<network::CustomClientCmd>(master, sender, type, payload);
}

// The players of the lockstep run: no connection, their commands handed to
// the replication manager directly; they drive as the bare clients do, the
// game time standing in for the clock (parked ones stop SPREAD_SECONDS
// after their spawn).
class LockstepPlayers
{
public:
    LockstepPlayers(PuppetMasterServer& master, unsigned count, bool parked)
        : master_(master), parked_(parked), sequence_(count, 0), spawn_step_(count, NOT_SPAWNED)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            // Nobody listens there: what the server sends them goes nowhere.
            const udpeer::SystemAddress address(0x0100007fu, std::uint16_t(40000 + i));
            addresses_.push_back(address);
            master_.addPlayer(address);
            deliver<network::SetPlayerDataCmd>(master_, address, "bench" + std::to_string(i), 0u, 0u);
        }
    }

    // Each joins, then asks to spawn until it has a tank (a start position
    // is taken while a tank stands on it).
    void step(unsigned step_index)
    {
        if (step_index % LOCKSTEP_INPUT_STEPS != 0)
            return;
        const unsigned second = step_index / 60;
        for (unsigned i = 0; i < addresses_.size(); ++i)
        {
            const udpeer::SystemAddress& address = addresses_[i];
            ServerPlayer* player = master_.getPlayer(address);
            if (!player)
                continue;
            while (player->getPendingReadies() != 0)
                master_.onPlayerReady(address);
            if (!player->getControllable())
            {
                if (step_index % 30 == 0)
                {
                    game_command::TeamChangeRequest team;
                    team.player = address;
                    team.team = 0;
                    deliverRequest(master_, address, game_command::GCC_TEAM_CHANGE, team);
                    game_command::RespawnRequest respawn;
                    respawn.player = address;
                    deliverRequest(master_, address, game_command::GCC_RESPAWN, respawn);
                }
                continue;
            }
            if (spawn_step_[i] == NOT_SPAWNED)
                spawn_step_[i] = step_index;
            const bool drive = !parked_ || step_index < spawn_step_[i] + unsigned(SPREAD_SECONDS * 60.0f);
            const unsigned phase = second / 3 + i;
            PlayerInput input;
            input.accelerate_ = drive;
            input.turn_left_ = drive && phase % 3 == 0;
            input.turn_right_ = drive && phase % 3 == 1;
            deliver<network::PlayerInputCmd>(master_, address, input, sequence_[i]++);
        }
    }

private:
    static constexpr unsigned NOT_SPAWNED = ~0u;

    PuppetMasterServer& master_;
    bool parked_;
    std::vector<udpeer::SystemAddress> addresses_;
    std::vector<std::uint8_t> sequence_;
    std::vector<unsigned> spawn_step_;
};

// Not inlined: callgrind's --toggle-collect finds it by name.
__attribute__((noinline)) void measuredSteps(LockstepPlayers& players, unsigned first, unsigned steps)
{
    for (unsigned i = first; i < first + steps; ++i)
    {
        players.step(i);
        Scheduler::instance().update(LOCKSTEP_DT);
    }
}

double poseSum(PuppetMasterServer& master)
{
    double sum = 0.0;
    for (const auto& entry : master.getGameState()->getGameObjects())
    {
        const auto* tank = dynamic_cast<const Tank*>(entry.second.get());
        if (!tank || !tank->getTarget())
            continue;
        const Matrix pose = tank->getTransform(false);
        for (float element : pose.m_)
            sum += double(element);
    }
    return sum;
}

void runServerStepLockstep(benchmark::State& state, bool parked)
{
    const unsigned clients = unsigned(state.range(0));
    own_version_ = VERSION_SERVER;
    if (!std::getenv("OMBREL_BENCH_LOG"))
        s_log.setStandardOutput(g_quiet);
    const unsigned port = 21000 + unsigned(getpid()) % 20000;
    loadServerConfiguration(clients, port);

    unsigned spawned = 0;
    double sum = 0.0;
    double step_us = 0.0;
    unsigned moving = 0;
    {
        NetworkServer server;
        server.start();
        PuppetMasterServer& master = *server.getPuppetMaster();
        master.loadMap("training_ground", "Deathmatch");
        // The solver draws from a process-wide generator of its own, which
        // the benchmarks run before this one have advanced.
        dRandSetSeed(1);
        // Spawn positions and tank choices are drawn at random.
        if (auto* logic = dynamic_cast<GameLogicServerCommon*>(master.getGameLogic()))
            logic->setRandomSeed(1);
        LockstepPlayers players(master, clients, parked);
        const unsigned warmup =
            LOCKSTEP_WARMUP_STEPS + (parked ? unsigned((SPREAD_SECONDS + SETTLE_SECONDS) * 60.0f) : 0u);
        for (unsigned i = 0; i < warmup; ++i)
        {
            players.step(i);
            Scheduler::instance().update(LOCKSTEP_DT);
        }
        spawned = spawnedTanks(master);
        for (auto _ : state)
        {
            const auto start = Clock::now();
            measuredSteps(players, warmup, LOCKSTEP_MEASURED_STEPS);
            step_us = 1e6 * seconds(Clock::now() - start) / LOCKSTEP_MEASURED_STEPS;
        }
        sum = poseSum(master);
        moving = movingTanks(master);
        master.clearLevel();
    }
    Tank::setTerrainData(nullptr);
    state.counters["tanks"] = spawned;
    state.counters["step_us"] = step_us;
    state.counters["pose_sum"] = sum;
    state.counters["moving_tanks"] = moving;
    // The counter shows a few digits only.
    std::fprintf(stderr, "%s/%u pose_sum %.17g\n", parked ? "serverStepLockstepParked" : "serverStepLockstep",
                 clients, sum);
}

void serverStepLockstep(benchmark::State& state) { runServerStepLockstep(state, false); }
void serverStepLockstepParked(benchmark::State& state) { runServerStepLockstep(state, true); }

void serverTick(benchmark::State& state) { runServerTick(state, false); }
void serverTickParked(benchmark::State& state) { runServerTick(state, true); }

} // namespace

BENCHMARK(serverTickParked)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(serverStepLockstep)->Arg(16)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(serverStepLockstepParked)->Arg(16)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(serverTick)->Arg(16)->Arg(32)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
