// The shipped beaconstrike level "relay_ridge" through the server (a
// ShippedLevelServer) and two game clients built the way the client program builds them, one per
// team, all on one hand-stepped clock. The attacker takes a beacon from the
// dispenser of its home base, drives it toward the second base, puts it
// down and waits until it has deployed and the base falls.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <malloc.h>

#include <gtest/gtest.h>

#include "EndToEndTestSupport.h"
#include "GlobalParameters.h"
#include "ProgramDataSupport.h"
#include "ShippedLevelServer.h"
#include "beaconstrike/Beacon.h"
#include "beaconstrike/BeaconBoundaryServer.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "beaconstrike/GameLogicServerBeaconstrike.h"
#include "beaconstrike/SpawnStageServer.h"
#include "rules/GameCommands.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"

using namespace game_command;

namespace
{

std::map<const PuppetMasterClient*, std::vector<std::pair<std::uint8_t, udpeer::BitStream>>>& received()
{
    static std::map<const PuppetMasterClient*, std::vector<std::pair<std::uint8_t, udpeer::BitStream>>> map;
    return map;
}

// The client's beaconstrike rules, reduced to recording the game commands
// and to the collision categories the server uses.
class RecordingClientLogic : public ShippedLevelClientLogic
{
public:
    void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) override
    {
        udpeer::BitStream copy;
        copy.write(payload);
        received()[puppet_master_].emplace_back(type, std::move(copy));
    }
};

void registerClientClasses()
{
    static const bool done = [] {
        auto& logic = dyn_class_loading::ClassLoader<GameLogicClient>::instance();
        if (!logic.isRegistered("GameLogicClientBeaconstrike"))
            logic.registerClass("GameLogicClientBeaconstrike", [] { return new RecordingClientLogic(); });
        program_data::registerClientWeaponStandIns();
        return true;
    }();
    (void)done;
}

class RelayRidgeServerTest : public ShippedLevelServer
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enterProgramData("Tester"));
        ASSERT_TRUE(program_data::keepServerWeapons());
        program_data::keepRegisteredClass<GameLogicServerBeaconstrike>();
        registerClientClasses();
        received().clear();
        ASSERT_NO_FATAL_FAILURE(startServer("relay_ridge", "Beaconstrike"));
        mode_ = dynamic_cast<GameLogicServerBeaconstrike*>(pm().getGameLogic());
        ASSERT_NE(nullptr, mode_);
    }

    void TearDown() override
    {
        attacker_.reset();
        defender_.reset();
        ShippedLevelServer::TearDown();
    }

    static std::vector<udpeer::BitStream> commands(end_to_end::Client& client, std::uint8_t type)
    {
        std::vector<udpeer::BitStream> list;
        for (auto& entry : received()[&client.manager()])
            if (entry.first == type)
            {
                list.emplace_back();
                list.back().write(entry.second);
            }
        return list;
    }

    template<class Request>
    void send(end_to_end::Client& client, std::uint8_t type, Request request)
    {
        request.player = client.manager().getLocalPlayer()->getAddress();
        udpeer::BitStream payload;
        request.write(payload);
        network::CustomClientCmd command(type, payload);
        command.send(&client.peer());
    }

    // One attacker, spawned at the home base, its tank on the server and
    // in its client.
    void spawnAttacker()
    {
        attacker_ = std::make_unique<end_to_end::Client>(clock_);
        ASSERT_TRUE(attacker_->connect(port()));
        ASSERT_TRUE(runUntil([&] { return attacker_->isLevelLoaded(); }, 10000));
        TeamChangeRequest team;
        team.team = TEAM_ATTACKER;
        send(*attacker_, GCC_TEAM_CHANGE, team);
        RespawnRequest respawn;
        respawn.stage = 0;
        send(*attacker_, GCC_RESPAWN, respawn);
        ASSERT_TRUE(runUntil(
            [&] { return dynamic_cast<Tank*>(attacker_->vehicle()) && serverTank(*attacker_); }, 10000))
            << log_.text();
    }

    // Standing still on the ground 2 m in front of the home base's dispenser
    // (its 2 m pedestal at (100, 256)), nose along heading, on the spot where
    // it puts new beacons: one put there already is taken away first.
    void placeBesideDispenser(Tank& tank, const Vector& heading)
    {
        for (Beacon* beacon : mode_->getBoundary()->getBeacons())
            if (beacon->getState() == BS_DISPENSED)
                beacon->scheduleForDeletion();
        float height = 0.0f;
        Vector normal;
        Tank::getTerrainData()->getHeightAndNormal(100.3f, 260.0f, height, normal);
        Matrix pose;
        pose.loadOrientation(heading, Vector(0, 1, 0));
        pose.setTranslation(Vector(100.3f, height + 1.0f, 260.0f));
        tank.setTransform(pose);
        tank.setLinearVel(Vector(0, 0, 0));
        tank.setAngularVel(Vector(0, 0, 0));
    }

    GameLogicServerBeaconstrike* mode_ = nullptr;
    std::unique_ptr<end_to_end::Client> attacker_;
    std::unique_ptr<end_to_end::Client> defender_;
};

TEST_F(RelayRidgeServerTest, AnAttackerCarriesABeaconForwardAndTheSecondBaseFalls)
{
    ASSERT_EQ(3u, mode_->getStages().size());
    ASSERT_TRUE(mode_->getStages()[1]->hasBeacon());
    const std::uint16_t port = this->port();
    attacker_ = std::make_unique<end_to_end::Client>(clock_);
    defender_ = std::make_unique<end_to_end::Client>(clock_);
    ASSERT_TRUE(attacker_->connect(port));
    ASSERT_TRUE(defender_->connect(port));
    ASSERT_TRUE(runUntil([&] { return attacker_->isLevelLoaded() && defender_->isLevelLoaded(); }, 10000));

    for (auto* client : {attacker_.get(), defender_.get()})
    {
        const bool attacks = client == attacker_.get();
        TeamChangeRequest team;
        team.team = attacks ? TEAM_ATTACKER : TEAM_DEFENDER;
        send(*client, GCC_TEAM_CHANGE, team);
        RespawnRequest respawn;
        respawn.stage = attacks ? 0 : 1;
        send(*client, GCC_RESPAWN, respawn);
    }
    ASSERT_TRUE(runUntil(
        [&] {
            return dynamic_cast<Tank*>(attacker_->vehicle()) && dynamic_cast<Tank*>(defender_->vehicle()) &&
                   serverTank(*attacker_) && serverTank(*defender_);
        },
        10000))
        << log_.text();
    Tank* tank = serverTank(*attacker_);
    EXPECT_EQ("hornet", tank->getName());
    EXPECT_EQ("brummbaer", serverTank(*defender_)->getName());
    EXPECT_NEAR(200.0f, serverTank(*defender_)->getPosition().x_, 15.0f) << "at the second base";

    // The home base's dispenser hands out a beacon; the attacker takes it.
    ASSERT_TRUE(runUntil(
        [&] {
            for (Beacon* beacon : mode_->getBoundary()->getBeacons())
                if (beacon->getState() == BS_DISPENSED)
                    return true;
            return false;
        },
        5000));
    attacker_->keys().set("Pickup/Drop Beacon", true);
    ASSERT_TRUE(runUntil([&] { return !commands(*attacker_, GSC_BEACON_PICKUP).empty(); }, 5000))
        << log_.text();
    attacker_->keys().set("Pickup/Drop Beacon", false);
    auto* beacon = dynamic_cast<Beacon*>(tank->getCarriedObject());
    ASSERT_NE(nullptr, beacon);
    const std::uint16_t beacon_id = beacon->getId();
    BeaconPickup pickup;
    udpeer::BitStream pickup_payload = commands(*defender_, GSC_BEACON_PICKUP).at(0);
    pickup.read(pickup_payload);
    EXPECT_EQ(tank->getId(), pickup.tank);
    EXPECT_EQ(beacon_id, pickup.beacon);

    // Half way to the second base, then stop and put it down.
    attacker_->keys().set("Accelerate", true);
    ASSERT_TRUE(runUntil([&] { return tank->getPosition().x_ > 135.0f; }, 30000)) << tank->getPosition().x_;
    attacker_->keys().set("Accelerate", false);
    attacker_->keys().set("Decelerate", true);
    ASSERT_TRUE(runUntil([&] { return tank->getLinearVel().x_ < 1.0f; }, 10000));
    attacker_->keys().set("Decelerate", false);
    ASSERT_TRUE(runUntil([&] { return tank->getLinearVel().length() < 0.5f; }, 15000));
    // Where one beacon links the home base and reaches the second.
    ASSERT_GT(tank->getPosition().x_, 141.0f);
    ASSERT_LT(tank->getPosition().x_, 159.0f);
    attacker_->keys().set("Pickup/Drop Beacon", true);
    ASSERT_TRUE(runUntil([&] { return !commands(*attacker_, GSC_BEACON_DROP).empty(); }, 5000))
        << log_.text();
    attacker_->keys().set("Pickup/Drop Beacon", false);
    EXPECT_EQ(nullptr, tank->getCarriedObject());
    EXPECT_EQ(BS_RISING, beacon->getState());

    // It rises, hovers, deploys inside the home territory, and its circle
    // reaches the second base.
    ASSERT_TRUE(runUntil([&] { return commands(*defender_, GSC_BASE_CONQUERED).size() == 2; }, 15000))
        << log_.text();
    EXPECT_EQ(BS_DEPLOYED, beacon->getState());
    EXPECT_FALSE(mode_->getStages()[1]->hasBeacon());
    EXPECT_TRUE(mode_->getStages()[2]->hasBeacon());
    EXPECT_EQ(TGS_IN_PROGRESS, mode_->getState());
    for (auto* client : {attacker_.get(), defender_.get()})
    {
        // The home base when it joined, then the second base.
        std::vector<udpeer::BitStream> stages = commands(*client, GSC_BASE_CONQUERED);
        ASSERT_EQ(2u, stages.size());
        for (unsigned i = 0; i < 2; ++i)
        {
            BaseConquered conquered;
            conquered.read(stages[i]);
            EXPECT_EQ(i, conquered.stage_index);
        }
        // The last connections name the deployed beacon.
        std::vector<udpeer::BitStream> lists = commands(*client, GSC_BEACON_CONNECTIONS);
        ASSERT_FALSE(lists.empty());
        bool named = false;
        for (udpeer::BitStream& list : lists)
        {
            BeaconConnections connections;
            connections.read(list);
            for (const auto& c : connections.connections)
                named = named || c.second == beacon_id;
        }
        EXPECT_TRUE(named);
        // Each client's mirror of the beacon stands deployed where it does.
        ASSERT_TRUE(
            runUntil([&] { return client->body(beacon_id) && client->body(beacon_id)->isStatic(); }, 2000));
        EXPECT_LT((client->body(beacon_id)->getPosition() - beacon->getPosition()).length(), 0.5f);
    }
    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}

// A tank at rest that something leans on (the slope it stopped on; after
// reversing over the beacon by the dispenser, the bodies around it) creeps
// a little under its braked tyres. Pressing the key against that creep
// drives it on, on the server and in the client's prediction, and the
// client's view stays with the server's tank. Here a slope of the level
// leans on it, nose uphill, then tail uphill.
TEST_F(RelayRidgeServerTest, ATankHeldByASlopeDrivesOnUphill)
{
    ASSERT_NO_FATAL_FAILURE(spawnAttacker());
    Tank* tank = serverTank(*attacker_);
    auto* predicted = static_cast<Tank*>(attacker_->vehicle());
    const terrain::TerrainData* terrain = Tank::getTerrainData();
    ASSERT_NE(nullptr, terrain);

    for (const char* key : {"Accelerate", "Decelerate"})
    {
        SCOPED_TRACE(key);
        // A 5 degree slope falling towards +x: the nose (the hull's -z)
        // points uphill, to -x, for the way forward, downhill for the way
        // back.
        const float x = 32.0f;
        const float z = std::string(key) == "Accelerate" ? 250.0f : 270.0f;
        float height = 0.0f;
        Vector normal;
        terrain->getHeightAndNormal(x, z, height, normal);
        ASSERT_GT(std::acos(normal.y_), 0.08f) << "the slope is there";
        Matrix pose;
        pose.loadOrientation(std::string(key) == "Accelerate" ? Vector(-1, 0, 0) : Vector(1, 0, 0),
                             Vector(0, 1, 0));
        pose.setTranslation(Vector(x, height + 1.0f, z));
        tank->setTransform(pose);
        tank->setLinearVel(Vector(0, 0, 0));
        tank->setAngularVel(Vector(0, 0, 0));
        run(3000);

        const Vector server_from = tank->getPosition();
        const Vector client_from = predicted->getPosition();
        attacker_->keys().set(key, true);
        run(3000);
        attacker_->keys().set(key, false);
        EXPECT_LT(tank->getPosition().x_, server_from.x_ - 3.0f) << "uphill";
        EXPECT_GT((tank->getPosition() - server_from).length(), 3.0f) << tank->getPosition();
        EXPECT_GT((predicted->getPosition() - client_from).length(), 3.0f) << predicted->getPosition();
        run(3000);
        EXPECT_LT((predicted->getPosition() - tank->getPosition()).length(), 0.5f)
            << "client " << predicted->getPosition() << ", server " << tank->getPosition();
        EXPECT_LT((predicted->getTransform(true).getTranslation() - tank->getPosition()).length(), 0.5f)
            << "client view " << predicted->getTransform(true).getTranslation() << ", server "
            << tank->getPosition();
    }
    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}

// Players come, take a team, spawn (or not), drive a moment and leave, over
// and over, across match ends and level reloads, as on a server left
// running. Once each kind of cycle has run, the heap holds what the world
// holds: neither what is in use nor what the allocator keeps from the
// system grows with the cycles.
TEST_F(RelayRidgeServerTest, PlayersComingAndGoingAcrossMatchEndsLeaveTheHeapFlat)
{
    GlobalParameters::instance().set<float>("server.settings.time_limit", 2.0f);
    const std::uint16_t port = this->port();
    unsigned match_ends = 0;
    unsigned spawns = 0;
    auto cycle = [&](unsigned index) {
        // The captured log would grow by itself.
        log_.clear();
        auto client = std::make_unique<end_to_end::Client>(clock_);
        ASSERT_TRUE(client->connect(port));
        ASSERT_TRUE(runUntil([&] { return client->isLevelLoaded(); }, 10000)) << log_.text();
        const bool attacks = index % 2 == 0;
        TeamChangeRequest team;
        team.team = attacks ? TEAM_ATTACKER : TEAM_DEFENDER;
        send(*client, GCC_TEAM_CHANGE, team);
        // Every third player takes a team and never spawns.
        if (index % 3 != 2)
        {
            RespawnRequest respawn;
            respawn.stage = attacks ? 0 : 1;
            send(*client, GCC_RESPAWN, respawn);
            if (runUntil([&] { return serverTank(*client) != nullptr; }, 3000))
            {
                ++spawns;
                client->keys().set("Accelerate", true);
            }
        }
        run(300);
        client->peer().closeConnection(client->connection().getServerAddress(), true);
        ASSERT_TRUE(runUntil([&] { return pm().getPlayers().empty(); }, 10000)) << log_.text();
        client.reset();
        if (mode_->getState() == TGS_MATCH_OVER)
        {
            // What the rotation does with a one-level list.
            ++match_ends;
            pm().loadMap("relay_ridge", "Beaconstrike");
            mode_ = dynamic_cast<GameLogicServerBeaconstrike*>(pm().getGameLogic());
            ASSERT_NE(nullptr, mode_);
        }
    };
    const struct mallinfo2 start = mallinfo2();
    constexpr unsigned WARM_UP = 8;
    constexpr unsigned CYCLES = 48;
    for (unsigned i = 0; i < WARM_UP; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle(i));
    ASSERT_GE(match_ends, 1u) << "the warm-up reloads the level once";
    const struct mallinfo2 warm = mallinfo2();
    const unsigned warm_ends = match_ends;
    const unsigned warm_spawns = spawns;
    for (unsigned i = WARM_UP; i < CYCLES; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle(i));
    const struct mallinfo2 after = mallinfo2();
    ASSERT_GE(match_ends - warm_ends, 2u);
    ASSERT_GE(spawns - warm_spawns, 20u);

    constexpr std::size_t MB = 1024 * 1024;
    EXPECT_LT(after.uordblks, warm.uordblks + MB)
        << "in use after warm-up " << warm.uordblks << ", after " << match_ends - warm_ends
        << " match ends and " << spawns - warm_spawns << " tanks " << after.uordblks;
    // The allocator's own holding from the system: a transient spike once
    // per reload would stay here and in the process's resident size.
    const std::size_t held_start = start.arena + start.hblkhd;
    const std::size_t held_after = after.arena + after.hblkhd;
    EXPECT_LT(held_after, held_start + 16 * MB)
        << "held from the system at the start " << held_start << ", after the cycles " << held_after;
}

// A tank held against the dispenser of the home base, nose first and then
// tail first, for a minute each, with the drive key down: resting contact
// is no impact, and a tank takes collision damage only from impacts above
// the threshold speed.
TEST_F(RelayRidgeServerTest, ATankPushingAgainstTheDispenserTakesNoDamage)
{
    ASSERT_NO_FATAL_FAILURE(spawnAttacker());
    for (const char* key : {"Accelerate", "Decelerate"})
    {
        SCOPED_TRACE(key);
        Tank* tank = serverTank(*attacker_);
        ASSERT_NE(nullptr, tank);
        const bool forward = std::string(key) == "Accelerate";
        placeBesideDispenser(*tank, forward ? Vector(0, 0, -1) : Vector(0, 0, 1));
        tank->setInvincible(false);
        const std::uint32_t hitpoints = tank->getHitpoints();
        attacker_->keys().set(key, true);
        run(60000);
        attacker_->keys().set(key, false);
        ASSERT_EQ(tank, serverTank(*attacker_));
        EXPECT_EQ(hitpoints, tank->getHitpoints());
        EXPECT_LT(tank->getPosition().z_, 259.5f) << "it reached the dispenser";
    }
}

// A light tank destroyed while it backs into the dispenser leaves its wreck
// ("hornet-d") on the server, which settles on the ground where the tank
// was. (The scripted clients' worlds hold no terrain: their mirrors of the
// wreck fall, and are not what this checks.)
TEST_F(RelayRidgeServerTest, TheWreckOfATankDestroyedAtTheDispenserRestsOnTheGround)
{
    ASSERT_NO_FATAL_FAILURE(spawnAttacker());
    Tank* tank = serverTank(*attacker_);
    placeBesideDispenser(*tank, Vector(0, 0, 1));
    attacker_->keys().set("Decelerate", true);
    run(2000);
    attacker_->keys().set("Decelerate", false);
    const std::uint16_t tank_id = tank->getId();
    mode_->killTank(game_command::KK_RAMMING, tank, udpeer::UNASSIGNED);
    RigidBody* wreck = nullptr;
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& entry : pm().getGameState()->getGameObjects())
                if (auto* body = dynamic_cast<RigidBody*>(entry.second.get()))
                    if (body->getName() == "hornet-d" && !body->isScheduledForDeletion())
                        wreck = body;
            return wreck != nullptr;
        },
        1000));
    const GameObject* gone = pm().getGameState()->getGameObject(tank_id);
    EXPECT_TRUE(!gone || gone->isScheduledForDeletion()) << "the wreck takes the tank's place";
    run(5000);
    const Vector at = wreck->getPosition();
    float height = 0.0f;
    Vector normal;
    Tank::getTerrainData()->getHeightAndNormal(at.x_, at.z_, height, normal);
    EXPECT_GT(at.y_, height) << at;
    EXPECT_LT(at.y_, height + 1.0f) << at;
    EXPECT_LT(wreck->getLinearVel().length(), 0.1f);
}
} // namespace
