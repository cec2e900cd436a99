#pragma once

// Two teams of tanks push a ball into the other team's goal. Spawns the
// ball, detects goals through the level's sensor shapes, credits the scorer
// and the assistant, restarts after every goal, damps the ball, heals the
// tanks, lets shells and the tractor beam act on ball and tanks, and decides
// the winner at the time limit. Registered by name as
// "GameLogicServerSoccer"; the server's replication manager owns it.

#include <array>
#include <cstdint>

#include "Matrix.h"
#include "Vector.h"
#include "bots/SoccerBotWorld.h"
#include "rules/GameLogicServerCommon.h"
#include "rules/TeamSoccer.h"

class SoccerBall;

namespace network
{
namespace ranking
{
class MatchEventsSoccer;
}
} // namespace network

class GameLogicServerSoccer : public GameLogicServerCommon, public SoccerBotWorld
{
public:
    // Team ids; a goal for a team is scored in the other team's goal.
    static constexpr std::uint8_t TEAM_BLUE = 0;
    static constexpr std::uint8_t TEAM_RED = 1;

    GameLogicServerSoccer();
    ~GameLogicServerSoccer() override;

    void init(PuppetMasterServer* puppet_master) override;
    void addPlayer(ServerPlayer* player, bool send_state) override;
    void loadLevel(const std::string& level_name) override;
    void onGameObjectAdded(GameObject* object) override;
    void createMatchEvents() override;
    void handleProjectileHit(const ProjectileHit& projectile, RigidBody* target, float factor,
                             const physics::CollisionInfo& contact, bool send_hit) override;
    void onInstantHit(WeaponSystem* weapon, RigidBody* target) override;
    void restartMatch() override;

    void spawnSoccerball();
    void goalScored(std::uint8_t team);
    void touchBall(const udpeer::SystemAddress& player);
    // Game command 10 with the winning team (255: a draw), and the log line.
    void sendMatchResult(std::uint8_t team, const udpeer::SystemAddress& target, unsigned mode);
    void sendGoal(std::uint8_t team, const udpeer::SystemAddress& shooter,
                  const udpeer::SystemAddress& assistant, std::uint32_t kind, const Vector& ball_position);
    // The record of the level's matches; null before the level is loaded.
    network::ranking::MatchEventsSoccer* getMatchEventsSoccer() const;

    // Not owned; null while no ball is in play.
    SoccerBall* getSoccerBall() const { return soccer_ball_; }
    const Matrix& getBallSpawn() const { return ball_spawn_; }

    // What the soccer bots see of the pitch.
    bool getBallPosition(Vector& position) const override;
    Vector getGoalPosition(unsigned index) const override { return goal_pos_[index & 1]; }
    Matrix getBotRespawnPos(const udpeer::SystemAddress& player, unsigned stage) override
    {
        return getRespawnPos(player, stage);
    }
    // The goal of the team: index TEAM_BLUE or TEAM_RED.
    const Vector& getGoalPos(std::uint8_t team) const { return goal_pos_[team & 1]; }
    std::uint8_t getWinnerTeam() const { return winner_team_; }
    TeamSoccer& getTeam(std::uint8_t team) { return teams_[team & 1]; }
    const udpeer::SystemAddress& getLastToucher() const { return last_toucher_; }
    const udpeer::SystemAddress& getPreviousToucher() const { return previous_toucher_; }
    // Whether a ball spawn is pending.
    bool isBallSpawnPending() const;

protected:
    bool handleLevelObject(RigidBody* body, const LocalParameters& parameters) override;
    Matrix getRespawnPos(const udpeer::SystemAddress& player, unsigned stage) override;
    std::unique_ptr<Tank> createTank(const udpeer::SystemAddress& owner) override;
    void onTankKilled(Tank* tank, const udpeer::SystemAddress& killer) override;
    void onTimeLimitReached() override;
    void onTeamChanged(const udpeer::SystemAddress& player) override;
    void handleLogic(float dt) override;
    ServerPlayer::AiPlayerPtr createBot() override;

    // The ball's sensor met another shape: goals and halves. Never a contact.
    physics::ContactGenerationWrapper onGoalSensor(const physics::CollisionInfo& info);
    // The ball met a body: replicated relative to a tank while they touch.
    physics::ContactGenerationWrapper onBallContact(const physics::CollisionInfo& info);
    // A tank's claw met a shape: only the ball, which the tank touches then.
    physics::ContactGenerationWrapper onClawContact(const physics::CollisionInfo& info);

private:
    void onBallDeleted();
    // Damps the ball's roll; a ball that fell off the level goes back to the
    // centre spot after the restart delay, like after a goal, without a goal.
    void handleBall();
    void healTanks();
    void startBallTasks();
    // The scheduler entry is still waiting in the logic's group: endMatch
    // removes entries without telling the ids kept here.
    bool isPending(int task) const;
    // The player's first ranking word, 0 for none.
    std::uint32_t rankingId(const udpeer::SystemAddress& player);

    std::uint8_t winner_team_ = INVALID_TEAM_ID;
    std::array<TeamSoccer, 2> teams_;
    Matrix ball_spawn_;
    std::array<Vector, 2> goal_pos_;
    SoccerBall* soccer_ball_ = nullptr;
    int task_spawn_soccer_ball_ = -1;
    udpeer::SystemAddress last_toucher_ = udpeer::UNASSIGNED;
    udpeer::SystemAddress previous_toucher_ = udpeer::UNASSIGNED;
    int task_clear_assistant_ = -1;
    int task_send_ball_absolute_ = -1;
    int task_handle_ball_ = -1;
    int task_heal_tanks_ = -1;
};
