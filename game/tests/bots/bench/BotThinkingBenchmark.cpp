// What the bots cost the server: one logic tick of 16 deathmatch bots on the
// shipped level training_ground, beside one physics step of the same world
// with their 16 tanks. Both are timed in microseconds per iteration.
//
//   OMBREL_SOURCE_DIR=<top of the tree> bots_thinking_benchmark
// (the generated data must exist: build the target generated_data first).

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "players/ServerPlayer.h"
#include "bots/AIPlayer.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "tanks/Tank.h"
#include "udpeer/Peer.h"
#include "weapons/BoostServer.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/MissileLauncherServer.h"
#include "weapons/ShieldServer.h"
#include "weapons/TankCannonServer.h"
#include "weapons/TankMineDispenserServer.h"

namespace
{

constexpr unsigned BOTS = 16;
constexpr float PHYSICS_STEP = 1.0f / 60.0f;
constexpr float LOGIC_TICK = 0.1f;

// The level with its bots playing, made once for both benchmarks.
class BotWorld
{
public:
    static BotWorld& instance()
    {
        static BotWorld world;
        return world;
    }

    PuppetMasterServer& server() { return *pm_; }

    void stepPhysics()
    {
        Scheduler::instance().update(PHYSICS_STEP);
        pm_->frameMove(PHYSICS_STEP);
    }

    void thinkAll()
    {
        for (ServerPlayer& player : pm_->getPlayers())
            if (AIPlayer* bot = player.getAiPlayer())
                bot->handleLogic(LOGIC_TICK);
    }

    unsigned tanks() const
    {
        unsigned n = 0;
        for (ServerPlayer& player : pm_->getPlayers())
            n += dynamic_cast<Tank*>(player.getControllable()) != nullptr;
        return n;
    }

private:
    BotWorld()
    {
        // The game's log lines would swamp the results.
        static std::ostream discard(nullptr);
        s_log.setStandardOutput(discard);
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        if (source)
            std::filesystem::current_path(source);
        GlobalParameters& p = GlobalParameters::instance();
        for (const char* file :
             {"config_common.xml", "config_server.xml", "data/config/teams.xml",
              "data/config/weapon_systems.xml", "data/config/tanks.xml", "data/config/upgrade_system.xml"})
            if (!p.loadParameters(file))
                throw std::runtime_error(std::string("cannot load ") + file + ": set OMBREL_SOURCE_DIR");
        // Referring to the classes keeps their registrars in the program.
        benchmark::DoNotOptimize(TankCannonServer().getType());
        benchmark::DoNotOptimize(InstantHitWeaponServer().getType());
        benchmark::DoNotOptimize(MissileLauncherServer().getType());
        benchmark::DoNotOptimize(TankMineDispenserServer().getType());
        benchmark::DoNotOptimize(ShieldServer().getType());
        benchmark::DoNotOptimize(BoostServer().getType());
        benchmark::DoNotOptimize(typeid(GameLogicServerDeathmatch).name());

        p.set<unsigned>("server.settings.max_connections", BOTS);
        p.set<unsigned>("server.settings.bot_limit", BOTS);
        AIPlayer::seedRandom(1);
        peer_.startup(BOTS + 1, 0, "127.0.0.1");
        pm_ = std::make_unique<PuppetMasterServer>(&peer_);
        pm_->loadMap("training_ground", "Deathmatch");
        // Until every bot has joined and spawned, and a little fighting began.
        for (int i = 0; i < 60 * 20; ++i)
            stepPhysics();
        std::cout << "bots playing with a tank: " << tanks() << " of " << pm_->getPlayers().size() << "\n";
    }
    ~BotWorld()
    {
        pm_->clearLevel();
        pm_.reset();
        Tank::setTerrainData(nullptr);
    }

    udpeer::Peer peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
};

// The bots' own tick, without the rest of the logic tick; the world moves on
// by a logic tick's physics between the timed ticks.
void botThinkingPerTick(benchmark::State& state)
{
    BotWorld& world = BotWorld::instance();
    for (auto _ : state)
    {
        world.thinkAll();
        state.PauseTiming();
        for (int i = 0; i < 6; ++i)
            world.stepPhysics();
        state.ResumeTiming();
    }
    state.counters["tanks"] = world.tanks();
}

// One physics step of the same world: every tank's driving, turret and
// weapons, and the simulator's step.
void physicsStep(benchmark::State& state)
{
    BotWorld& world = BotWorld::instance();
    for (auto _ : state)
        world.server().frameMove(PHYSICS_STEP);
    state.counters["tanks"] = world.tanks();
}

// A minute of play: between the timed ticks the world takes its physics steps.
BENCHMARK(botThinkingPerTick)->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(physicsStep)->Unit(benchmark::kMicrosecond);

} // namespace
