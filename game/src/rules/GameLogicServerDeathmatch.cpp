/*
 * Implements the rules for a match in which each player fights alone, on top of the common server
 * logic. The base class calls in here for the points that differ: where and with which tank a
 * player spawns, how kills and hits are scored, and who has won when time runs out. All players
 * share one team object, which exists for the score keeping. The winner is kept after the match
 * ends so that later arrivals can be told, and is cleared when a level is loaded.
 */
#include "rules/GameLogicServerDeathmatch.h"

#include "bots/AIPlayerDeathmatch.h"

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "rules/GameCommands.h"
#include "rules/ProjectileHit.h"
#include "rules/SpawnPos.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

namespace
{
// Makes the class available to the class loader under this name, so the string must match the one
// used to ask for it.
const dyn_class_loading::ClassRegistrar<GameLogicServer, GameLogicServerDeathmatch>
    registrar("GameLogicServerDeathmatch");
} // namespace

GameLogicServerDeathmatch::GameLogicServerDeathmatch()
{
    team_.setId(0);
    team_.setSection("team_deathmatch");
}

void GameLogicServerDeathmatch::init(PuppetMasterServer* puppet_master)
{
    GameLogicServerCommon::init(puppet_master);
    // The score gets a pointer to the member, so team_ must stay in place while the score refers
    // to it.
    score_.addTeam(&team_);
}

void GameLogicServerDeathmatch::addPlayer(ServerPlayer* player, bool send_state)
{
    GameLogicServerCommon::addPlayer(player, send_state);
    // The callback sends the result to the newcomer alone, not to everyone again.
    onPlayerJoined(player, send_state,
                   [this, player] { sendMatchResult(winner_, player->getAddress(), NCS_SINGLE); });
}

void GameLogicServerDeathmatch::loadLevel(const std::string& level_name)
{
    // Reset before the level is loaded, so the previous match's winner is not carried over.
    winner_ = udpeer::UNASSIGNED;
    GameLogicServerCommon::loadLevel(level_name);
}

// With stage selection off, the requested stage is ignored and the position is random.
Matrix GameLogicServerDeathmatch::getRespawnPos(const udpeer::SystemAddress&, unsigned stage)
{
    if (!*GlobalParameters::instance().get<bool>("server.logic_deathmatch.allow_spawn_stage_selection"))
        return getRandomSpawnPos(getSpawnPositions());
    if (spawn_pos_.empty())
        throw Exception("the level has no spawn position to choose");
    // The stage originates from the client and is used as an index. With 4 positions, stages 0 to
    // 3 are valid. The exception becomes an aborted spawn in placeForSpawn.
    if (stage >= spawn_pos_.size())
        throw Exception() << "spawn stage " << stage << " does not exist; the level has " << spawn_pos_.size()
                          << " spawn positions";
    // The player's choice stands even if another tank is there; only debris is cleared.
    return clearForSpawn(*spawn_pos_[stage]);
}

std::unique_ptr<Tank> GameLogicServerDeathmatch::createTank(const udpeer::SystemAddress&)
{
    return createTankOfModel(drawRandom() > 16382 ? "brummbaer" : "hornet");
}

void GameLogicServerDeathmatch::onTankKilled(Tank* tank, const udpeer::SystemAddress& killer)
{
    // Holds because killTank replaces the killer by UNASSIGNED when a player destroys his own
    // tank.
    OMBREL_ASSERT(killer != tank->getOwner());
    scoreKill(tank, killer, false);
}

void GameLogicServerDeathmatch::handleProjectileHit(const ProjectileHit& projectile, RigidBody* target,
                                                    float factor, const physics::CollisionInfo& contact,
                                                    bool send_hit)
{
    // The owner of a tank that is destroyed by this hit is gone afterwards.
    auto* tank = dynamic_cast<Tank*>(target);
    const bool owned_tank = tank && tank->getOwner() != udpeer::UNASSIGNED;
    GameLogicServerCommon::handleProjectileHit(projectile, target, factor, contact, send_hit);

    // The target can still be read after a deadly hit, because killTank leaves its replacement to
    // the scheduler.
    if (!target || target->getType() != "Tank")
        return;
    // A direct hit on a tank without owner (a wreck-to-be) counts nothing.
    if (factor == 1.0f && !owned_tank)
        return;
    countTankHit(projectile.owner, factor == 1.0f, true);
}

// Finds the best score in one pass. A higher score clears an earlier tie and an equal one sets it:
// 7, 7, 9 has a winner, 5, 7, 7 has none. If no player has a score, the match ends without a
// result being sent.
void GameLogicServerDeathmatch::onTimeLimitReached()
{
    const PlayerScore* best = nullptr;
    udpeer::SystemAddress best_address = udpeer::UNASSIGNED;
    bool tie = false;
    for (const ServerPlayer& player : puppet_master_->getPlayers())
    {
        const PlayerScore* score = score_.getPlayerScore(player.getAddress());
        if (!score)
            continue;
        if (!best || score->getScore() > best->getScore())
        {
            best = score;
            best_address = player.getAddress();
            tie = false;
        }
        else if (score->getScore() == best->getScore())
            tie = true;
    }
    if (best)
    {
        // UNASSIGNED stands for a draw, both in the message and for players who join later.
        winner_ = tie ? udpeer::UNASSIGNED : best_address;
        sendMatchResult(winner_, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }
    endMatch();
}

// Deathmatch defines no team messages, so they are ignored.
void GameLogicServerDeathmatch::onTeamMessage(const udpeer::SystemAddress&, udpeer::BitStream&) {}

ServerPlayer::AiPlayerPtr GameLogicServerDeathmatch::createBot()
{
    return AIPlayer::own(new AIPlayerDeathmatch(puppet_master_));
}

void GameLogicServerDeathmatch::sendMatchResult(const udpeer::SystemAddress& winner,
                                                const udpeer::SystemAddress& target, unsigned mode)
{
    game_command::WinnerPlayer result;
    result.winner = winner;
    udpeer::BitStream payload;
    result.write(payload);
    sendGameCommand(game_command::GSC_MATCH_RESULT, payload, target, mode);
    // A draw, or a winner who is no longer among the players, is logged without a name.
    const ServerPlayer* player = winner == udpeer::UNASSIGNED ? nullptr : puppet_master_->getPlayer(winner);
    logMatchResult(mode, player ? std::optional<std::string>(player->getName()) : std::nullopt);
}
