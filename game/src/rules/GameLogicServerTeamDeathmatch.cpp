/*
 * Runs a match between two fixed teams on the server: kills change the team scores, and when the
 * time runs out the winning team is determined, stored and announced. The score table gets
 * pointers to the elements of teams_ in init, so this object has to live as long as the table uses
 * them. Joining players, new tanks, kills and hits go through inherited helpers, and this class
 * adds the team rules to them, mainly which team gains or loses a point.
 */
#include "rules/GameLogicServerTeamDeathmatch.h"

#include "bots/AIPlayerDeathmatch.h"

#include "Assert.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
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
    // Null for an id that is not below the number of teams, so a player without a team changes no
    // team score.
    if (TeamScore* team_score = score.getTeamScore(team))
        team_score->setScore(team_score->getScore() + points);
}
} // namespace

GameLogicServerTeamDeathmatch::GameLogicServerTeamDeathmatch()
{
    // The ids must equal the positions 0 and 1: Score::addTeam asserts that a team's id is the
    // number of teams added before it.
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
    // The lambda sends the result to the joining player alone. It reads winner_team_ when it runs,
    // not when it is created.
    onPlayerJoined(player, send_state,
                   [this, player] { sendMatchResult(winner_team_, player->getAddress(), NCS_SINGLE); });
}

void GameLogicServerTeamDeathmatch::loadLevel(const std::string& level_name)
{
    // Cleared before the load, so that the winner of the last match is not reported as the result
    // of the new one.
    winner_team_ = INVALID_TEAM_ID;
    GameLogicServerCommon::loadLevel(level_name);
}

Matrix GameLogicServerTeamDeathmatch::getRespawnPos(const udpeer::SystemAddress&, unsigned)
{
    // Neither the player nor the stage matters here: both teams draw from the same set of
    // positions.
    return getRandomSpawnPos(getSpawnPositions());
}

std::unique_ptr<Tank> GameLogicServerTeamDeathmatch::createTank(const udpeer::SystemAddress& owner)
{
    return createTeamTank(owner);
}

void GameLogicServerTeamDeathmatch::onTankKilled(Tank* tank, const udpeer::SystemAddress& killer)
{
    OMBREL_ASSERT(killer != tank->getOwner());
    const std::uint8_t victim_team = score_.getTeamId(tank->getOwner());
    // The team follows its players' points: a kill without killer costs the
    // victim's team a point, a team mate's kill costs the killer's team one.
    scoreKill(tank, killer, true, [&](KillCount count, PlayerScore*) {
        // For a team mate's kill the victim's team is also the killer's, so victim_team serves
        // both cases. From scores of 3 and 5, a player of team 0 who kills an enemy makes it 4 and
        // 5; killing a team mate makes it 2 and 5.
        if (killer == udpeer::UNASSIGNED || count == KillCount::TEAM_MATE)
            addTeamPoints(score_, victim_team, -1);
        else if (count == KillCount::ENEMY)
            addTeamPoints(score_, score_.getTeamId(killer), 1);
    });
}

void GameLogicServerTeamDeathmatch::handleProjectileHit(const ProjectileHit& projectile, RigidBody* target,
                                                        float factor, const physics::CollisionInfo& contact,
                                                        bool send_hit)
{
    auto* tank = dynamic_cast<Tank*>(target);
    const udpeer::SystemAddress victim = tank ? tank->getOwner() : udpeer::UNASSIGNED;
    GameLogicServerCommon::handleProjectileHit(projectile, target, factor, contact, send_hit);

    // Hits on anything but a tank are not counted, nor is a direct hit, one with a factor of
    // exactly 1, on a tank without an owner.
    if (!target || target->getType() != "Tank" || (factor == 1.0f && victim == udpeer::UNASSIGNED))
        return;
    // One hit counts once; a direct hit on an enemy is also a direct hit.
    countTankHit(projectile.owner, factor == 1.0f,
                 score_.getTeamId(victim) != score_.getTeamId(projectile.owner));
}

void GameLogicServerTeamDeathmatch::onTimeLimitReached()
{
    // Stored before it is sent, since the lambda in addPlayer reads it for players who join later.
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
