// The shipped wrecks on the shipped level "training_ground" through the
// deathmatch rules, with the settings files the dedicated server loads: a
// player killed again and again where it spawned leaves a wreck on every
// start position, and its next tanks are still never put into one; each
// shipped wreck leaves at the end of the lifetime its description gives it.

#include <algorithm>
#include <filesystem>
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
    void send(std::uint8_t type, const Request& request, const udpeer::SystemAddress& from = PLAYER)
    {
        udpeer::BitStream payload;
        request.write(payload);
        pm_->executeCustomCommand(from, type, payload);
    }

    // A further player in the match, without a tank.
    bool addPlayer(const udpeer::SystemAddress& address)
    {
        if (!pm_->addPlayer(address))
            return false;
        TeamChangeRequest team;
        team.player = address;
        team.team = 0;
        send(GCC_TEAM_CHANGE, team, address);
        return true;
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

    // The owner's tank of that model at the place, as a spawn makes it
    // without drawing the model.
    Tank* addTank(const udpeer::SystemAddress& owner, const std::string& model, const Matrix& place)
    {
        std::unique_ptr<RigidBody> body = logic_->createRigidBody(model, "Tank");
        auto* created = dynamic_cast<Tank*>(body.get());
        if (!created)
            return nullptr;
        created->setTransform(place);
        created->setLocation(CL_SERVER);
        auto* tank = static_cast<Tank*>(pm_->addGameObject(std::move(body), true));
        pm_->setControllable(owner, tank);
        return tank;
    }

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

// Every shipped wreck description, whichever tank a spawn would draw: each
// wreck stays as long as its description says, which is far less than a
// match, and then leaves the game.
TEST_F(ShippedWreckTest, EveryWreckLeavesAtTheEndOfItsLifetime)
{
    // The tank models with a wreck ("<model>-d.xml").
    std::vector<std::string> models;
    for (const auto& entry : std::filesystem::directory_iterator("data/models"))
    {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".xml" && stem.size() > 2 &&
            stem.compare(stem.size() - 2, 2, "-d") == 0)
            models.push_back(stem.substr(0, stem.size() - 2));
    }
    std::sort(models.begin(), models.end());
    // The deathmatch's two tanks and the soccer tank at least.
    ASSERT_GE(models.size(), 3u);
    const std::vector<SpawnPos*> positions = logic_->getSpawnPositions();
    ASSERT_GE(positions.size(), models.size());

    // One tank of each model, each a player's of its own on a start
    // position of its own, killed in the same step.
    for (std::size_t i = 0; i < models.size(); ++i)
    {
        const udpeer::SystemAddress owner(PLAYER.binaryAddress, std::uint16_t(PLAYER.port + i));
        if (owner != PLAYER)
        {
            ASSERT_TRUE(addPlayer(owner));
        }
        Tank* tank = addTank(owner, models[i], positions[i]->getTransform());
        ASSERT_NE(tank, nullptr) << models[i];
        logic_->killTank(KK_NO_ATTACKER, tank, udpeer::UNASSIGNED);
    }
    float since_kill = 0.5f;
    step(since_kill);

    struct Wreck
    {
        std::string name;
        std::uint16_t id;
        float lifetime;
    };
    std::vector<Wreck> left;
    const float match = *GlobalParameters::instance().get<float>("server.settings.time_limit");
    for (RigidBody* wreck : wrecks())
    {
        const float lifetime = float(wreck->getTarget()->getLifetime());
        // The checks below step through the lifetime: a missing or absurd
        // one ends the test here.
        ASSERT_GE(lifetime, 1.0f) << wreck->getName() << " has no lifetime";
        ASSERT_LE(lifetime, match / 4.0f) << wreck->getName();
        left.push_back({wreck->getName(), wreck->getId(), lifetime});
    }
    std::vector<std::string> names, expected;
    for (const Wreck& wreck : left)
        names.push_back(wreck.name);
    for (const std::string& model : models)
        expected.push_back(model + "-d");
    std::sort(names.begin(), names.end());
    ASSERT_EQ(expected, names);

    // Half a second before and after each wreck's end every wreck is there
    // or gone as its own lifetime says (lifetimes are whole seconds).
    std::vector<float> checks;
    for (const Wreck& wreck : left)
        checks.insert(checks.end(), {wreck.lifetime - 0.5f, wreck.lifetime + 0.5f});
    std::sort(checks.begin(), checks.end());
    for (const float at : checks)
    {
        step(at - since_kill);
        since_kill = at;
        for (const Wreck& wreck : left)
        {
            const GameObject* object = pm_->getGameState()->getGameObject(wreck.id);
            if (wreck.lifetime > since_kill)
            {
                ASSERT_TRUE(object && !object->isScheduledForDeletion())
                    << wreck.name << " gone " << since_kill << " s after the kill";
            }
            else
            {
                ASSERT_EQ(nullptr, object)
                    << wreck.name << " still there " << since_kill << " s after the kill";
            }
        }
    }
    EXPECT_TRUE(wrecks().empty());
}
