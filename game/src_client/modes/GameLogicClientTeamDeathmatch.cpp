/*
 * Runs team deathmatch on the client on top of the common game logic, with two teams and much of
 * the joining and respawning left to shared base class helpers. What differs by team is decided
 * here: the minimap shows own and revealed tanks, and the match result is worded by comparing the
 * winning team with the local player's. Results arrive through executeModeCommand and must pass
 * the team check and admitMatchResult before the match is ended.
 */
#include "modes/GameLogicClientTeamDeathmatch.h"

#include "Exception.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameLogicClient, GameLogicClientTeamDeathmatch>
    registrar("GameLogicClientTeamDeathmatch");

const char* const TEAM_SECTIONS[2] = {"team_tdm_a", "team_tdm_b"};
} // namespace

GameLogicClientTeamDeathmatch::GameLogicClientTeamDeathmatch() = default;

GameLogicClientTeamDeathmatch::~GameLogicClientTeamDeathmatch() = default;

void GameLogicClientTeamDeathmatch::setPuppetMaster(PuppetMasterClient* puppet_master)
{
    GameLogicClientCommon::setPuppetMaster(puppet_master);
    setUpTeams({&teams_[0], &teams_[1]}, {TEAM_SECTIONS[0], TEAM_SECTIONS[1]});
}

bool GameLogicClientTeamDeathmatch::handleInput(PlayerInput* input)
{
    return handleInputJoinedRespawn(input);
}

void GameLogicClientTeamDeathmatch::onRequestReady() { showTeamSelection(); }

void GameLogicClientTeamDeathmatch::onTeamAssigned(Player* player) { onTeamAssignedToTeam(player); }

void GameLogicClientTeamDeathmatch::onLocalTankLost(Player* killer)
{
    scheduleUnblockRespawnRequests();
    // The killer may be null, for a tank lost without one; the view then gets a null killer
    // object.
    viewKiller(killer ? killer->getControllable() : nullptr,
               getPuppetMaster()->getLocalPlayer()->getControllable());
    startRespawnCounter();
}

void GameLogicClientTeamDeathmatch::addMinimapIcon(RigidBody* body, bool revealed)
{
    TankHud* hud = getTankHud();
    if (!hud)
        return;
    // The old icon goes first, so a tank that is no longer revealed, or a player who left the
    // teams, ends up without one.
    hud->removeIcon(body);
    const std::uint8_t own_team = getScore().getTeamId(getPuppetMaster()->getLocalPlayer()->getAddress());
    if (own_team == INVALID_TEAM_ID || body->getType() != "Tank")
        return;
    // The team is looked up through the tank's owner, so the player's own tank passes as well.
    if (getScore().getTeamId(body->getOwner()) == own_team || revealed)
        hud->addIcon(body, "tank_" + body->getName() + ".dds");
}

bool GameLogicClientTeamDeathmatch::executeModeCommand(std::uint8_t type, udpeer::BitStream& payload)
{
    if (type != game_command::GSC_MATCH_RESULT)
        return false;
    onMatchResult(payload);
    return true;
}

void GameLogicClientTeamDeathmatch::onMatchResult(udpeer::BitStream& payload)
{
    game_command::WinnerTeam result;
    result.read(payload);
    // 255 is a draw; any other team the mode lacks is nobody's win.
    if (result.team != INVALID_TEAM_ID && result.team >= getScore().getNumTeams())
    {
        // admitComplaint only limits the log entry; the result is ignored either way, and the
        // match goes on because endMatch is not reached.
        if (admitComplaint())
            s_log << Log::warning << "Ignoring the match result for the unknown team "
                  << unsigned(result.team) << "\n";
        return;
    }
    if (!admitMatchResult())
        return;
    endMatch();
    std::string text;
    // Testing for the draw first matters for spectators: their own team is INVALID_TEAM_ID too and
    // would match it as a win.
    if (result.team == INVALID_TEAM_ID)
        text = "Round draw.";
    else if (result.team == getScore().getTeamId(getPuppetMaster()->getLocalPlayer()->getAddress()))
        text = "Congratulations! You are the winner!";
    else
        text = "You have lost the match.";
    announceResult(text);
    getCamera().setMode(SpectatorCamera::SCM_TRACKING, false);
}
