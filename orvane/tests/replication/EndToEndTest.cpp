// A game server and a game client in one process on 127.0.0.1, playing a
// small level under a simulated link of 100 ms ping and 5% loss: the
// client's mirror follows the server's world, its own vehicle is predicted
// from its input, and a steady drive causes no storm of corrections.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "EndToEndTestSupport.h"
#include "LogCapture.h"
#include "udpeer/BitStream.h"

using namespace end_to_end;

namespace
{

// The simulated link: half the ping added on each side's arrivals, and the
// loss on each side's incoming datagrams. The seed is fixed and reported, so
// that a failure can be replayed.
constexpr std::uint16_t PING_MS = 100;
constexpr double LOSS = 0.05;
constexpr std::uint32_t SEED = 20261214;

class EndToEndTest : public ::testing::Test
{
protected:
    EndToEndTest()
    {
        setUp([this](const std::string& name, const std::string& text) { folder_.model(name, text); });
        // The client records the level's resources in the level's folder.
        boost::filesystem::create_directories("data/levels/e2e");
        saved_version_ = own_version_;
        own_version_ = VERSION_CLIENT;
        {
            // As a server hosted in a client: on real time, which differs
            // from the game's only where a test slows the frames down.
            Scheduler::RealTimeScope real_time;
            server_ = std::make_unique<NetworkServer>();
            server_->getInterface()->setClock(clock_.function());
            server_->start();
            pm().loadMap("e2e", MODE);
        }
        client_ = std::make_unique<Client>(clock_);
        LocalPlayer::forceCorrection() = false;
        LocalPlayer::skipCorrection() = false;
    }
    ~EndToEndTest() override
    {
        client_.reset();
        server_.reset();
        own_version_ = saved_version_;
        LocalPlayer::forceCorrection() = false;
        LocalPlayer::skipCorrection() = false;
    }

    PuppetMasterServer& pm() { return *server_->getPuppetMaster(); }
    std::uint16_t port() const { return server_->getInterface()->getInternalAddress().port; }

    // One millisecond at a time: the clock, then one scheduler update, which
    // runs both packet loops and whatever periodic task is due.
    void run(unsigned ms)
    {
        for (unsigned i = 0; i < ms; ++i)
        {
            clock_.advance(1);
            Scheduler::instance().update(0.001f);
        }
    }
    bool runUntil(const std::function<bool()>& done, unsigned limit_ms)
    {
        for (unsigned i = 0; i < limit_ms; ++i)
        {
            if (done())
                return true;
            run(1);
        }
        return done();
    }

    bool joinAndBeReady()
    {
        if (!client_->connect(port()))
            return false;
        return runUntil([&] { return client_->isReady(); }, 5000);
    }

    void simulateLink()
    {
        RecordProperty("loss_seed", int(SEED));
        udpeer::SimulatorSettings link;
        link.minExtraPingMs = PING_MS / 2;
        link.lossFraction = LOSS;
        link.seed = SEED;
        server_->getInterface()->applyNetworkSimulator(link);
        link.seed = SEED + 1;
        client_->peer().applyNetworkSimulator(link);
    }

    Controllable* serverVehicle()
    {
        return pm().getPlayers().empty() ? nullptr : pm().getPlayers().front().getControllable();
    }
    std::vector<RigidBody*> serverCrates()
    {
        std::vector<RigidBody*> crates;
        for (const auto& entry : pm().getGameState()->getGameObjects())
        {
            auto* body = dynamic_cast<RigidBody*>(entry.second.get());
            if (body && !body->isStatic() && !dynamic_cast<Controllable*>(body))
                crates.push_back(body);
        }
        return crates;
    }
    // The largest distance between a server crate and its mirror.
    float worstCrateError()
    {
        float worst = 0.0f;
        for (RigidBody* crate : serverCrates())
        {
            RigidBody* mirror = client_->body(crate->getId());
            if (!mirror)
                return 1e9f;
            worst = std::max(worst, (mirror->getPosition() - crate->getPosition()).length());
        }
        return worst;
    }
    static float forwardSpeed(const RigidBody& body)
    {
        return body.getTarget()->vectorFromWorld(body.getLinearVel()).z_;
    }
    bool atRest(const RigidBody& body) { return body.getLinearVel().length() < 0.01f; }

    world_test::WorldParameters parameters_;
    world_test::WorldFolder folder_;
    SharedClock clock_;
    VersionInfo saved_version_;
    std::unique_ptr<NetworkServer> server_;
    std::unique_ptr<Client> client_;
};

} // namespace

TEST_F(EndToEndTest, ClientJoinsGetsTheLevelAndItsVehicleAndAnswersReady)
{
    ASSERT_TRUE(joinAndBeReady());
    ASSERT_EQ(pm().getPlayers().size(), 1u);
    const ServerPlayer& player = pm().getPlayers().front();
    EXPECT_EQ(player.getAddress(), client_->manager().getLocalPlayer()->getAddress());
    EXPECT_TRUE(runUntil([&] { return player.getPendingReadies() == 0; }, 1000))
        << "the ready answer arrived";
    EXPECT_EQ(client_->manager().getGameState()->getGameObjects().size(),
              pm().getGameState()->getGameObjects().size());
    ASSERT_NE(serverVehicle(), nullptr);
    EXPECT_EQ(client_->vehicle()->getId(), serverVehicle()->getId());
    EXPECT_EQ(client_->dropped, 0u);
    EXPECT_TRUE(client_->endings.empty());
}

// The client's packet loop listens to its server only: a game command handed
// out before the server accepted the connection, even from the server's
// address, or one from another sender later, changes nothing, and another
// sender's kick ends nothing.
TEST_F(EndToEndTest, TheClientDropsPacketsBeforeTheAcceptanceAndFromAnotherSender)
{
    LogCapture log;
    udpeer::BitStream elsewhere;
    network::LoadLevelCmd("elsewhere", MODE).writeToBitstream(elsewhere);
    udpeer::BitStream kick;
    const std::uint8_t kick_id = network::TPI_KICK;
    kick.writeBytes(&kick_id, 1);
    udpeer::SystemAddress server;
    ASSERT_TRUE(server.resolve("127.0.0.1", port()));

    ASSERT_TRUE(client_->start());
    client_->receiveFirst(elsewhere, server);
    run(1);
    EXPECT_FALSE(client_->isLevelLoaded());
    EXPECT_TRUE(log.contains("before the connection was accepted")) << log.text();

    ASSERT_TRUE(joinAndBeReady());
    ASSERT_EQ(client_->connection().getServerAddress(), server);
    // Another host: complaints about one are bounded per interval, and the
    // server's host had its complaint of this one.
    udpeer::SystemAddress other;
    ASSERT_TRUE(other.resolve("127.0.0.2", port()));
    client_->receiveFirst(elsewhere, other);
    client_->receiveFirst(kick, other);
    run(100);
    EXPECT_EQ(client_->manager().getGameLogic()->getLevelName(), "e2e");
    EXPECT_TRUE(client_->endings.empty());
    EXPECT_TRUE(client_->isReady());
    EXPECT_TRUE(log.contains("which is not the server")) << log.text();

    // The server's own kick still ends the game.
    client_->receiveFirst(kick, server);
    run(1);
    EXPECT_EQ(client_->endings, std::vector<std::string>{"You have been kicked from the server."});
}

TEST_F(EndToEndTest, MirrorFollowsTheServerAndTheOwnVehicleIsPredictedWithoutACorrectionStorm)
{
    ASSERT_TRUE(joinAndBeReady());
    simulateLink();

    // The crates fall: the mirror shows them where the server has them now,
    // although every state it gets is 50 ms old and some are lost.
    float worst_in_flight = 0.0f;
    for (int sample = 0; sample < 8; ++sample)
    {
        run(100);
        worst_in_flight = std::max(worst_in_flight, worstCrateError());
    }
    RecordProperty("crate_error_in_flight_mm", int(worst_in_flight * 1000.0f));
    EXPECT_LT(worst_in_flight, 0.3f);
    // At rest the last reliable state puts them exactly where the server has them.
    EXPECT_TRUE(runUntil(
        [&] {
            for (RigidBody* crate : serverCrates())
                if (!crate->isSleeping())
                    return false;
            return worstCrateError() < 0.01f;
        },
        20000))
        << "crates off by " << worstCrateError();

    // Prediction: the key moves the own vehicle at once, before the server
    // could have heard of it.
    Controllable* mine = client_->vehicle();
    Controllable* theirs = serverVehicle();
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(client_->keys().set("Accelerate", true));
    ASSERT_TRUE(runUntil([&] { return mine->getPlayerInput().accelerate_; }, 100));
    run(34);
    EXPECT_GT(forwardSpeed(*mine), 0.05f);
    EXPECT_LT(theirs->getLinearVel().length(), 0.01f) << "the input is still on its way";

    // A steady drive in a circle: the server's corrections keep confirming
    // the prediction instead of replaying it.
    ASSERT_TRUE(client_->keys().set("Turn left", true));
    run(2000);
    client_->corrections = 0;
    client_->replays = 0;
    run(8000);
    const unsigned corrections = client_->corrections;
    const unsigned replays = client_->replays;
    RecordProperty("corrections", int(corrections));
    RecordProperty("replays", int(replays));
    EXPECT_GT(forwardSpeed(*theirs), 1.0f) << "the server drives the vehicle from the client's input";
    EXPECT_GE(corrections, 40u);
    EXPECT_LE(replays, corrections / 10) << replays << " of " << corrections << " corrections replayed";

    // Keys up: both come to rest at the same place (a body that falls asleep
    // sends its resting state to every client, its owner's too).
    client_->keys().set("Accelerate", false);
    client_->keys().set("Turn left", false);
    EXPECT_TRUE(runUntil([&] { return atRest(*mine) && atRest(*theirs); }, 6000));
    run(1000);
    EXPECT_LT((mine->getPosition() - theirs->getPosition()).length(), 0.05f);
    EXPECT_TRUE(client_->endings.empty());

    // It all happened on a lossy link.
    udpeer::Statistics server_side, client_side;
    ASSERT_TRUE(server_->getInterface()->getStatistics(udpeer::UNASSIGNED, server_side));
    ASSERT_TRUE(client_->peer().getStatistics(udpeer::UNASSIGNED, client_side));
    EXPECT_GT(server_side.datagramsDroppedBySimulator, 0u);
    EXPECT_GT(client_side.datagramsDroppedBySimulator, 0u);
}

TEST_F(EndToEndTest, AVehiclePushedOnTheServerIsCorrectedOnTheClient)
{
    ASSERT_TRUE(joinAndBeReady());
    simulateLink();
    Controllable* mine = client_->vehicle();
    Controllable* theirs = serverVehicle();
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(client_->keys().set("Accelerate", true));
    run(2000);
    client_->replays = 0;
    // The prediction runs ahead of the server by the inputs on their way.
    const float lead = (mine->getPosition() - theirs->getPosition()).length();

    // Something the client cannot know of: a push sideways on the server.
    theirs->setLinearVel(theirs->getLinearVel() + theirs->getTarget()->vectorToWorld(Vector(4, 0, 0)));
    EXPECT_TRUE(runUntil([&] { return client_->replays > 0; }, 1000)) << "the next corrections replay";
    run(500);
    // Uncorrected, the client would be metres off by now.
    EXPECT_LT((mine->getPosition() - theirs->getPosition()).length(), lead + 0.2f);
}

// A new level while playing: the client is reset, loads it, gets its new
// vehicle, answers the new ready request and plays on.
// Disabled until a shape that is put back into a collision space is marked
// as moved: taking control of the new vehicle puts its shape back in front of
// a shape that moved, and the client's next physics step aborts inside ODE
// ("GEOM_AABB_BAD" in collideAABBs). Run it with
// --gtest_also_run_disabled_tests once that is mended.
TEST_F(EndToEndTest, ALevelReloadResetsTheClientAndPlayGoesOn)
{
    ASSERT_TRUE(joinAndBeReady());
    simulateLink();
    ASSERT_TRUE(client_->keys().set("Accelerate", true));
    run(1000);

    pm().loadMap("e2e", MODE);
    const ServerPlayer& player = pm().getPlayers().front();
    ASSERT_NE(serverVehicle(), nullptr);
    EXPECT_TRUE(runUntil(
        [&] {
            return client_->resets == 1 && client_->isReady() &&
                   client_->vehicle()->getId() == serverVehicle()->getId() && player.getPendingReadies() == 0;
        },
        20000));
    EXPECT_EQ(client_->manager().getGameState()->getGameObjects().size(),
              pm().getGameState()->getGameObjects().size());

    client_->corrections = 0;
    client_->replays = 0;
    run(4000);
    EXPECT_GT(forwardSpeed(*serverVehicle()), 1.0f) << "the key is still held";
    EXPECT_GE(client_->corrections, 20u);
    EXPECT_LE(client_->replays, client_->corrections / 10);
    EXPECT_TRUE(client_->endings.empty());
}

// A slow renderer: each frame lasts frame_ms of program time and the game
// gets step_s of it (less when the client's loop caps the frame time) while
// the server, hosted in the same loop, gets the whole frame; every
// long_every-th frame lasts long_ms instead (loading, compiling shaders).
// Both packet loops run once per frame as in the client's main loop. With
// firing, a weapon on the server starts and stops its task at every other
// step in bursts of five seconds, as bots' weapons and tanks' healing do.
// Driven for a minute on loopback, the own vehicle never finds its
// prediction history full (its input would be replaced by an empty one): the
// client and the server keep driving it with the held key.
TEST_F(EndToEndTest, AtFiveToEightFramesASecondTheHistoryNeverOverflows)
{
    ASSERT_TRUE(joinAndBeReady());
    ASSERT_TRUE(client_->keys().set("Accelerate", true));
    ASSERT_TRUE(client_->keys().set("Turn left", true));
    run(1000);

    struct Case
    {
        unsigned frame_ms;
        float step_s;
        unsigned long_every;
        unsigned long_ms;
        bool firing;
    };
    unsigned elapsed = 0;
    for (const Case& c : {Case{125u, 0.125f, 0u, 0u, false}, Case{200u, 0.2f, 0u, 0u, false},
                          Case{125u, 0.05f, 0u, 0u, false}, Case{200u, 0.05f, 0u, 0u, false},
                          Case{125u, 0.05f, 40u, 1000u, false}, Case{125u, 0.05f, 60u, 3000u, false},
                          Case{600u, 0.05f, 0u, 0u, false}, Case{2000u, 0.05f, 0u, 0u, false},
                          Case{200u, 0.05f, 2u, 2000u, false}, Case{300u, 0.05f, 3u, 3000u, false},
                          Case{20u, 0.02f, 5u, 2000u, false}, Case{125u, 0.05f, 0u, 0u, true},
                          Case{500u, 0.05f, 0u, 0u, true}, Case{200u, 0.05f, 2u, 2000u, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << c.frame_ms << " ms frames, " << c.step_s << " s steps, every " << c.long_every
                     << "th frame " << c.long_ms << " ms" << (c.firing ? ", firing" : ""));
        RegisteredFpGroup weapon;
        int shot = -1;
        if (c.firing)
        {
            Scheduler::RealTimeScope on_the_server;
            Scheduler::instance().addTask(
                [&](float) {
                    if (shot != -1)
                    {
                        Scheduler::instance().removeTask(shot, weapon);
                        shot = -1;
                    }
                    else if (elapsed / 5000 % 2 == 0)
                        shot =
                            Scheduler::instance().addTask([](float) {}, 0.1f, "WeaponSystem::fire", weapon);
                },
                1.0f / 60.0f, "AIPlayer::handleLogic", weapon);
        }
        LogCapture log;
        int largest_history = 0;
        unsigned problems = 0;
        unsigned idle_client = 0;
        unsigned idle_server = 0;
        unsigned frame = 0;
        for (elapsed = 0; elapsed < 60000; ++frame)
        {
            const unsigned ms =
                c.long_every && frame % c.long_every == c.long_every - 1 ? c.long_ms : c.frame_ms;
            elapsed += ms;
            clock_.advance(ms);
            Scheduler::instance().update(c.step_s, float(ms) * 0.001f);
            LocalPlayer& local = *client_->manager().getLocalPlayer();
            largest_history = std::max(largest_history, local.getHistorySize());
            problems += local.hasConnectionProblem();
            idle_client += !client_->vehicle()->getPlayerInput().accelerate_;
            idle_server += !serverVehicle()->getPlayerInput().accelerate_;
        }
        EXPECT_EQ(problems, 0u);
        EXPECT_EQ(log.count("Connection problem."), 0u);
        EXPECT_LT(largest_history, 20);
        EXPECT_EQ(idle_client, 0u);
        EXPECT_EQ(idle_server, 0u);
        weapon.deregisterAll();
    }
    EXPECT_TRUE(client_->endings.empty());
}

// A hosted game's level load: the server and its own player live in one
// loop, and neither reads the network for longer than the drop timeout
// (30 s) while reliable messages wait for their acknowledgements. ENet's
// clock jumps as it would over such a frame. Nothing was lost: the player
// stays, and the held key still drives on both sides.
TEST_F(EndToEndTest, AFrameLongerThanTheDropTimeoutKeepsTheHostsOwnPlayer)
{
    ASSERT_TRUE(joinAndBeReady());
    ASSERT_TRUE(client_->keys().set("Accelerate", true));
    run(500);
    // A reliable message waits for its acknowledgement through the stall.
    pm().sendStringMessage("Welcome");
    run(1);
    enet_time_set(enet_time_get() + 40000);
    clock_.advance(40000);
    Scheduler::instance().update(0.05f, 3.0f);
    run(2000);
    EXPECT_TRUE(client_->endings.empty());
    ASSERT_EQ(pm().getPlayers().size(), 1u);
    ASSERT_NE(serverVehicle(), nullptr);
    EXPECT_TRUE(client_->vehicle()->getPlayerInput().accelerate_);
    EXPECT_TRUE(serverVehicle()->getPlayerInput().accelerate_);
    EXPECT_GT(forwardSpeed(*serverVehicle()), 1.0f);
}

// A second client sees the first one's vehicle as the server moves it, and
// knows its driver by name.
// Disabled for the same reason as the level reload above: the second client
// takes control of its vehicle while another one moves.
TEST_F(EndToEndTest, AnotherClientMirrorsTheDrivenVehicle)
{
    ASSERT_TRUE(joinAndBeReady());
    Client other(clock_);
    ASSERT_TRUE(other.connect(port()));
    ASSERT_TRUE(runUntil([&] { return other.isReady(); }, 5000));
    simulateLink();
    other.peer().applyNetworkSimulator(udpeer::SimulatorSettings{0.0, PING_MS / 2, 0, LOSS, SEED + 2});

    Controllable* theirs = serverVehicle();
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(client_->keys().set("Accelerate", true));
    ASSERT_TRUE(client_->keys().set("Turn right", true));
    run(1000);
    float worst = 0.0f;
    for (int sample = 0; sample < 20; ++sample)
    {
        run(100);
        RigidBody* mirror = other.body(theirs->getId());
        ASSERT_NE(mirror, nullptr);
        worst = std::max(worst, (mirror->getPosition() - theirs->getPosition()).length());
    }
    RecordProperty("remote_vehicle_error_mm", int(worst * 1000.0f));
    EXPECT_GT(forwardSpeed(*theirs), 1.0f);
    EXPECT_LT(worst, 0.3f);

    RemotePlayer* driver = other.manager().getRemotePlayer(client_->manager().getLocalPlayer()->getAddress());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->getName(), "Driver");
    EXPECT_EQ(driver->getControllable(), other.body(theirs->getId()));
    EXPECT_TRUE(other.endings.empty());
}
