// The shipped tanks (their models and settings as the server program loads
// them) on a shipped level through the game server, with a game client per
// tank that holds the "Flip Tank" key the way a player does: a tank lying on
// its side or on its roof is put back on its tracks within a few seconds of
// simulated time, and a tank that still moves is not pushed.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <ode/ode.h>

#include "ProgramDataSupport.h"
#include "ShippedLevelServer.h"
#include "physics/OdeRigidBody.h"
#include "players/PlayerInput.h"
#include "players/ServerPlayer.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerTeamDeathmatch.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"

using namespace game_command;

namespace
{

constexpr float PI = 3.14159265f;

class ShippedTankFlipTest : public ShippedLevelServer
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enterProgramData("Rider"));
        ASSERT_TRUE(program_data::keepServerWeapons());
        program_data::keepRegisteredClass<GameLogicServerTeamDeathmatch>();
        static const bool registered = [] {
            auto& logic = dyn_class_loading::ClassLoader<GameLogicClient>::instance();
            if (!logic.isRegistered("GameLogicClientTeamDeathmatch"))
                logic.registerClass("GameLogicClientTeamDeathmatch",
                                    [] { return new ShippedLevelClientLogic(); });
            program_data::registerClientWeaponStandIns();
            return true;
        }();
        (void)registered;
        // Team A drives the light tank, team B the heavy one.
        ASSERT_NO_FATAL_FAILURE(startServer("training_ground", "TeamDeathmatch"));
    }

    void TearDown() override
    {
        for (auto& client : clients_)
            client.reset();
        ShippedLevelServer::TearDown();
    }

    // A client in the team with a tank of its own on the server.
    Tank* join(unsigned team)
    {
        std::unique_ptr<end_to_end::Client>& client = clients_[team];
        client = std::make_unique<end_to_end::Client>(clock_);
        if (!client->connect(port()) || !runUntil([&] { return client->isLevelLoaded(); }, 10000))
            return nullptr;
        TeamChangeRequest change;
        change.team = std::uint8_t(team);
        end_to_end::sendGameLogicRequest(*client, GCC_TEAM_CHANGE, change);
        end_to_end::sendGameLogicRequest(*client, GCC_RESPAWN, RespawnRequest());
        if (!runUntil([&] { return serverTank(*client) != nullptr && client->isReady(); }, 10000))
            return nullptr;
        return serverTank(*client);
    }

    // The tank rolled about its own length by roll radians, dropped from
    // just above the ground at (x, z) and left to come to rest.
    void layDown(Tank& tank, float x, float z, float roll)
    {
        place(tank, x, z, roll);
        run(4000);
    }
    void place(Tank& tank, float x, float z, float roll)
    {
        float height = 0.0f;
        Vector normal;
        pm().getGameState()->getTerrainData()->getHeightAndNormal(x, z, height, normal);
        const Vector side(0, 0, -1), up(0, 1, 0);
        Matrix pose;
        pose.setX(side * std::cos(roll) + up * std::sin(roll));
        pose.setY(up * std::cos(roll) - side * std::sin(roll));
        pose.setZ(Vector(1, 0, 0));
        pose.setTranslation(Vector(x, height + 2.0f, z));
        tank.setTransform(pose);
        tank.setLinearVel(Vector());
        tank.setAngularVel(Vector());
    }

    // The flattest ground within 64 m of near, at least away m from it (the
    // least upright terrain normal around a point decides; of equally flat
    // places the nearest).
    Vector flatSpot(const Vector& near, float away)
    {
        const terrain::TerrainData& terrain = *pm().getGameState()->getTerrainData();
        Vector best = near;
        float best_flatness = -1.0f;
        for (float dx = -64.0f; dx <= 64.0f; dx += 8.0f)
            for (float dz = -64.0f; dz <= 64.0f; dz += 8.0f)
            {
                if (std::hypot(dx, dz) < away)
                    continue;
                float flatness = 1.0f;
                for (float ox = -4.5f; ox <= 4.5f; ox += 1.5f)
                    for (float oz = -4.5f; oz <= 4.5f; oz += 1.5f)
                    {
                        float height = 0.0f;
                        Vector normal;
                        terrain.getHeightAndNormal(near.x_ + dx + ox, near.z_ + dz + oz, height, normal);
                        flatness = std::min(flatness, normal.y_);
                    }
                flatness -= 1e-5f * std::hypot(dx, dz);
                if (flatness > best_flatness)
                {
                    best_flatness = flatness;
                    best = near + Vector(dx, 0, dz);
                }
            }
        return best;
    }

    static float upright(const Tank& tank) { return tank.getTransform(false).getY().y_; }

    std::unique_ptr<end_to_end::Client> clients_[2];
};

} // namespace

// Each shipped tank model, on its side either way and on its roof, on the
// level's open ground: with the key held it stands on its tracks again
// within five seconds, and stays so once the key is let go.
TEST_F(ShippedTankFlipTest, ATankOnItsSideOrRoofIsRightedWhileTheKeyIsHeld)
{
    Tank* tanks[2] = {join(0), join(1)};
    ASSERT_NE(tanks[0], nullptr) << log_.text();
    ASSERT_NE(tanks[1], nullptr) << log_.text();
    const char* models[2] = {"hornet", "brummbaer"};
    const struct
    {
        const char* how;
        float roll;
    } lyings[] = {{"on its left side", 0.5f * PI}, {"on its right side", -0.5f * PI}, {"on its roof", PI}};

    Vector spots[2];
    spots[0] = flatSpot(tanks[0]->getPosition(), 0.0f);
    spots[1] = flatSpot(spots[0], 20.0f);
    for (unsigned team = 0; team < 2; ++team)
    {
        Tank& tank = *tanks[team];
        end_to_end::Client& client = *clients_[team];
        // Each on flat ground of its own, well away from the other.
        const float x = spots[team].x_, z = spots[team].z_;
        for (const auto& lying : lyings)
        {
            SCOPED_TRACE(std::string(models[team]) + " " + lying.how);
            EXPECT_EQ(tank.getName(), models[team]);
            layDown(tank, x, z, lying.roll);
            ASSERT_LT(upright(tank), 0.3f) << "the tank did not stay down";

            ASSERT_TRUE(client.keys().set("Flip Tank", true));
            const bool righted = runUntil([&] { return upright(tank) > 0.9f; }, 5000);
            run(500);
            ASSERT_TRUE(client.keys().set("Flip Tank", false));
            run(3000);
            EXPECT_TRUE(righted) << "up axis " << tank.getTransform(false).getY();
            EXPECT_GT(upright(tank), 0.9f) << "it fell back";
            EXPECT_GT(tank.getHitpoints(), 0u) << "the jolt wrecked it";
        }
    }
}

// The assistance waits until the tank lies still: while it moves or turns
// faster than 0.1 (m/s, rad/s) the key adds nothing to its body.
TEST_F(ShippedTankFlipTest, ATankThatStillMovesIsNotPushed)
{
    Tank* tank = join(0);
    ASSERT_NE(tank, nullptr) << log_.text();
    ServerPlayer* player = pm().getPlayer(clients_[0]->manager().getLocalPlayer()->getAddress());
    ASSERT_NE(player, nullptr);
    const Vector at = tank->getPosition();
    layDown(*tank, at.x_, at.z_, 0.5f * PI);

    PlayerInput flip;
    flip.flip_tank_ = PlayerInput::KS_HELD;
    const dBodyID body = tank->getTarget()->getId();
    auto pushed = [&](const Vector& linear, const Vector& angular, const PlayerInput& input) {
        tank->setLinearVel(linear);
        tank->setAngularVel(angular);
        auto read = [](const dReal* v) { return Vector{float(v[0]), float(v[1]), float(v[2])}; };
        const Vector force = read(dBodyGetForce(body));
        const Vector torque = read(dBodyGetTorque(body));
        pm().getGameLogic()->onPlayerInput(player, input);
        const Vector df = read(dBodyGetForce(body)) - force;
        const Vector dt = read(dBodyGetTorque(body)) - torque;
        return df.length() > 0.0f || dt.length() > 0.0f;
    };
    const struct
    {
        const char* how;
        Vector linear, angular;
        bool pushed;
    } cases[] = {
        {"still", Vector(), Vector(), true},
        {"creeping", Vector(0.05f, 0, 0), Vector(0, 0.05f, 0), true},
        {"sliding at 0.11 m/s", Vector(0.11f, 0, 0), Vector(), false},
        {"falling at 0.11 m/s", Vector(0, -0.11f, 0), Vector(), false},
        {"rolling at 0.11 rad/s", Vector(), Vector(0.11f, 0, 0), false},
        {"driving at 5 m/s", Vector(0, 0, 5.0f), Vector(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pushed(c.linear, c.angular, flip), c.pushed) << c.how;
    EXPECT_FALSE(pushed(Vector(), Vector(), PlayerInput())) << "without the key";
}
