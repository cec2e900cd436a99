#pragma once

// Two teams whose kills add to a team score; the team with the higher score
// when the time runs out wins. Registered by name as
// "GameLogicServerTeamDeathmatch".

#include <array>

#include "rules/GameLogicServerCommon.h"
#include "rules/Team.h"

class GameLogicServerTeamDeathmatch : public GameLogicServerCommon
{
public:
    GameLogicServerTeamDeathmatch();

    void init(PuppetMasterServer* puppet_master) override;
    void addPlayer(ServerPlayer* player, bool send_state) override;
    void loadLevel(const std::string& level_name) override;
    void handleProjectileHit(const ProjectileHit& projectile, RigidBody* target, float factor,
                             const physics::CollisionInfo& contact, bool send_hit) override;

    // Game command 10 with the winning team (255: a draw), and the log line.
    void sendMatchResult(std::uint8_t winner, const udpeer::SystemAddress& target, unsigned mode);
    std::uint8_t getWinnerTeam() const { return winner_team_; }

protected:
    Matrix getRespawnPos(const udpeer::SystemAddress& player, unsigned stage) override;
    std::unique_ptr<Tank> createTank(const udpeer::SystemAddress& owner) override;
    void onTankKilled(Tank* tank, const udpeer::SystemAddress& killer) override;
    void onTimeLimitReached() override;
    ServerPlayer::AiPlayerPtr createBot() override;

private:
    std::uint8_t winner_team_ = INVALID_TEAM_ID;
    std::array<Team, 2> teams_;
};
