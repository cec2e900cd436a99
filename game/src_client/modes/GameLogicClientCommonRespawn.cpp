// What the player's input drives, the local tank's life (death camera,
// respawn countdown, spawn selection, respawn requests) and revealed tanks.

#include "modes/GameLogicClientCommon.h"

#include "Assert.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "physics/OdeRigidBody.h"
#include "rules/Team.h"
#include "tanks/Tank.h"
#include "modes/WaypointManagerClient.h"

namespace
{
const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);

constexpr float RESPAWN_COUNTER_PERIOD = 1.0f; // seconds
constexpr float RESPAWN_BLOCK_SECONDS = 1.0f;  // after the local tank was lost
constexpr float REVEAL_SECONDS = 1.0f;         // a revealed tank stays on the minimap
const Vector DEATH_CAMERA_OFFSET(0.0f, 1.0f, 3.0f);

// One request per press of fire: a key held over several input periods
// would otherwise ask again in each of them.
bool firePressed(const PlayerInput& input)
{
    return input.fire_cannon_ == PlayerInput::KS_PRESSED || input.fire_cannon_ == PlayerInput::KS_TAPPED;
}
} // namespace

bool GameLogicClientCommon::handleInput(PlayerInput* input)
{
    if (waypoint_editor_)
        waypoint_editor_->setPlayerInput(*input);
    if (control_mode_ == CM_CAMERA)
    {
        camera_.handleInput(*input);
        return true;
    }
    // The server's word on a loss and its taking the tank come one after
    // the other: a player who still has a tank has no spawn to choose.
    if (control_mode_ != CM_SPAWN_SELECTION || respawn_requests_blocked_ ||
        getLocalPlayer()->getControllable())
        return false;
    if (firePressed(*input))
    {
        sendRespawnRequest(std::uint8_t(selected_spawn_));
        handleRespawnCounter(0.0f);
        return false;
    }
    if (respawn_requested_)
        return false;
    int step = 0;
    if (input->turn_left_)
        step = 1;
    else if (input->turn_right_)
        step = -1;
    else
        return false;
    camera_.setTransform(getSpawnCameraTransform(step));
    camera_.setMode(SpectatorCamera::SCM_FREE, false);
    return false;
}

bool GameLogicClientCommon::handleInputJoinedRespawn(PlayerInput* input)
{
    // Fire while in the match and without a tank asks for one. In spawn
    // selection the request for the chosen spawn is the only one.
    if (score_.getPlayerTeam(getLocalPlayer()->getAddress()) && !getLocalPlayer()->getControllable() &&
        firePressed(*input) && !respawn_requests_blocked_ && control_mode_ != CM_SPAWN_SELECTION)
    {
        sendRespawnRequest(0);
        handleRespawnCounter(0.0f);
    }
    return GameLogicClientCommon::handleInput(input);
}

void GameLogicClientCommon::setControlMode(int mode, bool announce)
{
    std::string text;
    switch (mode)
    {
    case CM_CAMERA:
        if (control_mode_ == CM_CAMERA)
            return;
        control_mode_ = CM_CAMERA;
        resume_first_person_ = camera_.getMode() == SpectatorCamera::SCM_FIRST_PERSON;
        if (resume_first_person_)
            camera_.setMode(SpectatorCamera::SCM_FREE, false);
        text = "Controlling camera.";
        break;
    case CM_SPAWN_SELECTION:
        control_mode_ = CM_SPAWN_SELECTION;
        resume_first_person_ = false;
        getSpawnCameraTransform(0);
        handleRespawnCounter(0.0f);
        camera_.stopMovement();
        return;
    case CM_TANK:
        if (control_mode_ == CM_TANK)
            return;
        control_mode_ = CM_TANK;
        camera_.setTrackedPlayer(getLocalPlayer()->getAddress());
        // A free camera stands still while the player drives: whether it was
        // taken with the camera or chosen before (its key works in the tank
        // too), the tank's own view comes back with the tank.
        if ((resume_first_person_ || camera_.getMode() == SpectatorCamera::SCM_FREE) &&
            getLocalPlayer()->getControllable())
            camera_.setMode(SpectatorCamera::SCM_FIRST_PERSON, false);
        resume_first_person_ = false;
        text = "Controlling tank.";
        break;
    default:
        return;
    }
    if (announce)
        addHudMessage(text, WHITE);
    camera_.stopMovement();
}

void GameLogicClientCommon::toggleCameraControl()
{
    if (control_mode_ == CM_SPAWN_SELECTION)
        return;
    setControlMode(control_mode_ == CM_TANK ? CM_CAMERA : CM_TANK, true);
}

void GameLogicClientCommon::onControllableChanged(Player* player, Controllable* previous)
{
    if (previous)
        if (auto* body = dynamic_cast<RigidBody*>(previous); body && body->getTarget())
            body->getTarget()->clearCollisionCallback("s_body");

    Tank* tank = dynamic_cast<Tank*>(player->getControllable());
    if (player == getLocalPlayer())
    {
        if (!tank)
        {
            updatePlayerVisual(player);
            refreshMinimapIcons();
            return;
        }
        if (tank->getTarget())
            tank->getTarget()->setCollisionCallback(
                [this](const physics::CollisionInfo& info) { return onTankBodyCollision(info); }, "s_body");
        onLocalControllableAssigned();
    }
    if (tank)
    {
        applyEquipment(tank);
        executeUpgrade(tank);
        if (camera_.getTrackedAddress() == tank->getOwner())
        {
            const udpeer::SystemAddress address = tank->getOwner();
            camera_.setTrackedPlayer(address);
            if (camera_.getMode() == SpectatorCamera::SCM_TRACKING)
                camera_.setMode(SpectatorCamera::SCM_FIRST_PERSON, false);
        }
    }
    updatePlayerVisual(player);
    refreshMinimapIcons();
}

void GameLogicClientCommon::onLocalControllableAssigned()
{
    show_respawn_countdown_ = false;
    resume_first_person_ = false;
    // A countdown of an earlier life has nothing left to count.
    removeRespawnCounterTask();
    if (control_mode_ != CM_TANK)
    {
        control_mode_ = CM_TANK;
        camera_.setTrackedPlayer(getLocalPlayer()->getAddress());
        camera_.stopMovement();
    }
    camera_.setMode(SpectatorCamera::SCM_FIRST_PERSON, false);
    camera_.setTrackedPlayer(getLocalPlayer()->getAddress());
    if (!match_over_)
        addStatusLine("");
    if (Controllable* own = getLocalPlayer()->getControllable(); own && hud_)
        hud_->setTankName(own->getName());
}

void GameLogicClientCommon::onLocalTankLost(Player* killer)
{
    viewKiller(killer ? killer->getControllable() : nullptr, getLocalPlayer()->getControllable());
    startRespawnCounter();
    setControlMode(CM_SPAWN_SELECTION, false);
    putOffEvent(
        spawn_selection_event_, *GlobalParameters::instance().get<float>("server.logic.spawn_select_delay"),
        [this] { changeToSpawnSelectionCam(); }, "GameLogicClientCommon::changeToSpawnSelectionCam");
    scheduleUnblockRespawnRequests();
}

void GameLogicClientCommon::putOffEvent(int& event, float delay, const std::function<void()>& action,
                                        const char* name)
{
    // A pending event is put off, not replaced: under a backlog of the
    // server's notices one entry moved costs less than one removed and one
    // added, each a walk of the scheduler's list.
    Scheduler& scheduler = Scheduler::instance();
    if (event >= 0)
    {
        scheduler.rescheduleTask(event, delay);
        return;
    }
    event = scheduler.addEvent(
        [this, &event, action](void*) {
            event = -1;
            action();
        },
        delay, nullptr, name, logic_handles_);
}

void GameLogicClientCommon::viewKiller(Controllable* killer, Controllable* own)
{
    if (camera_.getMode() != SpectatorCamera::SCM_FIRST_PERSON)
        return;
    if (!own)
    {
        // The server told of the loss of a tank the player does not have.
        if (admitComplaint())
            s_log << Log::warning << "We have been killed but have no controllable assigned.\n";
        return;
    }
    Matrix m;
    if (!services().visual_world_transform ||
        !services().visual_world_transform(own, Vector(0.0f, 0.0f, 0.0f), m))
        m = own->getTransform(true);
    if (killer)
    {
        m.loadOrientation(killer->getPosition() - (own->getPosition() + Vector(0.0f, 1.0f, 0.0f)),
                          Vector(0.0f, 1.0f, 0.0f));
        m.setTranslation(m.getTranslation() + m.getZ() * 3.0f);
    }
    else
    {
        m.setTranslation(m.getTranslation() + m.transformVector(DEATH_CAMERA_OFFSET));
        m.loadOrientation(own->getPosition() - m.getTranslation(), Vector(0.0f, 1.0f, 0.0f));
    }
    camera_.setTrackedPlayer(own->getOwner());
    camera_.setMode(SpectatorCamera::SCM_TRACKING, false);
    camera_.setTransform(m);
}

void GameLogicClientCommon::startRespawnCounter()
{
    respawn_seconds_ = int(*GlobalParameters::instance().get<float>("server.logic.spawn_delay")) + 1;
    respawn_requested_ = false;
    // Every lost tank of a player in the match is followed by the countdown
    // and how to respawn, not only the first life after joining a team: the
    // tank that came in between cleared the flag.
    show_respawn_countdown_ = score_.getPlayerTeam(getLocalPlayer()->getAddress()) != nullptr;
    // One countdown at a time: a countdown of an earlier loss still running
    // would keep writing the status line with nobody to end it. A running
    // one counts this loss's seconds from now on rather than making way for a
    // new task, which would leave the removed one in the scheduler for every
    // loss a backlog of the server's notices reports.
    if (respawn_counter_task_ >= 0)
    {
        handleRespawnCounter(0.0f);
        return;
    }
    respawn_counter_task_ = Scheduler::instance().addTask(
        [this](float period) { handleRespawnCounter(period); }, RESPAWN_COUNTER_PERIOD,
        "GameLogicClientCommon::handleRespawnCounter", logic_handles_);
}

void GameLogicClientCommon::removeRespawnCounterTask()
{
    Scheduler::instance().removeTask(respawn_counter_task_, logic_handles_);
    respawn_counter_task_ = -1;
}

void GameLogicClientCommon::handleRespawnCounter(float period)
{
    respawn_seconds_ -= int(period);
    std::string text;
    if (!show_respawn_countdown_)
    {
        // Nothing to count for: the countdown of a life the player no longer
        // waits for ends here.
        if (respawn_seconds_ <= 0)
            removeRespawnCounterTask();
        addStatusLine(text);
        return;
    }
    if (respawn_seconds_ > 0)
    {
        text = std::string(respawn_requested_ ? "Respawning in " : "Press fire to respawn in ") +
               std::to_string(respawn_seconds_) + " second" + (respawn_seconds_ == 1 ? "" : "s");
    }
    else
    {
        removeRespawnCounterTask();
        text = respawn_requested_ ? "Respawning..." : "Press fire to respawn";
    }
    if (respawn_requested_ && !text.empty())
        text += ". ";
    if (!respawn_requested_)
    {
        try
        {
            text += " or '" + keyName("Show Tank Equipment Screen") + "' to show the equipment menu.";
        }
        catch (Exception&)
        {
            // No key for the screen: no hint.
        }
        if (control_mode_ == CM_SPAWN_SELECTION)
        {
            try
            {
                const std::string hint = "Use '" + keyName("Turn left") + "' and '" + keyName("Turn right") +
                                         "' to select spawning site.";
                // A sentence of its own after the one before.
                if (!text.empty() && text.back() != ' ')
                    text += ' ';
                text += hint;
            }
            catch (Exception&)
            {
                // Unbound turn keys cost the hint, not the caller's command.
            }
        }
    }
    addStatusLine(text);
}

void GameLogicClientCommon::changeToSpawnSelectionCam()
{
    if (respawn_requested_)
        return;
    setControlMode(CM_SPAWN_SELECTION, false);
    camera_.setMode(SpectatorCamera::SCM_FREE, false);
    camera_.setTransform(getSpawnCameraTransform(0));
}

void GameLogicClientCommon::cancelSpawnSelection()
{
    Scheduler::instance().removeTask(spawn_selection_event_, logic_handles_);
    spawn_selection_event_ = -1;
}

void GameLogicClientCommon::scheduleUnblockRespawnRequests()
{
    respawn_requests_blocked_ = true;
    putOffEvent(
        unblock_respawn_event_, RESPAWN_BLOCK_SECONDS, [this] { unblockRespawnRequests(); },
        "GameLogicClientCommon::unblockRespawnRequests");
}

void GameLogicClientCommon::unblockRespawnRequests()
{
    // A match that ended meanwhile keeps its block.
    if (!match_over_)
        respawn_requests_blocked_ = false;
}

void GameLogicClientCommon::endMatch()
{
    match_over_ = true;
    Scheduler& scheduler = Scheduler::instance();
    removeRespawnCounterTask();
    scheduler.removeTask(spawn_selection_event_, logic_handles_);
    spawn_selection_event_ = -1;
    respawn_requests_blocked_ = true;
    // The match's end takes the tanks from the players (the bodies may stay)
    // and no mode returns the camera to a tank: it leaves the one it sat in,
    // and the tank HUD goes with the first-person view.
    if (camera_.getMode() == SpectatorCamera::SCM_FIRST_PERSON)
        camera_.setMode(SpectatorCamera::SCM_TRACKING, false);
}

Matrix GameLogicClientCommon::getSpawnCameraTransform(int) { return Matrix(); }

void GameLogicClientCommon::setHudVisible(bool inside)
{
    RigidBody* body = camera_.getTrackedBody();
    if (!body || body->getType() != "Tank")
    {
        // Hiding needs no tank: the one the HUD showed may be gone already
        // (the match's end takes every tank away), and the HUD must not stay.
        if (!inside && hud_)
            hud_->setVisible(false);
        return;
    }
    if (hud_)
        hud_->setVisible(inside);
    if (services().set_internal_view)
        services().set_internal_view(body, inside);
}

void GameLogicClientCommon::revealTank(RigidBody* body)
{
    if (!hud_ || hud_->hasIcon(body))
        return;
    addMinimapIcon(body, true);
    const unsigned number = ++reveals_;
    Reveal& reveal = revealed_[body];
    reveal.number = number;
    reveal.watch = std::make_unique<RegisteredFpGroup>();
    body->addObserver([this, body] { revealed_.erase(body); }, GOE_SCHEDULED_FOR_DELETION, *reveal.watch);
    Scheduler::instance().addEvent([this, body, number](void*) { removeRevealed(body, number); },
                                   REVEAL_SECONDS, nullptr, "GameLogicClientCommon::removeRevealed",
                                   level_handles_);
}

void GameLogicClientCommon::removeRevealed(RigidBody* body, unsigned reveal)
{
    const auto it = revealed_.find(body);
    if (it == revealed_.end() || it->second.number != reveal)
        return;
    revealed_.erase(it);
    if (hud_)
        hud_->removeIcon(body);
}

void GameLogicClientCommon::createHud() { createHud("hud_tank.xml"); }

void GameLogicClientCommon::createHud(const std::string& file)
{
    hud_.reset();
    if (services().create_hud)
        hud_ = services().create_hud(puppet_master_, file);
    if (hud_)
        hud_->setVisible(false);
}

void GameLogicClientCommon::onTeamAssignedToTeam(Player* player)
{
    LocalPlayer* local = getLocalPlayer();
    if (player != local)
    {
        announceTeamAssignment(player);
        return;
    }
    team_change_requested_ = false;
    const std::uint8_t own_team = score_.getTeamId(local->getAddress());
    if (services().set_mine_team)
        services().set_mine_team(own_team);
    if (own_team == INVALID_TEAM_ID)
        setControlMode(CM_CAMERA, false);
    const bool joined = score_.getPlayerTeam(local->getAddress()) != nullptr;
    show_respawn_countdown_ = joined;
    announceTeamAssignment(player);
    if (joined)
        sendRespawnRequest(0);
    else
        handleRespawnCounter(0.0f);
}

void GameLogicClientCommon::announceTeamAssignment(Player* player)
{
    LocalPlayer* local = getLocalPlayer();
    Team* team = score_.getPlayerTeam(player->getAddress());
    if (player == local)
    {
        if (team)
            addHudMessage("You have been assigned to " + team->getName() + ".", team->getColor());
        else
            addHudMessage("You have been assigned to no team.", WHITE);
        return;
    }
    if (!local->hasOwnedObject())
        return;
    if (team)
        addHudMessage(player->getName() + " has been assigned to " + team->getName() + ".", team->getColor());
    else
        addHudMessage(player->getName() + " has been assigned to no team.", WHITE);
}
