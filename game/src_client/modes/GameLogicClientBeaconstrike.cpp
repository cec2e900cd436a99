/*
 * Runs the client side of a two-team mode fought over beacons and stages. Loading a level fills
 * the stage list and creates both teams' borders; beacons added afterwards join their team's
 * border, and server commands then move beacons, set connections, change stage owners and end the
 * match. The stage owners decide where the spawn camera may look and which index a respawn request
 * carries. setPuppetMaster has to come before loadLevel, because the score, the local player and
 * the game state are reached through it.
 */
#include "modes/GameLogicClientBeaconstrike.h"

#include <limits>

#include <osg/Geode>
#include <string>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "LogText.h"
#include "ObserverFp.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterClient.h"
#include "players/RemotePlayer.h"
#include "Scheduler.h"
#include "beaconstrike/Beacon.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "visuals/BeaconBoundaryClient.h"
#include "visuals/BeaconVisual.h"
#include "dyn_class_loading/ClassLoader.h"
#include "ovm/LevelData.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "rules/GameCommands.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

namespace
{
// Constructed during static initialization, it ties the name to this class for the class loader.
const dyn_class_loading::ClassRegistrar<GameLogicClient, GameLogicClientBeaconstrike>
    registrar("GameLogicClientBeaconstrike");

// Same order as teams_: setPuppetMaster pairs the two arrays index by index.
const char* const TEAM_SECTIONS[2] = {"team_attacker", "team_defender"};
const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const Color GREEN(0.0f, 1.0f, 0.0f, 1.0f);
const Color YELLOW(1.0f, 1.0f, 0.0f, 1.0f);
const Color RED(1.0f, 0.0f, 0.0f, 1.0f);
const Color ORANGE(1.0f, 0.7f, 0.0f, 1.0f);
// The spawn selection camera looks from this high above a stage's fixed
// beacon while no spawn camera is nearer (m).
constexpr float STAGE_CAMERA_HEIGHT = 10.0f;

// An object of another type gives null, and so does a null from the lookup, so callers need a
// single check for ids that came over the network.
template<class T>
T* objectOf(GameState* state, std::uint16_t id)
{
    return dynamic_cast<T*>(state->getGameObject(id));
}
} // namespace

GameLogicClientBeaconstrike::GameLogicClientBeaconstrike()
{
    // The parameter is a rate and the task wants a period: 25 per second becomes 0.04 s. A rate of
    // zero or less gives the period 0 instead of a division by zero.
    const float fps = *GlobalParameters::instance().get<float>("client.logic.update_boundary_fps");
    Scheduler::instance().addTask([this](float) { updateBoundary(); }, fps > 0.0f ? 1.0f / fps : 0.0f,
                                  "GameLogicClientBeaconstrike::updateBoundary", handles_);
}

GameLogicClientBeaconstrike::~GameLogicClientBeaconstrike()
{
    // The borders go with the teams; nothing may reach them afterwards.
    handles_.deregisterAll();
}

void GameLogicClientBeaconstrike::setPuppetMaster(PuppetMasterClient* puppet_master)
{
    GameLogicClientCommon::setPuppetMaster(puppet_master);
    // The score keeps pointers to these elements, so teams_ must stay in place while the score is
    // in use. The order also fixes the ids, since a team id is used as an index into teams_.
    setUpTeams({&teams_[0], &teams_[1]}, {TEAM_SECTIONS[0], TEAM_SECTIONS[1]});
}

std::uint8_t GameLogicClientBeaconstrike::ownTeam() const
{
    // The score is reached through a non-const getter, hence the cast. A player without a team
    // yields INVALID_TEAM_ID, so the result needs a range check before it may index teams_.
    return const_cast<GameLogicClientBeaconstrike*>(this)->getScore().getTeamId(
        getPuppetMaster()->getLocalPlayer()->getAddress());
}

BeaconBoundaryClient* GameLogicClientBeaconstrike::boundaryOf(const Beacon* beacon) const
{
    const std::uint8_t team = beacon->getTeamId();
    // Null has two causes: an id outside teams_, or a team whose border has not been created yet.
    return team < teams_.size() ? teams_[team].getBeaconBoundary() : nullptr;
}

void GameLogicClientBeaconstrike::updateBoundary()
{
    // The task is scheduled in the constructor, before loadLevel has made the borders, so each one
    // is tested for null.
    for (ClientTeam& team : teams_)
        if (BeaconBoundaryClient* boundary = team.getBeaconBoundary())
            boundary->update();
}

// ---- level ------------------------------------------------------------------------------

void GameLogicClientBeaconstrike::handleLevelObject(const std::string& type, const ovm::ObjectInfo& object)
{
    // Collects its data while the base class loads the level: spawn camera transforms go into one
    // list, fixed beacons into the stage list. They are paired only in loadLevel, when both lists
    // are complete, so the order of the objects in the level does not matter.
    GameLogicClientCommon::handleLevelObject(type, object);
    if (type == "HelperObject")
    {
        if (*object.properties_.get<std::string>("logic.role") == "spawn_camera")
            spawn_cameras_.push_back(object.transform_);
        return;
    }
    if (type != "Beacon" || *object.properties_.get<std::string>("logic.role") != "fixed_beacon")
        return;
    const unsigned stage_no = *object.properties_.get<unsigned>("logic.stage");
    // Stage 0 has no record: such a beacon names no base.
    if (stage_no == 0)
    {
        s_log << Log::warning << "Fixed beacon " << logText(object.name_)
              << " of the level names stage 0, no base\n";
        return;
    }
    // Stages are numbered from 1 but stored from 0: stage 3 grows the list to three records and
    // fills stage_[2]. A lower number may still follow, and a number the level skips keeps a
    // default record.
    if (stage_.size() < stage_no)
        stage_.resize(stage_no);
    Matrix transform = object.transform_;
    // The beacon's rotation is kept and only its position is raised along y. loadLevel may later
    // replace the whole transform with that of a spawn camera.
    transform.setTranslation(transform.getTranslation() + Vector(0.0f, STAGE_CAMERA_HEIGHT, 0.0f));
    stage_[stage_no - 1].transform = transform;
    try
    {
        if (*object.properties_.get<std::string>("logic.team") == "defender")
            stage_[stage_no - 1].owner = TEAM_DEFENDER;
    }
    catch (ParamNotFoundException&)
    {
        // The server reads the team as optional too: no team, the attackers'.
    }
}

void GameLogicClientBeaconstrike::loadLevel(const std::string& level_name)
{
    // Both lists are refilled through handleLevelObject during the base class's load, so they have
    // to be emptied before it. Stages left from an earlier level would otherwise remain
    // selectable.
    spawn_cameras_.clear();
    stage_.clear();
    GameLogicClientCommon::loadLevel(level_name);
    // Each spawn camera looks at the stage nearest to it; a level without
    // stages has nobody to give them to.
    for (const Matrix& camera : spawn_cameras_)
    {
        SpawnStage* nearest = nullptr;
        float best = std::numeric_limits<float>::max();
        for (SpawnStage& stage : stage_)
        {
            const float distance = (stage.transform.getTranslation() - camera.getTranslation()).length();
            if (distance < best)
            {
                best = distance;
                nearest = &stage;
            }
        }
        // The match overwrites the stage's transform at once, so the cameras after it measure
        // their distance from the new position. If two cameras choose the same stage, the later
        // one stays.
        if (nearest)
            nearest->transform = camera;
    }
    spawn_cameras_.clear();
    // The first base is the attackers' home from the level's start on; the
    // server's word on it is no conquest.
    if (!stage_.empty())
        stage_[0].owner = TEAM_ATTACKER;
    // Until onRequestReady sets this flag, baseConquered updates owners without message or sound,
    // so that catching up on earlier conquests stays silent.
    in_play_ = false;

    physics::OdeCollisionSpace* space = getPuppetMaster()->getGameState()->getSimulator()->getStaticSpace();
    // The borders have to exist before the first beacon is added: onGameObjectAdded looks them up
    // and reports a beacon without one as having no team.
    for (ClientTeam& team : teams_)
        team.createBoundary(space);
    setControlMode(CM_CAMERA, false);
}

// ---- beacons --------------------------------------------------------------------------

void GameLogicClientBeaconstrike::onGameObjectAdded(GameObject* object)
{
    GameLogicClientCommon::onGameObjectAdded(object);
    auto* beacon = dynamic_cast<Beacon*>(object);
    // A class derived from Beacon would pass the cast, so the type name is compared as well.
    if (!beacon || object->getType() != "Beacon")
        return;
    if (BeaconBoundaryClient* boundary = boundaryOf(beacon))
        boundary->addBeacon(beacon);
    else if (admitComplaint())
        s_log << Log::warning << "Beacon " << *beacon << " has no team\n";
    // The observers capture the raw beacon pointer and must not outlast it. Event 0 leads to
    // onBeaconRemoved, which deregisters the five events registered here one by one; an event
    // added here has to be added to that list too.
    beacon->addObserver([this, beacon]() { onDeployedChanged(beacon); }, BE_DEPLOYED_CHANGED, handles_);
    beacon->addObserver([this, beacon]() { onBeaconRemoved(beacon); }, 0, handles_);
    for (std::uint32_t event : {BE_HITPOINTS_HIGH, BE_HITPOINTS_DAMAGED, BE_HITPOINTS_CRITICAL})
        beacon->addObserver([this, beacon, event]() { onBeaconHealth(beacon, event); }, event, handles_);
}

void GameLogicClientBeaconstrike::onDeployedChanged(Beacon* beacon)
{
    // A beacon of no team has no icon to change (its arrival was reported).
    TankHud* hud = getTankHud();
    if (hud && hud->hasIcon(beacon))
    {
        // The icon's texture depends on whether the beacon is static, so the icon is rebuilt
        // rather than changed. Since revealed is false, an enemy beacon that is not BS_FIXED loses
        // its icon here and gets no new one.
        hud->removeIcon(beacon);
        addMinimapIcon(beacon, false);
    }
}

void GameLogicClientBeaconstrike::onBeaconRemoved(Beacon* beacon)
{
    if (BeaconBoundaryClient* boundary = boundaryOf(beacon))
        boundary->deleteBeacon(beacon);
    // The beacon's observers end with it, so that none outlives it.
    for (std::uint32_t event : {0u, std::uint32_t(BE_DEPLOYED_CHANGED), std::uint32_t(BE_HITPOINTS_HIGH),
                                std::uint32_t(BE_HITPOINTS_DAMAGED), std::uint32_t(BE_HITPOINTS_CRITICAL)})
        handles_.deregister(ObserverFp(&handles_, beacon, event));
}

void GameLogicClientBeaconstrike::onBeaconHealth(Beacon* beacon, std::uint32_t event)
{
    if (beacon->getTeamId() != ownTeam())
        return;
    TankHud* hud = getTankHud();
    switch (event)
    {
    case BE_HITPOINTS_HIGH:
        addHudMessage("One of our beacons has regenerated.", GREEN);
        if (hud)
            hud->setIconFlashing(beacon, false);
        break;
    case BE_HITPOINTS_DAMAGED:
        addHudMessage("One of our beacons is losing health.", YELLOW);
        if (hud)
            hud->setIconFlashing(beacon, true);
        break;
    // The flashing is left as it is: only the damaged and the high event switch it.
    case BE_HITPOINTS_CRITICAL:
        addHudMessage("One of our beacons is close to destruction.", RED);
        break;
    default:
        // onGameObjectAdded registers this handler for the three events above and no others.
        OMBREL_ASSERT(false);
    }
}

void GameLogicClientBeaconstrike::addMinimapIcon(RigidBody* body, bool revealed)
{
    TankHud* hud = getTankHud();
    if (!hud)
        return;
    // Removing first allows repeated calls for the same body. It also means that each early return
    // below leaves the body without an icon.
    hud->removeIcon(body);
    const udpeer::SystemAddress& local = getPuppetMaster()->getLocalPlayer()->getAddress();
    // What may be shown depends on the viewer's side, so a local player without a team gets no
    // icons from here.
    if (!getScore().getPlayerTeam(local))
        return;
    const std::uint8_t own = ownTeam();
    if (auto* beacon = dynamic_cast<Beacon*>(body))
    {
        // An enemy beacon is shown only while it is BS_FIXED or when it is revealed; one of the
        // own team passes in any state.
        if (beacon->getTeamId() != own && beacon->getState() != BS_FIXED && !revealed)
            return;
        const TeamScore* team = getScore().getTeamScore(beacon->getTeamId());
        // A beacon of no team has no section to name its icon.
        if (!team)
            return;
        // With the section "team_attacker" and a beacon that is not static, the key is
        // "team_attacker.minimap_icon_beacon_inactive".
        const std::string key =
            team->getTeam()->getSection() +
            (beacon->isStatic() ? ".minimap_icon_beacon" : ".minimap_icon_beacon_inactive");
        hud->addIcon(beacon, *GlobalParameters::instance().get<std::string>(key));
        // onBeaconHealth switches the flashing only when an event arrives, so an icon made for an
        // already damaged beacon takes it from the damage level.
        if (beacon->getDamageLevel() != Beacon::DL_HEALTHY)
            hud->setIconFlashing(beacon, true);
        return;
    }
    if (body->getType() == "Tank" && (getScore().getTeamId(body->getOwner()) == own || revealed))
        hud->addIcon(body, "tank_" + body->getName() + ".dds");
}

void GameLogicClientBeaconstrike::addCompassIcons()
{
    GameLogicClientCommon::addCompassIcons();
    const std::uint8_t own = ownTeam();
    TankHud* hud = getTankHud();
    // The range test keeps a player without a team from indexing teams_; the second test covers a
    // border not yet created.
    if (hud && own < teams_.size() && teams_[own].getBeaconBoundary())
        hud->addBackgroundNode(teams_[own].getBeaconBoundary()->getOutlineNode());
}

// ---- players --------------------------------------------------------------------------

void GameLogicClientBeaconstrike::onRequestReady()
{
    in_play_ = true;
    showTeamSelection();
}

void GameLogicClientBeaconstrike::onTeamAssigned(Player* player)
{
    LocalPlayer* local = getPuppetMaster()->getLocalPlayer();
    if (player == local)
    {
        cancelSpawnSelection();
        const std::uint8_t b = ownTeam();
        // The callback is optional. It receives INVALID_TEAM_ID too, so its receiver also learns
        // that the player has no team.
        if (services().set_mine_team)
            services().set_mine_team(b);
        if (b == INVALID_TEAM_ID)
        {
            setControlMode(CM_CAMERA, false);
            show_respawn_countdown_ = false;
        }
        else
        {
            changeToSpawnSelectionCam();
            // Only the own team's outline is enabled. The other one is disabled explicitly,
            // because it may still be on from before a change of team.
            for (std::uint8_t t = 0; t < teams_.size(); ++t)
                if (BeaconBoundaryClient* boundary = teams_[t].getBeaconBoundary())
                    boundary->setOutlineEnabled(t == b);
            show_respawn_countdown_ = true;
        }
        handleRespawnCounter(0.0f);
    }
    announceTeamAssignment(player);
}

bool GameLogicClientBeaconstrike::handleInput(PlayerInput* input)
{
    if (GameLogicClientCommon::handleInput(input))
        return true;
    if (getControlMode() != CM_TANK)
        return false;
    LocalPlayer* local = getPuppetMaster()->getLocalPlayer();
    if (auto* tank = dynamic_cast<Tank*>(local->getControllable()))
    {
        // The latch is set when a beacon is picked up or dropped and cleared here once the key is
        // up. The press that picked the beacon up therefore does not count as the start of putting
        // it down.
        if (input->pickup_beacon_ == PlayerInput::KS_UP)
            tank->setPickupLatched(false);
        else if (tank->getCarriedObject() && !tank->isPickupLatched() && tank->getTarget())
        {
            // While the beacon key is held the tank keeps rolling the way
            // it goes, so that it can slow down to put the beacon down.
            const bool backwards = tank->getTarget()->getLocalLinearVel().z_ < 0.0f;
            // Exactly one of the two inputs is forced, by the sign of the local z velocity: at -2
            // the tank keeps reversing, at 0 or more it keeps going forward.
            input->accelerate_ = !backwards;
            input->decelerate_ = backwards;
        }
        return false;
    }
    const PlayerScore* score = getScore().getPlayerScore(local->getAddress());
    // One request per press, as in the other modes: a held key would ask
    // again in every input period.
    const bool fire =
        input->fire_cannon_ == PlayerInput::KS_PRESSED || input->fire_cannon_ == PlayerInput::KS_TAPPED;
    // The request carries the zero-based index into stage_, the one getSpawnCameraTransform
    // settled on, and is sent only by a player with a team.
    if (score && score->getTeam() && fire)
        sendRespawnRequest(std::uint8_t(selected_spawn_));
    return false;
}

Matrix GameLogicClientBeaconstrike::getSpawnCameraTransform(int step)
{
    // The server decides the team and the level the stages: a player of no
    // team finds no stage of its own, and a level may have none.
    const std::uint8_t team = ownTeam();
    // Without stages there is nothing to look at: the identity, index 0.
    if (stage_.empty())
    {
        selected_spawn_ = 0;
        return Matrix();
    }
    const unsigned n = unsigned(stage_.size());
    // The stored index may be out of range, for instance after a level with fewer stages: 4 with n
    // = 3 falls back to 0. A negative value becomes a huge unsigned one and falls back too.
    unsigned index = unsigned(selected_spawn_) < n ? unsigned(selected_spawn_) : 0u;
    selected_spawn_ = int(index);
    // Step 0 asks for the current stage. If that does not belong to the team, the search goes
    // forward as with step 1.
    if (step == 0)
    {
        if (stage_[index].owner == team)
            return stage_[index].transform;
        step = 1;
    }
    const unsigned start = index;
    for (;;)
    {
        // Adding n first makes a step of -1 wrap correctly in unsigned arithmetic: with n = 3 and
        // index 0 the sum is 2, and 2 % 3 = 2. Steps of 1 and -1 visit every stage before
        // returning to the start; a larger step may skip some.
        index = (n + index + unsigned(step)) % n;
        // Back at the start no other visited stage fits, so the start itself is the last
        // candidate. With a single stage this happens in the first pass.
        if (index == start)
        {
            selected_spawn_ = int(index);
            if (stage_[index].owner == team)
                return stage_[index].transform;
            // No stage is the team's: nothing to look at.
            return Matrix();
        }
        if (stage_[index].owner == team)
        {
            selected_spawn_ = int(index);
            return stage_[index].transform;
        }
    }
}

void GameLogicClientBeaconstrike::onKill(const udpeer::SystemAddress& killer,
                                         const udpeer::SystemAddress& killed, std::uint32_t kind, bool assist)
{
    // Kind 0 is a destroyed beacon; the base class reports every other kind.
    if (kind != 0)
    {
        GameLogicClientCommon::onKill(killer, killed, kind, assist);
        return;
    }
    std::string text;
    if (isLocal(killer))
    {
        if (ownTeam() == TEAM_ATTACKER)
            text = "You just destroyed your own beacon!";
        else
            text = assist ? "You helped destroy a beacon!" : "You destroyed a beacon!";
    }
    else if (RemotePlayer* remote = getPuppetMaster()->getRemotePlayer(killer))
        text = remote->getName() + " has destroyed a beacon!";
    // The text stays empty when the killer is neither the local player nor a known remote one, and
    // then nothing is shown.
    if (!text.empty())
        addHudMessage(text, WHITE);
}

// ---- the mode's commands ------------------------------------------------------------------

bool GameLogicClientBeaconstrike::executeModeCommand(std::uint8_t type, udpeer::BitStream& payload)
{
    // True means that the type belongs to this mode, even if its handler then ignored the content;
    // false leaves the type to the caller.
    switch (type)
    {
    case game_command::GSC_BEACON_PICKUP:
        pickupBeacon(payload);
        return true;
    case game_command::GSC_BEACON_DROP:
        dropBeacon(payload);
        return true;
    case game_command::GSC_BEACON_EXPLOSION:
        beaconExplosion(payload);
        return true;
    case game_command::GSC_BEACON_CONNECTIONS:
        beaconConnections(payload);
        return true;
    case game_command::GSC_BASE_CONQUERED:
        baseConquered(payload);
        return true;
    case game_command::GSC_GAME_WON:
        gameWon(payload);
        return true;
    default:
        return false;
    }
}

void GameLogicClientBeaconstrike::pickupBeacon(udpeer::BitStream& payload)
{
    game_command::BeaconPickup pickup;
    pickup.read(payload);
    GameState* state = getPuppetMaster()->getGameState();
    auto* tank = objectOf<Tank>(state, pickup.tank);
    auto* beacon = objectOf<Beacon>(state, pickup.beacon);
    // A tank that already carries something is refused as well, so a repeated command cannot
    // attach a second beacon.
    if (!tank || !beacon || tank->getCarriedObject())
    {
        if (admitComplaint())
            s_log << Log::warning
                  << "Received invalid tank/beacon combination in "
                     "GameLogicClientBeaconstrike::pickupBeacon\n";
        return;
    }
    tank->carryObject(beacon);
    beacon->setState(true);
    // Keeps handleInput from forcing the tank onward until the beacon key has been released once.
    tank->setPickupLatched(true);
    playSound("sfx.beacon_pickup", beacon->getPosition(), 1.0f);
    s_log << Log::debugClass('l') << "Pickup beacon command received for " << *tank << " and " << *beacon
          << "\n";
}

void GameLogicClientBeaconstrike::dropBeacon(udpeer::BitStream& payload)
{
    game_command::ObjectId id;
    id.read(payload, "beacon drop");
    auto* tank = objectOf<Tank>(getPuppetMaster()->getGameState(), id.id);
    if (!tank)
    {
        if (admitComplaint())
            s_log << Log::warning << "Received invalid tank in GameLogicClientBeaconstrike::dropBeacon\n";
        return;
    }
    // The command names only the tank. The beacon has to be fetched before dropCarriedObject,
    // because its state and position are still needed after the tank has let go of it.
    auto* beacon = dynamic_cast<Beacon*>(tank->getCarriedObject());
    if (!beacon)
    {
        if (admitComplaint())
            s_log << Log::warning
                  << "Tank has no beacon to drop in GameLogicClientBeaconstrike::dropBeacon\n";
        return;
    }
    tank->dropCarriedObject();
    beacon->setState(false);
    tank->setPickupLatched(true);
    playSound("sfx.beacon_drop", beacon->getPosition(), 1.0f);
    s_log << Log::debugClass('l') << "Drop beacon command received for " << *tank << "\n";
}

void GameLogicClientBeaconstrike::beaconExplosion(udpeer::BitStream& payload)
{
    game_command::ObjectId id;
    id.read(payload, "beacon explosion");
    auto* beacon = objectOf<Beacon>(getPuppetMaster()->getGameState(), id.id);
    if (!beacon)
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring beaconExplosion for invalid beacon " << id.id << "\n";
        return;
    }
    // The user data must have been stored as a GameObjectVisual pointer, since static_cast checks
    // nothing. The dynamic_cast then gives null for another kind of visual or for none at all.
    if (auto* visual = dynamic_cast<BeaconVisual*>(static_cast<GameObjectVisual*>(beacon->getUserData())))
        visual->explode();
    if (beacon->getTeamId() == ownTeam())
        addHudMessage("Beacon lost.", ORANGE);
}

void GameLogicClientBeaconstrike::beaconConnections(udpeer::BitStream& payload)
{
    game_command::BeaconConnections connections;
    connections.read(payload);
    if (!teams_[0].getBeaconBoundary() || !teams_[1].getBeaconBoundary())
    {
        if (admitComplaint())
            s_log << Log::warning << "Received beacon connection while boundary is still NULL\n";
        return;
    }
    GameState* state = getPuppetMaster()->getGameState();
    std::vector<std::pair<Beacon*, Beacon*>> pairs[2];
    for (const auto& [first_id, second_id] : connections.connections)
    {
        auto* first = objectOf<Beacon>(state, first_id);
        auto* second = objectOf<Beacon>(state, second_id);
        // An unknown id drops only this pair; the rest of the command still applies.
        if (!first || !second)
        {
            if (admitComplaint())
                s_log << Log::warning
                      << "Received invalid beacon in GameLogicClientBeaconstrike::beaconConnections\n";
            continue;
        }
        const std::uint8_t t1 = first->getTeamId();
        const std::uint8_t t2 = second->getTeamId();
        // One end may be without a team, and the other end then decides: INVALID_TEAM_ID with 1
        // goes into pairs[1]. Ends of two different teams, such as 0 and 1, are refused, and so
        // are two ends without a team.
        const bool valid = (t1 != INVALID_TEAM_ID || t2 != INVALID_TEAM_ID) &&
                           (t1 == t2 || t1 == INVALID_TEAM_ID || t2 == INVALID_TEAM_ID);
        const std::uint8_t team = t1 == INVALID_TEAM_ID ? t2 : t1;
        if (!valid || team >= teams_.size())
        {
            if (admitComplaint())
                s_log << Log::warning
                      << "Received invalid beacon combination in "
                         "GameLogicClientBeaconstrike::beaconConnections: "
                      << *first << ", " << *second << "\n";
            continue;
        }
        pairs[team].emplace_back(first, second);
    }
    // Both borders are set even when a list is empty, so that a team with no connections left is
    // told so too.
    teams_[0].getBeaconBoundary()->setConnections(pairs[0]);
    teams_[1].getBeaconBoundary()->setConnections(pairs[1]);
}

void GameLogicClientBeaconstrike::baseConquered(udpeer::BitStream& payload)
{
    game_command::BaseConquered conquered;
    conquered.read(payload);
    // stage_index counts from 0, unlike the level's "logic.stage", so it is compared with the size
    // directly.
    if (conquered.stage_index >= stage_.size())
    {
        if (admitComplaint())
            s_log << Log::error << "stage " << unsigned(conquered.stage_index)
                  << " was conquered but doesn't exist on client.\n";
        return;
    }
    SpawnStage& stage = stage_[conquered.stage_index];
    // Has to be worked out before the owner is overwritten below. The owner is updated in any
    // case; message and sound follow only for a stage that was not yet the attackers' while in
    // play.
    const bool news = in_play_ && stage.owner != TEAM_ATTACKER;
    stage.owner = TEAM_ATTACKER;
    if (!news)
        return;
    const std::uint8_t own = ownTeam();
    addHudMessage("A base has been conquered.", own < teams_.size() ? ORANGE : WHITE);
    // Heard without attenuation: a rolloff of 0 wherever it plays.
    const Vector listener = getCamera().getCameraTransform().getTranslation();
    // Only a player in a team other than the attackers' hears the loss. Attackers and players
    // without a team hear the conquest.
    playSound(own != INVALID_TEAM_ID && own != TEAM_ATTACKER ? "sfx.defender_loses_base"
                                                             : "sfx.attacker_conquers_base",
              listener, 0.0f);
}

void GameLogicClientBeaconstrike::gameWon(udpeer::BitStream& payload)
{
    game_command::WinnerTeam winner;
    winner.read(payload);
    Team* team = getScore().getTeam(winner.team);
    if (!team)
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring gameWon with invalid team\n";
        return;
    }
    // Asked only after the team has been checked, so that a bad team id can neither count as a
    // result nor end the match.
    if (!admitMatchResult())
        return;
    endMatch();
    const std::string text = team->getName() + " has won the match!";
    announceResult(text + "\n");
    // The announcement above does not depend on the screens, which may be null.
    if (getScreens())
        getScreens()->showResult(text);
    const Vector listener = getCamera().getCameraTransform().getTranslation();
    // The winner alone chooses the sound, unlike in baseConquered, where the listener's side does:
    // both teams hear the same one.
    playSound(winner.team == TEAM_ATTACKER ? "sfx.attacker_wins" : "sfx.defender_wins", listener, 0.0f);
}
