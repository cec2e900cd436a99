#pragma once

// Every player against every other: all players are in one team, kills
// score points, and the player with the most points when the time runs out
// wins. Registered by name as "GameLogicServerDeathmatch".

#include "rules/GameLogicServerCommon.h"
#include "rules/Team.h"

class GameLogicServerDeathmatch : public GameLogicServerCommon
{
public:
    GameLogicServerDeathmatch();

    void init(PuppetMasterServer* puppet_master) override;
    void addPlayer(ServerPlayer* player, bool send_state) override;
    void loadLevel(const std::string& level_name) override;
    void handleProjectileHit(const ProjectileHit& projectile, RigidBody* target, float factor,
                             const physics::CollisionInfo& contact, bool send_hit) override;

    // Game command 10 with the winner (UNASSIGNED: a draw), and the log line.
    void sendMatchResult(const udpeer::SystemAddress& winner, const udpeer::SystemAddress& target,
                         unsigned mode);
    const udpeer::SystemAddress& getWinner() const { return winner_; }

protected:
    Matrix getRespawnPos(const udpeer::SystemAddress& player, unsigned stage) override;
    std::unique_ptr<Tank> createTank(const udpeer::SystemAddress& owner) override;
    void onTankKilled(Tank* tank, const udpeer::SystemAddress& killer) override;
    void onTimeLimitReached() override;
    void onTeamMessage(const udpeer::SystemAddress& sender, udpeer::BitStream& payload) override;
    ServerPlayer::AiPlayerPtr createBot() override;

private:
    udpeer::SystemAddress winner_ = udpeer::UNASSIGNED;
    Team team_;
};
