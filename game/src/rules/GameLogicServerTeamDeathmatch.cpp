#include "rules/GameLogicServerTeamDeathmatch.h"

#include "bots/AIPlayerDeathmatch.h"

#include "Assert.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "PuppetMasterServer.h"
#include "RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "rules/GameCommands.h"
#include "rules/ProjectileHit.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameLogicServer, GameLogicServerTeamDeathmatch>
    registrar("GameLogicServerTeamDeathmatch");

void addTeamPoints(Score& score, std::uint8_t team, std::int32_t points)
{
    if (TeamScore* team_score = score.getTeamScore(team))
        team_score->setScore(team_score->getScore() + points);
}
} // namespace

GameLogicServerTeamDeathmatch::GameLogicServerTeamDeathmatch()
{
    teams_[0].setId(0);
    teams_[0].setSection("team_tdm_a");
    teams_[1].setId(1);
    teams_[1].setSection("team_tdm_b");
}

void GameLogicServerTeamDeathmatch::init(PuppetMasterServer* puppet_master)
{
    GameLogicServerCommon::init(puppet_master);
    for (Team& team : teams_)
        score_.addTeam(&team);
}

void GameLogicServerTeamDeathmatch::addPlayer(ServerPlayer* player, bool send_state)
{
    GameLogicServerCommon::addPlayer(player, send_state);
    onPlayerJoined(player, send_state,
                   [this, player] { sendMatchResult(winner_team_, player->getAddress(), NCS_SINGLE); });
}

void GameLogicServerTeamDeathmatch::loadLevel(const std::string& level_name)
{
    winner_team_ = INVALID_TEAM_ID;
    GameLogicServerCommon::loadLevel(level_name);
}

Matrix GameLogicServerTeamDeathmatch::getRespawnPos(const udpeer::SystemAddress&, unsigned)
{
    return getRandomSpawnPos(getSpawnPositions());
}

std::unique_ptr<Tank> GameLogicServerTeamDeathmatch::createTank(const udpeer::SystemAddress& owner)
{
    return createTeamTank(owner);
}

void GameLogicServerTeamDeathmatch::onTankKilled(Tank* tank, const udpeer::SystemAddress& killer)
{
    const udpeer::SystemAddress victim = tank->getOwner();
    OMBREL_ASSERT(killer != victim);
    PlayerScore* killed_score = score_.getPlayerScore(victim);
    OMBREL_ASSERT(killed_score);
    if (!killed_score)
        return;
    const std::uint8_t victim_team = score_.getTeamId(victim);
    countDeath(*killed_score, killer != udpeer::UNASSIGNED);
    if (killer == udpeer::UNASSIGNED)
        addTeamPoints(score_, victim_team, -1);
    else if (PlayerScore* killer_score = score_.getPlayerScore(killer))
    {
        const std::uint8_t killer_team = score_.getTeamId(killer);
        if (killer_team == victim_team)
        {
            killer_score->setScore(std::int16_t(killer_score->getScore() - 1));
            addTeamPoints(score_, killer_team, -1);
        }
        else
        {
            countKill(*killer_score, *killed_score);
            addTeamPoints(score_, killer_team, 1);
        }
        sendScore(killer, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }
    sendScore(victim, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);

    float share = 0.0f;
    const udpeer::SystemAddress assistant = tank->getAssistant(killer, share);
    creditAssist(assistant, victim, share, 1, 1, true);
}

void GameLogicServerTeamDeathmatch::handleProjectileHit(const ProjectileHit& projectile, RigidBody* target,
                                                        float factor, const physics::CollisionInfo& contact,
                                                        bool send_hit)
{
    auto* tank = dynamic_cast<Tank*>(target);
    const udpeer::SystemAddress victim = tank ? tank->getOwner() : udpeer::UNASSIGNED;
    GameLogicServerCommon::handleProjectileHit(projectile, target, factor, contact, send_hit);

    if (!target || target->getType() != "Tank" || (factor == 1.0f && victim == udpeer::UNASSIGNED))
        return;
    // One hit counts once; a direct hit on an enemy is also a direct hit.
    countTankHit(projectile.owner, factor == 1.0f,
                 score_.getTeamId(victim) != score_.getTeamId(projectile.owner));
}

void GameLogicServerTeamDeathmatch::onTimeLimitReached()
{
    winner_team_ = findWinnerTeam();
    sendMatchResult(winner_team_, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    endMatch();
}

ServerPlayer::AiPlayerPtr GameLogicServerTeamDeathmatch::createBot()
{
    return AIPlayer::own(new AIPlayerDeathmatch(puppet_master_));
}

void GameLogicServerTeamDeathmatch::sendMatchResult(std::uint8_t winner, const udpeer::SystemAddress& target,
                                                    unsigned mode)
{
    sendWinnerTeam(winner, target, mode);
}
