// Cost of one pass of the server's state stream (sendGameState) with every
// body awake and moving, sent to 16 or 64 ready clients connected on
// 127.0.0.1, up to the messages leaving the server's socket (the pump that
// follows the pass), and the traffic it implies per client at the configured
// send rate. Arguments: bodies, clients. For a figure that load does not
// change, count instructions and cache misses of the pass alone:
//   valgrind --tool=callgrind --cache-sim=yes --toggle-collect='*measuredPass*'
//     bench_send_game_state --benchmark_filter=BM_SendGameState/64/64
//
// Counters (per client, from the server peer's own per-connection
// statistics): payload_B_per_send, the game-command bytes one pass sends to
// one client; wire_B_per_send, everything the server's socket sent during the
// passes (ENet's protocol headers included, IP and UDP headers not) divided by
// passes and clients; payload_B_per_s and wire_B_per_s, those times the send
// rate (20 per second, "server.network.send_gamestate_fps" in
// config_server.xml).

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "logic/GameLogicServer.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Matrix.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Vector.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"
#include "udpeer/Statistics.h"
#include "PhysicsTestParameters.h"

namespace
{

unsigned g_clients = 0;
constexpr float SEND_RATE = 20.0f; // per second
constexpr float PHYSICS_STEP = 1.0f / 60.0f;

unsigned g_bodies = 0;

void setParameters()
{
    setPhysicsTestParameters();
    // Weightless, undamped and never asleep: every body moves on every pass.
    GlobalParameters& p = GlobalParameters::instance();
    p.set<float>("physics.gravity", 0.0f);
    p.set<float>("physics.auto_disable_lin_threshold", 0.0f);
    p.set<float>("physics.auto_disable_ang_threshold", 0.0f);
    p.set<float>("physics.auto_disable_time", 1000.0f);
    p.set<unsigned>("physics.auto_disable_steps", 1000000);
    p.set<unsigned>("server.settings.max_connections", g_clients);
    p.set<std::string>("server.settings.name", "benchmark");
    p.set<unsigned>("server.network.max_input_deque_size", 10);
}

// The level: g_bodies boxes on a grid, each drifting and spinning.
class BenchmarkLogic : public GameLogicServer
{
public:
    void loadLevel(const std::string&) override
    {
        for (unsigned i = 0; i < g_bodies; ++i)
        {
            std::unique_ptr<RigidBody> box =
                RigidBody::create("box", "RigidBody", puppet_master_->getGameState()->getSimulator(), false);
            Matrix m;
            m.setTranslation(Vector(3.0f * float(i % 8), 5.0f, 3.0f * float(i / 8)));
            box->setTransform(m);
            box->setLinearVel(Vector(1.0f, 0.5f, -0.25f * float(i % 3)));
            box->setAngularVel(Vector(0.3f, 0.1f * float(i % 5), 0.2f));
            box->setSleeping(false);
            puppet_master_->addGameObject(std::move(box), true);
        }
    }
    void createMatchEvents() override {}
    void sendStatistics(network::ranking::Statistics*) override {}
};

// A working folder holding the box's rigid-body description.
class Folder
{
public:
    Folder()
    {
        previous_ = boost::filesystem::current_path();
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("ombrel-bench-%%%%-%%%%");
        boost::filesystem::create_directories(path_ / "data" / "models");
        boost::filesystem::current_path(path_);
        std::ofstream("data/models/box.xml")
            << "<?xml version=\"1.0\" ?>\n<RigidBody>\n  <Static value=\"0\" />\n  <COG x=\"0\" y=\"0\" "
               "z=\"0\" />\n"
               "  <Shape name=\"box\" type=\"box\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" mass=\"1\" "
               "friction=\"1\">\n    <Dimensions x=\"1\" y=\"1\" z=\"1\" />\n  </Shape>\n</RigidBody>\n";
    }
    ~Folder()
    {
        boost::filesystem::current_path(previous_);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }

private:
    boost::filesystem::path previous_;
    boost::filesystem::path path_;
};

void drain(udpeer::Peer& peer, std::vector<udpeer::SystemAddress>* incoming = nullptr)
{
    while (udpeer::Packet* p = peer.receive())
    {
        if (incoming && p->length > 0 && p->data[0] == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
            incoming->push_back(p->systemAddress);
        peer.deallocatePacket(p);
    }
}

// Not inlined: callgrind's --toggle-collect finds it by name.
__attribute__((noinline)) void measuredPass(PuppetMasterServer& pm, udpeer::Peer& server)
{
    pm.sendGameState();
    drain(server); // puts the queued messages on the wire
}

void BM_SendGameState(benchmark::State& state)
{
    g_bodies = unsigned(state.range(0));
    g_clients = unsigned(state.range(1));
    setParameters();
    static const bool registered = [] {
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
            "GameLogicServerSendBenchmark", [] { return new BenchmarkLogic(); });
        return true;
    }();
    (void)registered;
    Folder folder;

    udpeer::Peer server;
    server.setMaximumIncomingConnections(g_clients);
    if (!server.startup(g_clients, 0, "127.0.0.1"))
        throw std::runtime_error("server peer did not start");
    std::vector<std::unique_ptr<udpeer::Peer>> clients;
    std::vector<udpeer::SystemAddress> incoming;
    for (unsigned i = 0; i < g_clients; ++i)
    {
        clients.push_back(std::make_unique<udpeer::Peer>());
        clients.back()->startup(1, 0);
        clients.back()->connect("127.0.0.1", server.getInternalAddress().port);
    }
    for (int round = 0; round < 100000 && incoming.size() < g_clients; ++round)
    {
        drain(server, &incoming);
        for (auto& c : clients)
            drain(*c);
    }
    if (incoming.size() < g_clients)
    {
        state.SkipWithError("clients did not connect");
        return;
    }

    auto pm = std::make_unique<PuppetMasterServer>(&server);
    pm->loadMap("bench", "SendBenchmark");
    for (const udpeer::SystemAddress& address : incoming)
        pm->addPlayer(address);
    pm->sendGameState(); // the first pass also registers its console variable
    drain(server);
    for (auto& c : clients)
        drain(*c);

    const udpeer::SystemAddress watched = incoming.front();
    udpeer::Statistics before, before_total;
    server.getStatistics(watched, before);
    server.getStatistics(udpeer::UNASSIGNED, before_total);
    for (auto _ : state)
    {
        state.PauseTiming();
        // A pass follows three physics steps at 60 steps and 20 sends per second.
        pm->frameMove(PHYSICS_STEP);
        pm->frameMove(PHYSICS_STEP);
        pm->frameMove(PHYSICS_STEP);
        state.ResumeTiming();

        measuredPass(*pm, server);

        state.PauseTiming();
        for (auto& c : clients)
            drain(*c);
        state.ResumeTiming();
    }
    udpeer::Statistics after, after_total;
    server.getStatistics(watched, after);
    server.getStatistics(udpeer::UNASSIGNED, after_total);
    const double passes = double(state.iterations());
    const double payload = double(after.payloadBitsSent - before.payloadBitsSent) / 8.0 / passes;
    const double wire =
        double(after_total.totalBitsSent - before_total.totalBitsSent) / 8.0 / passes / g_clients;
    state.counters["clients"] = g_clients;
    state.counters["bodies"] = g_bodies;
    state.counters["payload_B_per_send"] = payload;
    state.counters["wire_B_per_send"] = wire;
    state.counters["payload_B_per_s"] = payload * SEND_RATE;
    state.counters["wire_B_per_s"] = wire * SEND_RATE;

    pm->clearLevel();
    pm.reset();
    for (auto& c : clients)
        c->shutdown(0);
    server.shutdown(0);
}
BENCHMARK(BM_SendGameState)->Args({16, 16})->Args({64, 16})->Args({64, 64})->Unit(benchmark::kMicrosecond);

} // namespace
