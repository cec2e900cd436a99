// Eight deathmatch bots play five minutes of a match on each shipped
// deathmatch level, on the server's replication manager with the program's
// own settings and generated data, stepped on an injected clock: they must
// find each other and score kills, and none may stand stuck for long.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "GameState.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "PuppetMasterServer.h"
#include "Scheduler.h"
#include "ProgramDataSupport.h"
#include "ServerPlayer.h"
#include "TestSeed.h"
#include "bots/AIPlayer.h"
#include "bots/AIPlayerDeathmatch.h"
#include "bots/WaypointManagerServer.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "tanks/Tank.h"
#include "udpeer/Peer.h"

namespace
{

constexpr float DT = 1.0f / 60.0f;
constexpr float MATCH_SECONDS = 300.0f;
constexpr unsigned BOTS = 8;
// A tank that stays within this distance (m) of where it was counts as standing.
constexpr float STANDING_RADIUS = 1.5f;

class BotMatchTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(program_data::enterSourceTree(previous_, std::string("data/levels/") +
                                                                             GetParam() + "/waypoints.bin"));
        ASSERT_NO_FATAL_FAILURE(program_data::useServerProgramSettings());
        ASSERT_TRUE(peer_.startup(BOTS + 1, 0, "127.0.0.1"));
        pm_ = std::make_unique<PuppetMasterServer>(&peer_);
    }

    void TearDown() override
    {
        if (pm_)
            pm_->clearLevel();
        pm_.reset();
        Tank::setTerrainData(nullptr);
        std::filesystem::current_path(previous_);
    }

    std::filesystem::path previous_;
    LogCapture log_;
    udpeer::Peer peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
};

TEST_P(BotMatchTest, eightBotsPlayFiveMinutesScoreKillsAndGetUnstuck)
{
    const unsigned seed = testSeed();
    AIPlayer::seedRandom(seed);
    WaypointManagerServer::getInstance().setRandomSeed(seed);
    GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", BOTS);
    pm_->loadMap(GetParam(), "Deathmatch");
    auto* logic = dynamic_cast<GameLogicServerCommon*>(pm_->getGameLogic());
    ASSERT_NE(logic, nullptr);
    logic->setRandomSeed(seed);
    ASSERT_GT(WaypointManagerServer::getInstance().getNumColumns(), 1u) << "the level's grid did not load";

    // Per bot: where its tank stood still since when.
    struct Standing
    {
        const Tank* tank = nullptr;
        Vector anchor;
        float since = 0.0f;
    };
    std::map<udpeer::SystemAddress, Standing> standing;
    float longest_standing = 0.0f;
    std::string longest_who;
    float now = 0.0f;
    for (; now < MATCH_SECONDS; now += DT)
    {
        Scheduler::instance().update(DT);
        pm_->frameMove(DT);
        for (ServerPlayer& player : pm_->getPlayers())
        {
            const auto* tank = dynamic_cast<const Tank*>(player.getControllable());
            Standing& s = standing[player.getAddress()];
            // A bot that stands to heal does so on purpose.
            const auto* bot = dynamic_cast<const AIPlayerDeathmatch*>(player.getAiPlayer());
            const bool healing = bot && bot->getState() == AIPlayerDeathmatch::DMB_HEAL;
            if (!tank || tank != s.tank || healing ||
                (tank->getPosition() - s.anchor).length() > STANDING_RADIUS)
            {
                s.tank = tank;
                s.anchor = tank ? tank->getPosition() : Vector();
                s.since = now;
                continue;
            }
            if (now - s.since > longest_standing)
            {
                longest_standing = now - s.since;
                longest_who = player.getName() + " at " + std::to_string(s.anchor.x_) + ", " +
                              std::to_string(s.anchor.z_);
            }
        }
    }

    unsigned bots = 0, kills = 0, deaths = 0;
    for (ServerPlayer& player : pm_->getPlayers())
    {
        bots += player.getAiPlayer() != nullptr;
        const PlayerScore* score = logic->getScore().getPlayerScore(player.getAddress());
        ASSERT_NE(score, nullptr);
        kills += score->getKills();
        deaths += score->getDeaths();
        std::cout << player.getName() << ": " << score->getKills() << " kills, " << score->getDeaths()
                  << " deaths\n";
    }
    std::cout << GetParam() << ": " << kills << " kills, " << deaths << " deaths; longest standing "
              << longest_standing << " s (" << longest_who << ")\n";
    EXPECT_EQ(bots, BOTS);
    EXPECT_GT(kills, 0u);
    // Backing out at 3 s, flipping at 7 s and the destruction at 15 s free
    // every tank; a respawn starts a fresh count.
    EXPECT_LE(longest_standing, 15.5f) << longest_who;
}

INSTANTIATE_TEST_SUITE_P(ShippedLevels, BotMatchTest, ::testing::Values("training_ground", "crater"));

} // namespace
