/*
 * Runs deathmatch on the client on top of the common game logic, with a single team: a player in
 * it plays, a player without it is a spectator. Level loading collects the start positions, which
 * the spawn camera later steps through. One server setting decides both whether spawn selection
 * opens at the start and whether a lost tank is handled by the base class or by the countdown
 * here. Server commands enter through executeModeCommand; a match result ends the match, announces
 * the winner and moves the camera to the winner's tank if there is one.
 */
#include "modes/GameLogicClientDeathmatch.h"

#include "Assert.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "players/RemotePlayer.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "ovm/LevelData.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameLogicClient, GameLogicClientDeathmatch>
    registrar("GameLogicClientDeathmatch");

const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const Color GREEN(0.0f, 1.0f, 0.0f, 1.0f);

// Looks the parameter up on each call, so the ready request and every lost tank go by its value at
// that moment.
bool spawnSelectionAllowed()
{
    return *GlobalParameters::instance().get<bool>("server.logic_deathmatch.allow_spawn_stage_selection");
}
} // namespace

GameLogicClientDeathmatch::GameLogicClientDeathmatch() = default;

GameLogicClientDeathmatch::~GameLogicClientDeathmatch() = default;

void GameLogicClientDeathmatch::setPuppetMaster(PuppetMasterClient* puppet_master)
{
    GameLogicClientCommon::setPuppetMaster(puppet_master);
    setUpTeams({&team_}, {"team_deathmatch"});
}

bool GameLogicClientDeathmatch::handleInput(PlayerInput* input) { return handleInputJoinedRespawn(input); }

void GameLogicClientDeathmatch::onRequestReady()
{
    s_log << Log::debugClass('l') << "onRequestReady\n";
    if (spawnSelectionAllowed())
    {
        changeToSpawnSelectionCam();
        handleRespawnCounter(0.0f);
    }
    showTeamSelection();
    // The callback is optional and is skipped when the game task has not set it.
    if (services().set_mine_owner)
        services().set_mine_owner(getPuppetMaster()->getLocalPlayer()->getAddress());
}

void GameLogicClientDeathmatch::handleLevelObject(const std::string& type, const ovm::ObjectInfo& object)
{
    GameLogicClientCommon::handleLevelObject(type, object);
    try
    {
        // Positions are appended in the order the level hands over its objects, and that is also
        // the order in which the spawn camera steps through them.
        if (*object.properties_.get<std::string>("logic.role") == "start_pos")
            spawn_pos_.push_back(object.transform_);
    }
    catch (ParamNotFoundException&)
    {
        // Not a helper object: no role.
    }
}

Matrix GameLogicClientDeathmatch::getSpawnCameraTransform(int step)
{
    OMBREL_ASSERT(!spawn_pos_.empty());
    if (spawn_pos_.empty())
    {
        // A level without start positions has nothing to cycle through.
        selected_spawn_ = 0;
        return Matrix();
    }
    const unsigned n = unsigned(spawn_pos_.size());
    // An index outside the list restarts at the first position; a negative one is caught too,
    // because it turns into a huge unsigned value.
    if (unsigned(selected_spawn_) >= n)
        selected_spawn_ = 0;
    // Adding n first lets a step back wrap around: with 3 positions, index 0 and step -1 give (0 +
    // 3 - 1) % 3 = 2, the last one, and step 1 from index 2 gives 6 % 3 = 0. This holds for steps
    // back of at most n.
    selected_spawn_ = int((unsigned(selected_spawn_) + n + unsigned(step)) % n);
    return spawn_pos_[std::size_t(selected_spawn_)];
}

void GameLogicClientDeathmatch::onTeamAssigned(Player* player)
{
    LocalPlayer* local = getPuppetMaster()->getLocalPlayer();
    Score& score = getScore();
    // Only the local player's own move to spectator switches the controls to the camera; other
    // players' team changes leave them alone.
    if (player == local && score.getTeamId(local->getAddress()) == INVALID_TEAM_ID)
        setControlMode(CM_CAMERA, false);
    Team* team = score.getPlayerTeam(player->getAddress());
    std::string text;
    if (player == local)
    {
        if (team)
        {
            text = "You have joined the match.";
            show_respawn_countdown_ = true;
            sendRespawnRequest(0);
        }
        else
        {
            text = "You are now spectator.";
            show_respawn_countdown_ = false;
            handleRespawnCounter(0.0f);
        }
    }
    else if (local->hasOwnedObject())
        text = player->getName() + (team ? " has joined the match." : " is now spectator.");
    // The text is still empty when another player changed team while the local player owns no
    // object, so spectators get no such messages.
    if (!text.empty())
        addHudMessage(text, GREEN);
}

void GameLogicClientDeathmatch::onLocalTankLost(Player* killer)
{
    // With spawn selection the base class does all the work; the steps below are for the server
    // picking the position.
    if (spawnSelectionAllowed())
    {
        GameLogicClientCommon::onLocalTankLost(killer);
        return;
    }
    scheduleUnblockRespawnRequests();
    LocalPlayer* local = getPuppetMaster()->getLocalPlayer();
    viewKiller(killer ? killer->getControllable() : nullptr, local->getControllable());
    startRespawnCounter();
}

void GameLogicClientDeathmatch::addMinimapIcon(RigidBody* body, bool revealed)
{
    TankHud* hud = getTankHud();
    if (!hud || body->getType() != "Tank")
        return;
    if (body->getOwner() == getPuppetMaster()->getLocalPlayer()->getAddress() || revealed)
        hud->addIcon(body, "tank_" + body->getName() + ".dds");
}

bool GameLogicClientDeathmatch::executeModeCommand(std::uint8_t type, udpeer::BitStream& payload)
{
    if (type != game_command::GSC_MATCH_RESULT)
        return false;
    onMatchResult(payload);
    return true;
}

void GameLogicClientDeathmatch::onMatchResult(udpeer::BitStream& payload)
{
    game_command::WinnerPlayer result;
    result.read(payload);
    if (!admitMatchResult())
        return;
    endMatch();
    PuppetMasterClient* puppet_master = getPuppetMaster();
    Player* winner = nullptr;
    std::string text;
    // The winner is looked up first as the local player, then among the remote ones. An address
    // that fits neither is announced as a draw and leaves winner null, so the camera stays where
    // it is.
    if (result.winner == puppet_master->getLocalPlayer()->getAddress())
    {
        text = "Congratulations! You are the winner!";
        winner = puppet_master->getLocalPlayer();
    }
    else if (RemotePlayer* remote = puppet_master->getRemotePlayer(result.winner))
    {
        winner = remote;
        text = remote->getName() + " has won the match!";
    }
    else
        text = "Round draw.";
    announceResult(text);

    Controllable* tank = winner ? winner->getControllable() : nullptr;
    if (!tank)
        return;
    Matrix m;
    // The visual transform is preferred; the tank's own transform stands in when the callback is
    // unset or returns false.
    const auto& from_visual = services().visual_world_transform;
    if (!from_visual || !from_visual(tank, Vector(0.0f, 0.0f, 0.0f), m))
        m = tank->getTransform(true);
    // The offset is turned into the tank's orientation before it is added. For an unrotated tank
    // at (10, 0, 5) the camera goes to (10, 1, 8) and looks along (0, -1, -3), back at the tank.
    m.setTranslation(m.getTranslation() + m.transformVector(Vector(0.0f, 1.0f, 3.0f)));
    const Vector position = m.getTranslation();
    m.loadOrientation(tank->getPosition() - position, Vector(0.0f, 1.0f, 0.0f));
    // The position is set again after loadOrientation, so the result does not depend on what that
    // call leaves in the translation.
    m.setTranslation(position);
    getCamera().setTrackedPlayer(winner->getAddress());
    getCamera().setMode(SpectatorCamera::SCM_TRACKING, false);
    getCamera().setTransform(m);
}
