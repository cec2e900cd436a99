// What the game clients are told of a match's time and of its end: the game
// server (a ShippedLevelServer) and clients with the client program's own
// game modes in one process, on one hand-stepped clock. The players' tanks
// matter on the server only: the clients' weapons are the scripted
// clients' stand-ins, and nothing here fires.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/MatrixTransform>

#include "Console.h"
#include "EndToEndTestSupport.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "KeepRegisteredClass.h"
#include "ShippedLevelServer.h"
#include "beaconstrike/Beacon.h"
#include "beaconstrike/GameLogicServerBeaconstrike.h"
#include "modes/GameLogicClientBeaconstrike.h"
#include "modes/GameLogicClientCommon.h"
#include "modes/GameLogicClientTeamDeathmatch.h"
#include "players/ServerPlayer.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerTeamDeathmatch.h"
#include "tanks/Tank.h"
#include "visuals/BeaconBoundaryClient.h"

namespace
{

class MatchClockTest : public ShippedLevelServer
{
protected:
    // A settings or data file that cannot be read fails the test with its
    // reason, not as an unknown exception.
    void SetUp() override
    {
        try
        {
            setUpClients();
        }
        catch (Exception& e)
        {
            FAIL() << e.getMessage();
        }
    }

    void setUpClients()
    {
        ASSERT_NO_FATAL_FAILURE(enterProgramData("Watcher"));
        // What the client program loads beside the server's files.
        const std::filesystem::path source = std::getenv("OMBREL_SOURCE_DIR");
        GlobalParameters& p = GlobalParameters::instance();
        for (const char* file : {"config_client.xml", "data/config/skills.xml", "data/config/hud.xml"})
            ASSERT_TRUE(p.loadParameters((source / file).string())) << file;
        end_to_end::setClientParameters("Watcher");
        ASSERT_TRUE(program_data::keepServerWeapons());
        program_data::registerClientWeaponStandIns();
        program_data::keepRegisteredClass<GameLogicServerTeamDeathmatch>();
        program_data::keepRegisteredClass<GameLogicServerBeaconstrike>();
        program_data::keepRegisteredClass<GameLogicClientTeamDeathmatch>();
        program_data::keepRegisteredClass<GameLogicClientBeaconstrike>();
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        saved_hooks_ = BeaconBoundaryClient::sceneHooks();
        BeaconBoundaryClient::sceneHooks() = BeaconBoundaryClient::SceneHooks();
        BeaconBoundaryClient::sceneHooks().load_model = [](const std::string&) {
            return osg::ref_ptr<osg::Node>(new osg::MatrixTransform);
        };
    }

    void TearDown() override
    {
        clients_.clear();
        BeaconBoundaryClient::sceneHooks() = saved_hooks_;
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        ShippedLevelServer::TearDown();
    }

    // A client that joined, took the team and has its tank on the server.
    end_to_end::Client& joinAndSpawn(std::uint8_t team, std::uint8_t stage = 0)
    {
        clients_.push_back(std::make_unique<end_to_end::Client>(clock_));
        end_to_end::Client& client = *clients_.back();
        EXPECT_TRUE(client.connect(port()));
        EXPECT_TRUE(runUntil([&] { return client.isLevelLoaded(); }, 10000)) << log_.text();
        game_command::TeamChangeRequest choice;
        choice.team = team;
        end_to_end::sendGameLogicRequest(client, game_command::GCC_TEAM_CHANGE, choice);
        requestTank(client, stage);
        return client;
    }

    void requestTank(end_to_end::Client& client, std::uint8_t stage = 0)
    {
        game_command::RespawnRequest respawn;
        respawn.stage = stage;
        end_to_end::sendGameLogicRequest(client, game_command::GCC_RESPAWN, respawn);
        EXPECT_TRUE(runUntil([&] { return serverTank(client) != nullptr; }, 10000)) << log_.text();
    }

    static GameLogicClientCommon& clientLogic(end_to_end::Client& client)
    {
        auto* logic = dynamic_cast<GameLogicClientCommon*>(client.manager().getGameLogic());
        EXPECT_NE(nullptr, logic);
        return *logic;
    }

    GameLogicServerCommon& serverLogic()
    {
        return dynamic_cast<GameLogicServerCommon&>(*pm().getGameLogic());
    }

    std::vector<std::unique_ptr<end_to_end::Client>> clients_;
    BeaconBoundaryClient::SceneHooks saved_hooks_;
};

} // namespace

// The operator shortens the match; a player then loses its tank and
// respawns, and another joins: each client's clock shows the time the match
// still has, as the server counts it, and the match ends when it runs out.
TEST_F(MatchClockTest, AfterTheOperatorChangedTheTimeLimitEveryClientsClockRunsOn)
{
    ASSERT_NO_FATAL_FAILURE(startServer("training_ground", "TeamDeathmatch"));
    end_to_end::Client& first = joinAndSpawn(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("", Console::instance().executeCommand("timeLimit 30"));
    run(2000);

    GameLogicServerCommon& server = serverLogic();
    server.killTank(game_command::KK_NO_ATTACKER, serverTank(first), udpeer::UNASSIGNED);
    run(unsigned(1000 * *GlobalParameters::instance().get<float>("server.logic.spawn_delay")) + 100);
    requestTank(first);
    end_to_end::Client& late = joinAndSpawn(1);
    ASSERT_FALSE(HasFatalFailure());
    run(1000);

    const float left = server.getScore().getTimeLeft();
    EXPECT_GT(left, 15.0f);
    EXPECT_LT(left, 26.0f);
    for (end_to_end::Client* client : {&first, &late})
    {
        SCOPED_TRACE(client == &first ? "the first player" : "the late joiner");
        // Each counts down on its own between scores, in steps of the clock.
        const float shown = clientLogic(*client).getScore().getTimeLeft();
        EXPECT_GT(shown, 15.0f);
        EXPECT_NEAR(left, shown, 0.5f);
    }

    ASSERT_TRUE(runUntil([&] { return server.getState() == TGS_MATCH_OVER; }, 30000));
    EXPECT_LT(server.getScore().getTimeLeft(), 0.5f);
    for (end_to_end::Client* client : {&first, &late})
        EXPECT_LT(clientLogic(*client).getScore().getTimeLeft(), 0.5f);
}

// A beaconstrike match whose time runs out is won by the defenders, and
// every client, attacker and defender, is told so.
TEST_F(MatchClockTest, TheBeaconstrikeTimeLimitEndTellsEveryClientTheDefendersWon)
{
    ASSERT_NO_FATAL_FAILURE(startServer("relay_ridge", "Beaconstrike"));
    end_to_end::Client& attacker = joinAndSpawn(TEAM_ATTACKER, 0);
    end_to_end::Client& defender = joinAndSpawn(TEAM_DEFENDER, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("", Console::instance().executeCommand("timeLimit 3"));

    ASSERT_TRUE(runUntil([&] { return serverLogic().getState() == TGS_MATCH_OVER; }, 10000));
    EXPECT_TRUE(log_.contains("Defenders team has won the match.")) << log_.text();
    const std::string told = "Defenders has won the match!";
    for (end_to_end::Client* client : {&attacker, &defender})
    {
        SCOPED_TRACE(client == &attacker ? "the attacker" : "the defender");
        // The status line holds the result.
        EXPECT_TRUE(runUntil(
            [&] {
                auto* hud = dynamic_cast<end_to_end::Hud*>(client->manager().getHud());
                if (!hud)
                    return false;
                const std::vector<std::string>& lines = hud->lines;
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.find(told) == 0; });
            },
            2000))
            << log_.text();
        EXPECT_TRUE(clientLogic(*client).isMatchOver());
    }
}
