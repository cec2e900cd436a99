// The shipped wrecks on the shipped level "training_ground" through the
// deathmatch rules, with the settings files the dedicated server loads: a
// player killed again and again where it spawned leaves a wreck on every
// start position, and its next tanks are still never put into one; a wreck
// leaves at the end of the lifetime its description gives it.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "ShippedDeathmatchLevel.h"
#include "objects/RigidBody.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "players/ServerPlayer.h"
#include "rules/GameCommands.h"
#include "rules/SpawnPos.h"
#include "udpeer/BitStream.h"

using namespace game_command;

namespace
{

const udpeer::SystemAddress PLAYER(0x0100000Au, 4001);

bool isWreck(const GameObject& object)
{
    const std::string& name = object.getName();
    return name.size() > 2 && name.compare(name.size() - 2, 2, "-d") == 0;
}

class ShippedWreckTest : public ShippedDeathmatchLevel
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShippedDeathmatchLevel::SetUp());
        // The player alone takes the start positions.
        GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", 0);
        ASSERT_TRUE(pm_->addPlayer(PLAYER));
        TeamChangeRequest team;
        team.player = PLAYER;
        team.team = 0;
        send(GCC_TEAM_CHANGE, team);
    }

    template<class Request>
    void send(std::uint8_t type, const Request& request)
    {
        udpeer::BitStream payload;
        request.write(payload);
        pm_->executeCustomCommand(PLAYER, type, payload);
    }

    Tank* requestTank()
    {
        RespawnRequest respawn;
        respawn.player = PLAYER;
        send(GCC_RESPAWN, respawn);
        ServerPlayer* player = pm_->getPlayer(PLAYER);
        return player ? dynamic_cast<Tank*>(player->getControllable()) : nullptr;
    }

    void step(float seconds) { ShippedDeathmatchLevel::step(unsigned(seconds / DT + 0.5f)); }

    std::vector<RigidBody*> wrecks() const
    {
        std::vector<RigidBody*> found;
        for (const auto& entry : pm_->getGameState()->getGameObjects())
            if (isWreck(*entry.second) && !entry.second->isScheduledForDeletion())
                found.push_back(dynamic_cast<RigidBody*>(entry.second.get()));
        return found;
    }

    // The names of the wrecks any shape of the tank (hull, sensors, wheel
    // rays) touches: a wreck around it, in it or under its wheels.
    std::vector<std::string> wrecksTouching(const Tank& tank) const
    {
        std::vector<std::string> touching;
        physics::OdeSimulator* simulator = pm_->getGameState()->getSimulator();
        for (const std::unique_ptr<physics::OdeGeom>& geom : tank.getTarget()->getGeoms())
            for (physics::OdeCollisionSpace* space :
                 {simulator->getActorSpace(), simulator->getStaticSpace()})
                space->collide2(geom.get(), [&](const physics::CollisionInfo& info) {
                    const RigidBody* other = info.geom2 ? info.geom2->getUserData() : nullptr;
                    if (other && other != &tank && isWreck(*other) && !other->isScheduledForDeletion())
                        touching.push_back(other->getName());
                    return false;
                });
        return touching;
    }
};

} // namespace

// A player ends each new tank where it came, as a player does who changes
// team and back at once: after as many deaths as the level has start
// positions a wreck lies on each of them, and every later tank still comes
// on the ground of a start position, touching no wreck, then or once it
// has settled.
TEST_F(ShippedWreckTest, QuickRespawnsOntoStartPositionsAllTakenByWrecksNeverMeetAWreck)
{
    const std::vector<SpawnPos*> positions = logic_->getSpawnPositions();
    ASSERT_EQ(6u, positions.size());
    const float spawn_delay = *GlobalParameters::instance().get<float>("server.logic.spawn_delay");
    // Few enough that no wreck reaches the end of its lifetime meanwhile.
    const unsigned spawns = unsigned(positions.size()) + 4;
    for (unsigned n = 0; n < spawns; ++n)
    {
        SCOPED_TRACE("spawn " + std::to_string(n));
        unsigned taken = 0;
        for (SpawnPos* position : positions)
            taken += position->isOccupied();
        // The premise: from here on every start position holds a wreck.
        if (n >= positions.size())
        {
            ASSERT_EQ(positions.size(), taken);
        }

        Tank* tank = requestTank();
        ASSERT_NE(tank, nullptr);
        const Vector place = tank->getPosition();
        bool on_ground_of_a_position = false;
        for (SpawnPos* position : positions)
            on_ground_of_a_position |= (position->getTransform().getTranslation() - place).length() < 1e-3f;
        EXPECT_TRUE(on_ground_of_a_position) << "at " << place.x_ << ", " << place.y_ << ", " << place.z_;
        EXPECT_EQ(std::vector<std::string>(), wrecksTouching(*tank)) << "as it came";
        step(1.0f);
        EXPECT_EQ(std::vector<std::string>(), wrecksTouching(*tank)) << "once settled";

        const std::uint16_t id = tank->getId();
        logic_->killTank(KK_NO_ATTACKER, tank, udpeer::UNASSIGNED);
        step(spawn_delay + 0.1f);
        EXPECT_EQ(nullptr, pm_->getGameState()->getGameObject(id));
    }
    EXPECT_FALSE(log_.contains("Found no free starting position.")) << log_.text();
    // One wreck on each position: those cleared for a spawn are gone.
    EXPECT_EQ(positions.size(), wrecks().size());
}

// A wreck stays as long as its description says, which is far less than a
// match, and then leaves the game.
TEST_F(ShippedWreckTest, AWreckLeavesAtTheEndOfItsLifetime)
{
    Tank* tank = requestTank();
    ASSERT_NE(tank, nullptr);
    logic_->killTank(KK_NO_ATTACKER, tank, udpeer::UNASSIGNED);
    step(0.5f);
    const std::vector<RigidBody*> left = wrecks();
    ASSERT_EQ(1u, left.size());
    const std::uint16_t id = left.front()->getId();
    const float lifetime = float(left.front()->getTarget()->getLifetime());
    const float match = *GlobalParameters::instance().get<float>("server.settings.time_limit");
    EXPECT_GT(lifetime, 0.0f);
    EXPECT_LE(lifetime, match / 4.0f);

    // Its own clock ran for the half second since the kill already.
    step(lifetime - 1.0f);
    ASSERT_NE(nullptr, pm_->getGameState()->getGameObject(id));
    EXPECT_FALSE(pm_->getGameState()->getGameObject(id)->isScheduledForDeletion());
    step(1.0f);
    EXPECT_EQ(nullptr, pm_->getGameState()->getGameObject(id));
    EXPECT_TRUE(wrecks().empty());
}
