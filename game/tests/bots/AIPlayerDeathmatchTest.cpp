// The deathmatch bot on the server's rules with a flat test level: joining
// under its own name and address, the bot limit, the console commands, its
// aim, healing and what happens to a tank that stays stuck.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "GlobalParameters.h"
#include "players/PlayerInput.h"
#include "RulesTestSupport.h"
#include "TestSeed.h"
#include "bots/AIPlayer.h"
#include "bots/AIPlayerDeathmatch.h"

using namespace rules_test;

namespace
{

class AIPlayerDeathmatchTest : public RulesFixture
{
protected:
    void SetUp() override
    {
        RulesFixture::SetUp();
        // The physics step of the replication manager reads it.
        GlobalParameters::instance().set<unsigned>("server.network.max_input_deque_size", 10);
        AIPlayer::seedRandom(testSeed());
    }

    std::vector<ServerPlayer*> bots()
    {
        std::vector<ServerPlayer*> list;
        for (ServerPlayer& p : pm_->getPlayers())
            if (p.getAiPlayer())
                list.push_back(&p);
        return list;
    }
    AIPlayerDeathmatch* bot(std::size_t i)
    {
        return dynamic_cast<AIPlayerDeathmatch*>(bots().at(i)->getAiPlayer());
    }
    Tank* botTank(std::size_t i) { return dynamic_cast<Tank*>(bots().at(i)->getControllable()); }

    unsigned botLimit() { return *GlobalParameters::instance().get<unsigned>("server.settings.bot_limit"); }

    // One bot with a tank, standing at the origin facing -z.
    Deathmatch* oneBotWithTank()
    {
        Deathmatch* logic = load();
        EXPECT_EQ(logic->addBot({}), "Bot added.");
        advance(4.0f);
        EXPECT_NE(botTank(0), nullptr);
        return logic;
    }
    // Player 1 in the deathmatch team, with its tank: the bot's enemy.
    Tank* joinEnemy()
    {
        join(1);
        chooseTeam(1, 0);
        requestRespawn(1);
        advance(4.0f);
        return tankOf(1);
    }
    // One tick of the first bot with both tanks held where given; whether it
    // fired. The turret turns by its input in the physics steps of the tick.
    bool aimTick(Tank* own, Tank* enemy, const Vector& own_at, const Vector& enemy_at)
    {
        place(own, own_at);
        place(enemy, enemy_at);
        bot(0)->handleLogic(0.1f);
        const bool fired = own->getPlayerInput().fire_cannon_ != PlayerInput::KS_UP;
        pm_->frameMove(0.05f);
        pm_->frameMove(0.05f);
        return fired;
    }
    static void place(Tank* tank, const Vector& position, const Vector& facing = Vector(0, 0, -1))
    {
        Matrix pose;
        pose.loadOrientation(facing, Vector(0, 1, 0));
        pose.setTranslation(position);
        tank->setTransform(pose);
        tank->setLinearVel(Vector());
    }
};

TEST_F(AIPlayerDeathmatchTest, theThirdBotTakesTheThirdNameIdAndPort)
{
    Deathmatch* logic = load();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(logic->addBot({}), "Bot added.");
    ASSERT_EQ(bots().size(), 3u);
    const udpeer::SystemAddress own = peer_.getInternalAddress();
    for (unsigned i = 0; i < 3; ++i)
    {
        EXPECT_EQ(bots()[i]->getAddress().port, own.port + i + 1) << i;
        EXPECT_EQ(bots()[i]->getAddress().binaryAddress, own.binaryAddress) << i;
    }
    EXPECT_EQ(bots()[2]->getName(), "Cato");
    std::uint32_t first = 0, second = 0;
    bots()[2]->getAuthData(first, second);
    EXPECT_EQ(first, 13u);
    EXPECT_EQ(second, 13u);
    // Each asked for team 0 and has it.
    EXPECT_EQ(logic->getScore().getTeamId(bots()[2]->getAddress()), 0u);
}

TEST_F(AIPlayerDeathmatchTest, aBotBeyondTheNamesJoinsNothing)
{
    Deathmatch* logic = load();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(logic->addBot({}), "Bot added.");
    EXPECT_EQ(logic->addBot({}), "Bot could not be added.\n");
    EXPECT_NE(log_.text().find("More bots added than listed in params: server.ai.names, server.ai.ids"),
              std::string::npos);
    EXPECT_EQ(bots().size(), 4u);
    EXPECT_EQ(botLimit(), 4u);
}

TEST_F(AIPlayerDeathmatchTest, theBotLimitAddsOneBotPerLogicTick)
{
    load();
    GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", 3);
    std::vector<std::size_t> counts;
    for (int tick = 0; tick < 5; ++tick)
    {
        advance(0.1f, 0.1f);
        counts.push_back(bots().size());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 3, 3, 3}));
    EXPECT_EQ(botLimit(), 3u);
}

TEST_F(AIPlayerDeathmatchTest, consoleCommandsAddAndRemoveTheBotWithTheHighestPort)
{
    load();
    Console& console = Console::instance();
    EXPECT_EQ(console.executeCommand("addBot"), "Bot added.");
    EXPECT_EQ(console.executeCommand("addBot"), "Bot added.");
    EXPECT_EQ(botLimit(), 2u);
    const udpeer::SystemAddress first = bots()[0]->getAddress();
    EXPECT_EQ(console.executeCommand("removeBot"), "Bot removed");
    ASSERT_EQ(bots().size(), 1u);
    EXPECT_EQ(bots()[0]->getAddress(), first);
    EXPECT_EQ(botLimit(), 1u);
    EXPECT_EQ(console.executeCommand("removeBot"), "Bot removed");
    EXPECT_EQ(console.executeCommand("removeBot"), "No bots found for removal");
    EXPECT_EQ(botLimit(), 0u);
}

TEST_F(AIPlayerDeathmatchTest, aBotWithoutTankAsksForARespawnUntilItHasOne)
{
    Deathmatch* logic = load();
    ASSERT_EQ(logic->addBot({}), "Bot added.");
    EXPECT_EQ(botTank(0), nullptr);
    advance(4.0f);
    ASSERT_NE(botTank(0), nullptr);
    EXPECT_EQ(bot(0)->getState(), AIPlayerDeathmatch::DMB_SEARCH);
}

TEST_F(AIPlayerDeathmatchTest, aimsItsBarrelAtATargetAndFires)
{
    Deathmatch* logic = oneBotWithTank();
    Tank* enemy = joinEnemy();
    ASSERT_NE(enemy, nullptr);
    Tank* own = botTank(0);
    // The enemy 30 m to the bot's left, both standing; no path to follow.
    for (const auto& side : {Vector(-30, 0, 0), Vector(25, 0, 15)})
    {
        place(own, Vector(64, 1, 64));
        place(enemy, Vector(64, 1, 64) + side);
        bool fired = false;
        for (int tick = 0; tick < 60 && !fired; ++tick)
            fired = aimTick(own, enemy, Vector(64, 1, 64), Vector(64, 1, 64) + side);
        EXPECT_EQ(bot(0)->getTarget(), enemy);
        EXPECT_EQ(bot(0)->getState(), AIPlayerDeathmatch::DMB_ATTACK);
        EXPECT_TRUE(fired);
        const Vector barrel = -own->getBarrelTransform().getZ();
        const Vector to_enemy = enemy->getPosition() - own->getPosition();
        const float horizontal_error =
            std::atan2(barrel.x_, barrel.z_) - std::atan2(to_enemy.x_, to_enemy.z_);
        EXPECT_NEAR(std::remainder(horizontal_error, 6.2831853f), 0.0f, 0.05f);
        // Lifted for the shell's drop.
        EXPECT_GT(barrel.y_, 0.0f);
    }
    (void)logic;
}

// A target so near that the shell bursting at its hull would reach the
// bot's own (the splash radius and both hulls) is aimed at but not fired at;
// just beyond, it is.
TEST_F(AIPlayerDeathmatchTest, holdsFireAtATargetInsideItsOwnShellsSplash)
{
    GlobalParameters::instance().set<float>("splash_cannon.splash_radius", 4.0f);
    oneBotWithTank();
    Tank* enemy = joinEnemy();
    ASSERT_NE(enemy, nullptr);
    Tank* own = botTank(0);
    const float reach = 4.0f + 2.0f * AIPlayerDeathmatch::HULL_REACH;
    for (const float distance : {reach - 1.0f, reach + 2.0f})
    {
        SCOPED_TRACE(testing::Message() << "enemy " << distance << " m ahead");
        bool fired = false;
        for (int tick = 0; tick < 60 && !fired; ++tick)
            fired = aimTick(own, enemy, Vector(64, 1, 64), Vector(64, 1, 64 - distance));
        EXPECT_EQ(bot(0)->getTarget(), enemy);
        EXPECT_EQ(bot(0)->getState(), AIPlayerDeathmatch::DMB_ATTACK);
        EXPECT_EQ(distance > reach, fired);
    }
}

// A bot without a target takes the first other tank in the player list
// strictly within the attack range (80 m), not the nearest; it keeps it
// while it stays within range. Both players joined after the bot.
TEST_F(AIPlayerDeathmatchTest, theTargetIsTheFirstPlayerInJoinOrderWithinRange)
{
    Deathmatch* logic = oneBotWithTank();
    for (unsigned n : {1u, 2u})
    {
        join(n);
        chooseTeam(n, 0);
        requestRespawn(n);
    }
    advance(4.0f);
    ASSERT_NE(tankOf(1), nullptr);
    ASSERT_NE(tankOf(2), nullptr);
    const Vector centre(64, 1, 64);
    const float range = std::sqrt(6400.0f);
    struct Case
    {
        const char* name;
        float first, second; // m east of the bot
        int target;          // player number, 0 for none
    };
    const Case cases[] = {
        {"the earlier player although the later is nearer", 30.0f, 10.0f, 1},
        {"the later player while the earlier is out of range", 81.0f, 50.0f, 2},
        {"exactly at the range is out of it", range, 90.0f, 0},
        {"just within the range", range - 0.01f, 90.0f, 1},
        {"nobody in range", 100.0f, 120.0f, 0},
    };
    for (const Case& c : cases)
    {
        // Everybody far away first: the old target is dropped.
        place(tankOf(1), centre + Vector(-500, 0, 0));
        place(tankOf(2), centre + Vector(-500, 0, 10));
        place(botTank(0), centre);
        bot(0)->handleLogic(0.1f);
        ASSERT_EQ(bot(0)->getTarget(), nullptr) << c.name;

        place(tankOf(1), centre + Vector(c.first, 0, 0));
        place(tankOf(2), centre + Vector(c.second, 0, 20));
        place(botTank(0), centre);
        bot(0)->handleLogic(0.1f);
        const Controllable* expected = c.target ? tankOf(unsigned(c.target)) : nullptr;
        EXPECT_EQ(bot(0)->getTarget(), expected) << c.name;
    }

    // Once chosen, a target stays while within range, however near another
    // tank comes.
    place(tankOf(1), centre + Vector(60, 0, 0));
    place(tankOf(2), centre + Vector(5, 0, 0));
    bot(0)->handleLogic(0.1f);
    ASSERT_EQ(bot(0)->getTarget(), tankOf(1));
    place(tankOf(1), centre + Vector(70, 0, 0));
    place(tankOf(2), centre + Vector(3, 0, 0));
    bot(0)->handleLogic(0.1f);
    EXPECT_EQ(bot(0)->getTarget(), tankOf(1));

    // A player without a tank is passed over; its destroyed tank clears the
    // target.
    const Tank* first = tankOf(1);
    logic->killTank(game_command::KK_NO_ATTACKER, tankOf(1), udpeer::UNASSIGNED);
    advance(0.1f);
    EXPECT_NE(bot(0)->getTarget(), first);
    place(botTank(0), centre);
    bot(0)->handleLogic(0.1f);
    EXPECT_EQ(bot(0)->getTarget(), tankOf(2));
}

TEST_F(AIPlayerDeathmatchTest, aStandingTankBacksOutFlipsAndIsDestroyedAfterFifteenSeconds)
{
    oneBotWithTank();
    Tank* tank = botTank(0);
    const udpeer::SystemAddress address = bots()[0]->getAddress();
    // Ticks of 0.1 s with the tank standing; no grid, so no path moves it.
    auto standFor = [&](int ticks) {
        for (int i = 0; i < ticks; ++i)
        {
            place(tank, Vector(64, 1, 64));
            bot(0)->handleLogic(0.1f);
        }
        return tank->getPlayerInput();
    };
    // Starting from a free tank.
    tank->setLinearVel(Vector(5, 0, 0));
    place(tank, Vector(90, 1, 64));
    tank->setLinearVel(Vector(5, 0, 0));
    bot(0)->handleLogic(0.1f);
    ASSERT_EQ(bot(0)->getStuckTime(), 0.0f);

    PlayerInput input = standFor(29);
    EXPECT_FALSE(input.decelerate_) << "2.9 s";
    input = standFor(2);
    EXPECT_TRUE(input.decelerate_) << "3.1 s";
    EXPECT_FALSE(input.accelerate_);
    EXPECT_NE(input.turn_left_, input.turn_right_);
    input = standFor(40);
    EXPECT_EQ(input.flip_tank_, PlayerInput::KS_HELD) << "7.1 s";
    EXPECT_FALSE(input.decelerate_);
    standFor(78);
    EXPECT_EQ(pm_->getPlayer(address)->getControllable(), tank) << "14.9 s";
    standFor(2);
    EXPECT_EQ(pm_->getPlayer(address)->getControllable(), nullptr) << "15.1 s: destroyed";
    EXPECT_EQ(bot(0)->getStuckTime(), 0.0f);
    // It respawns.
    advance(5.0f);
    EXPECT_NE(botTank(0), nullptr);
}

// A bot's tank left on its roof is put back on its tracks by the bot's flip
// key, as a player's is, and is not given up at 15 s.
TEST_F(AIPlayerDeathmatchTest, aTankOnItsRoofIsRightedByItsBotsFlip)
{
    oneBotWithTank();
    Tank* tank = botTank(0);
    const udpeer::SystemAddress address = bots()[0]->getAddress();
    // Lying still on its roof up to the flip stage at 7 s.
    for (int i = 0; i < 100 && bot(0)->getStuckTime() < 6.9f; ++i)
    {
        Matrix pose;
        pose.loadOrientation(Vector(0, 0, -1), Vector(0, -1, 0));
        pose.setTranslation(Vector(64, 1.5f, 64));
        tank->setTransform(pose);
        tank->setLinearVel(Vector());
        tank->setAngularVel(Vector());
        bot(0)->handleLogic(0.1f);
    }
    ASSERT_EQ(tank->getPlayerInput().flip_tank_, PlayerInput::KS_UP) << bot(0)->getStuckTime() << " s";
    // The server's logic and physics running on for the rest of the stage.
    const float step = 1.0f / *GlobalParameters::instance().get<float>("physics.fps");
    bool upright = false;
    for (float t = 0.0f; t < 7.5f && !upright && pm_->getPlayer(address)->getControllable() == tank;
         t += step)
    {
        Scheduler::instance().update(step);
        pm_->frameMove(step);
        upright = tank->getTransform(false).getY().y_ > 0.9f && tank->getLinearVel().length() < 0.1f;
    }
    EXPECT_TRUE(upright) << "up axis " << tank->getTransform(false).getY();
    EXPECT_EQ(pm_->getPlayer(address)->getControllable(), tank);
}

TEST_F(AIPlayerDeathmatchTest, aDamagedTankStandsToHealUntilFull)
{
    oneBotWithTank();
    Tank* tank = botTank(0);
    tank->setHitpoints(static_cast<int>(tank->getMaxHitpoints()) - 10, false);
    for (int i = 0; i < 31; ++i)
    {
        place(tank, Vector(64, 1, 64));
        bot(0)->handleLogic(0.1f);
    }
    EXPECT_EQ(bot(0)->getState(), AIPlayerDeathmatch::DMB_HEAL) << "stuck for 3.1 s while damaged";
    const float stuck = bot(0)->getStuckTime();
    for (int i = 0; i < 20; ++i)
    {
        place(tank, Vector(64, 1, 64));
        bot(0)->handleLogic(0.1f);
        EXPECT_FALSE(tank->getPlayerInput().decelerate_);
        EXPECT_FALSE(tank->getPlayerInput().accelerate_);
    }
    EXPECT_EQ(bot(0)->getStuckTime(), stuck) << "healing is not being stuck";
    tank->setHitpoints(static_cast<int>(tank->getMaxHitpoints()), false);
    bot(0)->handleLogic(0.1f);
    EXPECT_EQ(bot(0)->getState(), AIPlayerDeathmatch::DMB_SEARCH);
}

TEST_F(AIPlayerDeathmatchTest, aLevelLoadReplacesTheBotsAndKeepsTheLimit)
{
    Deathmatch* logic = load();
    ASSERT_EQ(logic->addBot({}), "Bot added.");
    ASSERT_EQ(logic->addBot({}), "Bot added.");
    load();
    EXPECT_EQ(bots().size(), 2u);
    EXPECT_EQ(botLimit(), 2u);
}
}

// In team deathmatch each bot joins the team with fewer players, so a lone
// player on the first team meets bots on both sides, and a bot leaves its
// team mates alone: with a team mate in range and an enemy farther away,
// the enemy is its target.
TEST_F(AIPlayerDeathmatchTest, teamDeathmatchBotsFillTheSmallerTeamAndAttackOnlyTheOther)
{
    TeamDeathmatch* logic = load<TeamDeathmatch>("RecordingTeamDeathmatch");
    join(1);
    chooseTeam(1, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(logic->addBot({}), "Bot added.");
    ASSERT_EQ(bots().size(), 3u);
    std::vector<unsigned> teams;
    for (ServerPlayer* b : bots())
        teams.push_back(logic->getScore().getTeamId(b->getAddress()));
    EXPECT_EQ(teams, (std::vector<unsigned>{1, 0, 1}));

    requestRespawn(1);
    advance(4.0f);
    ASSERT_NE(tankOf(1), nullptr);
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_NE(botTank(i), nullptr) << i;
    const Vector centre(64, 1, 64);
    // Bot 0 (team 1) with its team mate bot 2 near and the player of team 0
    // farther, all within range; then bot 1 (team 0) beside the player.
    for (std::size_t i = 0; i < 3; ++i)
        place(botTank(i), centre + Vector(-500, 0, 30.0f * float(i)));
    place(botTank(0), centre);
    place(botTank(2), centre + Vector(5, 0, 0));
    place(tankOf(1), centre + Vector(40, 0, 0));
    bot(0)->handleLogic(0.1f);
    EXPECT_EQ(bot(0)->getTarget(), tankOf(1));

    place(botTank(0), centre + Vector(-500, 0, 0));
    place(botTank(2), centre + Vector(-500, 0, 60));
    place(botTank(1), centre + Vector(35, 0, 0));
    place(tankOf(1), centre + Vector(40, 0, 0));
    bot(1)->handleLogic(0.1f);
    EXPECT_EQ(bot(1)->getTarget(), nullptr);
}
