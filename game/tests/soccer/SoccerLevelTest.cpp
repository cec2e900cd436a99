// The shipped soccer level through the game server (a ShippedLevelServer): two game
// clients built the way the client program builds them join the two teams,
// the blue player drives its tank and pushes the ball into the red goal.
// Server, clients and the game objects share one hand-stepped clock.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EndToEndTestSupport.h"
#include "ProgramDataSupport.h"
#include "Console.h"
#include "ShippedLevelServer.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerSoccer.h"
#include "rules/SoccerBall.h"
#include "tanks/Tank.h"
#include "weapons/BoostServer.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/ShieldServer.h"
#include "weapons/TankCannonServer.h"
#include "weapons/WeaponSystemServer.h"

using namespace game_command;

namespace
{

// The commands one client's soccer logic received.
std::map<const PuppetMasterClient*, std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>>&
received()
{
    static std::map<const PuppetMasterClient*,
                    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>>
        map;
    return map;
}

// The client's soccer rules, reduced to recording what arrives, to the
// server's collision categories and to binding the ball to the client's
// game state, as the client's own soccer logic does.
class RecordingSoccerClient : public GameLogicClient
{
public:
    bool handleInput(PlayerInput*) override { return false; }
    Matrix getCameraTransform() override { return Matrix(); }
    void loadLevel(const std::string& level_name) override
    {
        GameLogicClient::loadLevel(level_name);
        level_ = level_name;
    }
    const std::string& getLevelName() const override { return level_; }
    void onGameObjectAdded(GameObject* object) override
    {
        if (auto* ball = dynamic_cast<SoccerBall*>(program_data::prepareClientBody(object)))
            ball->setGameState(puppet_master_->getGameState());
    }
    void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) override
    {
        received()[puppet_master_].emplace_back(
            type,
            std::vector<std::uint8_t>(payload.getData(), payload.getData() + payload.getNumberOfBytesUsed()));
    }

private:
    std::string level_;
};

std::vector<udpeer::BitStream> payloads(const PuppetMasterClient& client, std::uint8_t type)
{
    std::vector<udpeer::BitStream> list;
    for (const auto& command : received()[&client])
        if (command.first == type)
        {
            list.emplace_back();
            list.back().writeBits(command.second.data(), command.second.size() * 8, false);
        }
    return list;
}

class SoccerLevelTest : public ShippedLevelServer
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enterProgramData("Kicker"));
        registerClasses();
        received().clear();
        ASSERT_NO_FATAL_FAILURE(startServer("soccer_pitch", "Soccer"));
        logic_ = dynamic_cast<GameLogicServerSoccer*>(pm().getGameLogic());
        ASSERT_NE(logic_, nullptr);
    }

    void TearDown() override
    {
        blue_.reset();
        red_.reset();
        ShippedLevelServer::TearDown();
    }

    static void registerClasses()
    {
        static const bool done = [] {
            // Referring to the classes keeps their registrars in the test program.
            for (const std::string& type :
                 {TankCannonServer().getType(), InstantHitWeaponServer().getType(), BoostServer().getType(),
                  ShieldServer().getType(), WeaponSystemServer().getType()})
                EXPECT_FALSE(type.empty());
            EXPECT_EQ("SoccerBall", SoccerBall().getType());
            auto& logic = dyn_class_loading::ClassLoader<GameLogicClient>::instance();
            logic.registerClass("GameLogicClientSoccer", [] { return new RecordingSoccerClient(); });
            program_data::registerClientWeaponStandIns();
            return true;
        }();
        (void)done;
    }

    // The team scores of the client's latest score line.
    std::vector<std::int32_t> teamScores(end_to_end::Client& client)
    {
        std::vector<udpeer::BitStream> lines = payloads(client.manager(), GSC_SCORE);
        if (lines.empty())
            return {};
        ScoreLine line;
        line.read(lines.back(), 2);
        return line.team_scores;
    }

    GameLogicServerSoccer* logic_ = nullptr;
    std::unique_ptr<end_to_end::Client> blue_;
    std::unique_ptr<end_to_end::Client> red_;
};

} // namespace

TEST_F(SoccerLevelTest, ABallPushedIntoTheRedGoalScoresOnceForBlueAndComesBack)
{
    blue_ = std::make_unique<end_to_end::Client>(clock_);
    red_ = std::make_unique<end_to_end::Client>(clock_);
    ASSERT_TRUE(blue_->connect(port()));
    ASSERT_TRUE(red_->connect(port()));
    ASSERT_TRUE(runUntil([&] { return blue_->isLevelLoaded() && red_->isLevelLoaded(); }, 10000));
    ASSERT_TRUE(runUntil([&] { return pm().getPlayers().size() == 2; }, 5000));

    for (auto* client : {blue_.get(), red_.get()})
    {
        TeamChangeRequest team;
        team.team =
            client == blue_.get() ? GameLogicServerSoccer::TEAM_BLUE : GameLogicServerSoccer::TEAM_RED;
        end_to_end::sendGameLogicRequest(*client, GCC_TEAM_CHANGE, team);
        end_to_end::sendGameLogicRequest(*client, GCC_RESPAWN, RespawnRequest());
    }
    ASSERT_TRUE(runUntil(
        [&] {
            return logic_->getState() == TGS_IN_PROGRESS && blue_->vehicle() && red_->vehicle() &&
                   logic_->getSoccerBall() != nullptr;
        },
        10000))
        << log_.text();

    // The blue tank stands 14 m before the red goal's mouth, facing it, the
    // ball 4 m ahead of its nose.
    Tank* tank = serverTank(*blue_);
    ASSERT_NE(tank, nullptr);
    Matrix pose;
    pose.setX(Vector(0, 0, 1));
    pose.setY(Vector(0, 1, 0));
    pose.setZ(Vector(-1, 0, 0));
    pose.setTranslation(Vector(104, 1.2f, 64));
    tank->setTransform(pose);
    tank->setLinearVel(Vector());
    tank->setAngularVel(Vector());
    SoccerBall* ball = logic_->getSoccerBall();
    const std::uint16_t first_ball = ball->getId();
    ball->setPosition(Vector(110, 1.0f, 64));
    ball->setLinearVel(Vector());
    ball->setAngularVel(Vector());
    run(1000); // the client takes the corrected place

    blue_->keys().set("Accelerate", true);
    ASSERT_TRUE(runUntil([&] { return logic_->getScore().getTeamScore(0)->getScore() > 0; }, 15000))
        << "the ball is at " << (logic_->getSoccerBall() ? logic_->getSoccerBall()->getPosition().x_ : -1.0f)
        << "\n"
        << log_.text();
    blue_->keys().set("Accelerate", false);

    // A fresh ball on the centre spot after the restart delay, seen by both.
    const float delay = *GlobalParameters::instance().get<float>("soccer.logic.goal_restart_delay");
    ASSERT_TRUE(runUntil([&] { return logic_->getSoccerBall() != nullptr; }, unsigned(delay * 1000) + 500));
    const std::uint16_t second_ball = logic_->getSoccerBall()->getId();
    EXPECT_NE(first_ball, second_ball);
    EXPECT_LT((logic_->getSoccerBall()->getPosition() - Vector(64, 1, 64)).length(), 0.5f);
    ASSERT_TRUE(runUntil([&] { return blue_->body(second_ball) && red_->body(second_ball); }, 2000));
    EXPECT_EQ(nullptr, blue_->body(first_ball));
    run(1000);

    // One goal, the blue player's, and the score, at both clients.
    EXPECT_EQ(1, logic_->getScore().getTeamScore(0)->getScore());
    for (auto* client : {blue_.get(), red_.get()})
    {
        SCOPED_TRACE(client == blue_.get() ? "blue" : "red");
        std::vector<udpeer::BitStream> goals = payloads(client->manager(), GSC_GOAL);
        ASSERT_EQ(1u, goals.size());
        Goal goal;
        goal.read(goals.front());
        EXPECT_EQ(GameLogicServerSoccer::TEAM_BLUE, goal.team);
        EXPECT_EQ(blue_->manager().getLocalPlayer()->getAddress(), goal.shooter);
        EXPECT_EQ(std::uint32_t(Goal::GK_ORDINARY), goal.kind);
        EXPECT_EQ(1, goal.team0_score);
        EXPECT_EQ(0, goal.team1_score);
        EXPECT_GT(goal.ball_position.x_, 118.0f) << "the ball was over the goal line";
        EXPECT_EQ(std::vector<std::int32_t>({1, 0}), teamScores(*client));
        bool shooter_line = false;
        for (udpeer::BitStream& payload : payloads(client->manager(), GSC_SCORE))
        {
            ScoreLine line;
            line.read(payload, 2);
            shooter_line = shooter_line || (line.player == goal.shooter &&
                                            std::int16_t(line.fields[0]) == 2 && line.fields[3] == 1);
        }
        EXPECT_TRUE(shooter_line);
    }

    // The match ends while the ball of a goal waits for its respawn; the
    // operator's "startMatch" brings a ball back to both clients.
    logic_->getSoccerBall()->setPosition(Vector(121, 1, 64));
    ASSERT_TRUE(runUntil([&] { return logic_->isBallSpawnPending(); }, 1000));
    logic_->endMatch();
    EXPECT_FALSE(logic_->isBallSpawnPending());
    EXPECT_EQ("Match started.", Console::instance().executeCommand("startMatch"));
    ASSERT_TRUE(runUntil(
        [&] {
            SoccerBall* fresh = logic_->getSoccerBall();
            return fresh && blue_->body(fresh->getId()) && red_->body(fresh->getId());
        },
        unsigned(delay * 1000) + 1000));
    EXPECT_EQ(std::vector<std::int32_t>({0, 0}), teamScores(*blue_));

    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
    EXPECT_FALSE(log_.contains("Assertion failed")) << log_.text();
}
