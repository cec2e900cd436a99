// The beacons of the beaconstrike mode: registration, pickup and drop,
// damage and destruction, the logic tick with the dispensers, and the
// conquest of bases.

#include "beaconstrike/GameLogicServerBeaconstrike.h"

#include <algorithm>

#include "Assert.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "beaconstrike/Beacon.h"
#include "beaconstrike/BeaconBoundaryServer.h"
#include "beaconstrike/SpawnStageServer.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "rules/GameCommands.h"
#include "rules/ProjectileHit.h"
#include "rules/SpawnPos.h"
#include "tanks/Tank.h"
#include "weapons/WeaponSystem.h"

namespace
{
// The key is only the part after the mode's section. The result is dereferenced at once, so it
// must name an existing float parameter; it is looked up anew at each call.
float beaconstrikeSetting(const std::string& key)
{
    return *GlobalParameters::instance().get<float>("server.logic_beaconstrike." + key);
}

// The fixed beacon of a conquest stands this much (m) above the old one.
constexpr float CONQUEST_BEACON_RAISE = 1.5f;
const char* const DISPENSER_MODEL = "beacon_dispenser";
const char* const DISPENSER_SPAWN_GEOM = "b_spawn_pos";
} // namespace

// The type name alone decides the static_cast, so every object of type "Beacon" has to be a
// Beacon.
void GameLogicServerBeaconstrike::onGameObjectAdded(GameObject* object)
{
    GameLogicServerCommon::onGameObjectAdded(object);
    if (object->getType() == "Beacon")
        onBeaconAdded(static_cast<Beacon*>(object));
}

void GameLogicServerBeaconstrike::onBeaconAdded(Beacon* beacon)
{
    // Besides the two teams a beacon may belong to nobody; pickupBeacon lets either team take such
    // a one.
    OMBREL_ASSERT(beacon->getTeamId() < NUM_TEAMS_BS || beacon->getTeamId() == INVALID_TEAM_ID);
    // Scheduling the deletion is enough to take the beacon off the boundary's list, before the
    // object itself goes. handleLogic therefore loops over a copy of that list.
    beacon->addObserver(
        [this, beacon]() {
            boundary_->deleteBeacon(beacon);
            updateTerritory();
        },
        GOE_SCHEDULED_FOR_DELETION, beacon_handles_);
    beacon->addObserver([this]() { updateTerritory(); }, BE_DEPLOYED_CHANGED, beacon_handles_);
    // Starts the rise of a beacon that comes inside the radius after it was dropped. One that is
    // already inside when dropped raises no such event and is started by dropBeacon.
    beacon->addObserver(
        [beacon](Observable*, std::uint32_t event) {
            OMBREL_ASSERT(event == BE_INSIDE_RADIUS_CHANGED);
            if (beacon->isInsideRadius() && beacon->getState() == BS_DROPPED)
                beacon->startRising();
        },
        BE_INSIDE_RADIUS_CHANGED, beacon_handles_);
    boundary_->addBeacon(beacon);
}

// The boundary is recalculated first, so that the connections sent out belong to the new state.
void GameLogicServerBeaconstrike::updateTerritory()
{
    boundary_->update();
    sendConnections(udpeer::UNASSIGNED, NCS_READY_EXCEPT);
}

// --- pickup and drop ----------------------------------------------------------------

void GameLogicServerBeaconstrike::onPlayerInput(ServerPlayer* player, const PlayerInput& input)
{
    GameLogicServerCommon::onPlayerInput(player, input);
    // The cast gives null both for a player without a controllable and for one steering something
    // else; neither can handle beacons.
    auto* tank = dynamic_cast<Tank*>(player->getControllable());
    if (!tank)
        return;
    // The latch makes one key press do one action. It is set after a pickup or drop and cleared
    // only when the key is up; without it a held key would pick up and drop in turn with each
    // input.
    if (input.pickup_beacon_ == PlayerInput::KS_UP)
    {
        tank->setPickupLatched(false);
        return;
    }
    if (tank->isPickupLatched())
        return;
    const udpeer::SystemAddress& address = player->getAddress();
    // A first access creates the counter at 0. Pickups and drops of an address share it until
    // onFloodInterval clears the map.
    unsigned& toggles = beacon_toggles_[address];
    if (toggles >= BEACON_TOGGLES_PER_INTERVAL)
    {
        // The press is used up: the next one after the interval counts.
        tank->setPickupLatched(true);
        if (puppet_master_->admitComplaint(address))
            s_log << Log::warning << "Refusing a beacon pickup or drop of flooder "
                  << puppet_master_->printPlayer(address) << "\n";
        return;
    }
    if (!tank->getCarriedObject())
    {
        pickupBeacon(tank);
        // carryObject may refuse, or no beacon may be in reach, so success is read from the tank.
        // A failed try neither latches nor counts: a player can hold the key while driving up and
        // gets the beacon once it is in reach.
        if (tank->getCarriedObject())
        {
            tank->setPickupLatched(true);
            ++toggles;
        }
        return;
    }
    // A tank that is too fast keeps its beacon and is not latched, so a key still held drops it as
    // soon as the speed falls below the threshold.
    if (tank->getLinearVel().length() < beaconstrikeSetting("beacon_dropping_speed_threshold"))
    {
        dropBeacon(tank);
        tank->setPickupLatched(true);
        ++toggles;
    }
}

// Gives every address its full allowance again and also forgets the addresses of players who have
// left.
void GameLogicServerBeaconstrike::onFloodInterval() { beacon_toggles_.clear(); }

// Picks the nearest beacon that is the team's own or nobody's and is not fixed, carried or about
// to be deleted. The radius itself still counts: with a reach of 5, a beacon at exactly 5
// qualifies. At equal distances the first in the boundary's list wins.
void GameLogicServerBeaconstrike::pickupBeacon(Tank* tank)
{
    OMBREL_ASSERT(!tank->getCarriedObject());
    s_log << Log::debugClass('l') << "GameLogicServerBeaconstrike::pickupBeacon\n";
    if (tank->getCarriedObject())
        return;
    const std::uint8_t team = score_.getTeamId(tank->getOwner());
    const float reach = beaconstrikeSetting("beacon_pickup_radius");
    Beacon* nearest = nullptr;
    float nearest_distance = 0.0f;
    for (Beacon* beacon : boundary_->getBeacons())
    {
        if (beacon->getTeamId() != team && beacon->getTeamId() != INVALID_TEAM_ID)
            continue;
        if (beacon->getState() == BS_FIXED || beacon->getState() == BS_CARRIED ||
            beacon->isScheduledForDeletion())
            continue;
        const float distance = (beacon->getPosition() - tank->getPosition()).length();
        if (distance <= reach && (!nearest || distance < nearest_distance))
        {
            nearest = beacon;
            nearest_distance = distance;
        }
    }
    // State, gravity and the message to the clients change only after the tank has accepted the
    // beacon, so a refusal leaves it as it was.
    if (!nearest || !tank->carryObject(nearest))
        return;
    nearest->setState(true);
    // Gravity is off while the beacon is carried; dropBeacon turns it on again, so the two calls
    // must stay paired.
    if (physics::OdeRigidBody* body = nearest->getTarget())
        body->setGravityMode(false);
    sendBeaconPickup(tank->getId(), nearest->getId(), udpeer::UNASSIGNED, NCS_READY_EXCEPT);
}

void GameLogicServerBeaconstrike::dropBeacon(Tank* tank)
{
    s_log << Log::debugClass('l') << "GameLogicServerBeaconstrike::dropBeacon\n";
    OMBREL_ASSERT(tank->getCarriedObject());
    // Fetched before the drop, because the tank no longer hands it out afterwards. A carried
    // object that is no Beacon is dropped too, but without the state and gravity steps.
    auto* beacon = dynamic_cast<Beacon*>(tank->getCarriedObject());
    if (!tank->getCarriedObject())
        return;
    tank->dropCarriedObject();
    if (beacon)
    {
        beacon->setState(false);
        if (physics::OdeRigidBody* body = beacon->getTarget())
            body->setGravityMode(true);
    }
    boundary_->update();
    sendBeaconDrop(tank->getId());
    // Inside already before the drop: no change of the flag starts it.
    if (beacon && beacon->isInsideRadius() && beacon->getState() == BS_DROPPED)
        beacon->startRising();
}

// --- damage -----------------------------------------------------------------------------

void GameLogicServerBeaconstrike::destroyBeacon(Beacon* beacon, const udpeer::SystemAddress& killer)
{
    // This fires the observer set in onBeaconAdded, which updates the territory. The object itself
    // stays readable for the team, assistant and id used below.
    beacon->scheduleForDeletion();
    // A killer without a score record, as when the upkeep in handleLogic destroys the beacon,
    // skips the points and both messages; the assist and the explosion still follow.
    if (PlayerScore* killer_score = score_.getPlayerScore(killer))
    {
        // Destroying a beacon of one's own team earns no points, but the kill is still sent. A
        // beacon of nobody counts as foreign, since its team id differs.
        if (score_.getTeamId(killer) != beacon->getTeamId())
            killer_score->setUpgradePoints(std::uint16_t(killer_score->getUpgradePoints() + 2));
        sendKill(killer, udpeer::UNASSIGNED, game_command::KK_OTHER, false);
        sendScore(killer, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }
    float share = 0.0f;
    // getAssistant also fills in share, which creditAssist needs.
    const udpeer::SystemAddress assistant = beacon->getAssistant(killer, share);
    creditAssist(assistant, udpeer::UNASSIGNED, share, 0, 2, true);
    sendBeaconExplosion(beacon->getId());
}

// Destroys at zero hitpoints right here, so that the attacker is credited; the upkeep in
// handleLogic would name no killer. Callers first check that the beacon is not yet scheduled for
// deletion, or it would be destroyed and credited twice.
void GameLogicServerBeaconstrike::damageBeacon(Beacon* beacon, int damage,
                                               const udpeer::SystemAddress& attacker)
{
    beacon->dealDamage(damage, attacker, HD_SIDE);
    if (beacon->getHitpoints() == 0)
        destroyBeacon(beacon, attacker);
}

void GameLogicServerBeaconstrike::handleProjectileHit(const ProjectileHit& projectile, RigidBody* target,
                                                      float factor, const physics::CollisionInfo& contact,
                                                      bool send_hit)
{
    if (target && target->getType() == "Beacon")
    {
        auto* beacon = static_cast<Beacon*>(target);
        // A factor of exactly 1 means a direct hit; any other value scales the damage and sends no
        // hit message from here.
        const bool direct = factor == 1.0f;
        if (!beacon->isScheduledForDeletion())
        {
            const float damage =
                factor *
                float(*GlobalParameters::instance().get<unsigned>("dummy_weapon_system.beacon_damage"));
            // The product is cut to a whole number: a factor of 0.5 with a setting of 25 gives
            // 12.5 and deals 12. Converting a float beyond the int range is undefined, hence the
            // cap. As a float the bound rounds up to 2147483648, so every smaller float fits.
            damageBeacon(beacon, damage >= 2147483647.0f ? 2147483647 : int(damage), projectile.owner);
        }
        // Sent even when the beacon is already going, since the shot did hit it.
        if (direct)
            sendHitCommand(projectile.owner, udpeer::UNASSIGNED, contact.pos, contact.normal,
                           projectile.section == "splash_cannon" ? game_command::HK_DIRECT_SPLASH_CANNON
                                                                 : game_command::HK_DIRECT,
                           game_command::TK_BEACON);
        // The hit message of the beacon is out: the common part must not
        // send a second one for the same shot.
        GameLogicServerCommon::handleProjectileHit(projectile, nullptr, factor, contact, false);
        return;
    }

    auto* tank = dynamic_cast<Tank*>(target);
    // Read before the common part deals with the hit, so that the count below uses the owner at
    // the moment of impact.
    const udpeer::SystemAddress victim = tank ? tank->getOwner() : udpeer::UNASSIGNED;
    GameLogicServerCommon::handleProjectileHit(projectile, target, factor, contact, send_hit);
    if (!target || target->getType() != "Tank" || (factor == 1.0f && victim == udpeer::UNASSIGNED))
        return;
    countTankHit(projectile.owner, factor == 1.0f,
                 score_.getTeamId(victim) != score_.getTeamId(projectile.owner));
}

void GameLogicServerBeaconstrike::onInstantHit(WeaponSystem* weapon, RigidBody* target)
{
    GameLogicServerCommon::onInstantHit(weapon, target);
    if (!weapon || !target || target->getType() != "Beacon" || target->isScheduledForDeletion())
        return;
    // Without a shooter the damage is still dealt, only nobody is credited.
    const Controllable* shooter = weapon->getTank();
    const udpeer::SystemAddress attacker = shooter ? shooter->getOwner() : udpeer::UNASSIGNED;
    const float damage = weapon->getDamage();
    damageBeacon(static_cast<Beacon*>(target), damage >= 2147483647.0f ? 2147483647 : int(damage), attacker);
}

// --- the tick ------------------------------------------------------------------------------

void GameLogicServerBeaconstrike::handleLogic(float dt)
{
    GameLogicServerCommon::handleLogic(dt);
    // Checked after the common tick, so that a match ended in there gets no more beacon logic.
    if (state_ != TGS_IN_PROGRESS)
        return;

    // Upkeep. Destroying a beacon takes it off the boundary's list at once.
    const std::vector<Beacon*> beacons = boundary_->getBeacons();
    for (Beacon* beacon : beacons)
    {
        // A pointer from the copy may have left the list during this loop, so it is looked up
        // before it is dereferenced.
        const std::vector<Beacon*>& current = boundary_->getBeacons();
        if (std::find(current.begin(), current.end(), beacon) == current.end())
            continue;
        beacon->update(dt);
        if (beacon->getHitpoints() == 0)
            destroyBeacon(beacon, udpeer::UNASSIGNED);
    }

    // Beacons may have moved without any event, so the boundary is brought up to date before the
    // conquest check relies on it.
    boundary_->update();

    ServerTeam& attackers = teams_[TEAM_ATTACKER];
    for (const std::unique_ptr<SpawnStageServer>& stage : stages_)
    {
        SpawnPos* dispenser = stage->getDispenser();
        // takeBeacon must stay last in this condition because it uses up a beacon when it
        // succeeds. With 1.5 in the queue and two free dispensers the first gets a beacon, leaving
        // 0.5, and the second waits.
        if (stage->hasBeacon() || !dispenser || dispenser->isOccupied() || !attackers.takeBeacon())
            continue;
        std::unique_ptr<RigidBody> body = createRigidBody(attackers.getBeaconName(), "Beacon");
        auto* beacon = dynamic_cast<Beacon*>(body.get());
        if (!beacon)
            continue;
        // Team and place are set before the object is added, so that whatever reacts to the
        // addition finds them.
        beacon->setTeamId(TEAM_ATTACKER);
        beacon->setTransform(dispenser->getTransform());
        puppet_master_->addGameObject(std::move(body), true);
    }

    for (std::size_t j = 0; j < stages_.size(); ++j)
    {
        if (!stages_[j]->hasBeacon())
            continue;
        // A stage falls once the attackers' territory covers its fixed beacon. Each conquest
        // updates the boundary, so a later stage in this loop can fall in the same tick, while an
        // earlier one waits for the next.
        const BeaconBoundaryServer::TeamFlags covering =
            boundary_->coveringTeams(stages_[j]->getBeacon()->getBodyGeom());
        if (!covering[TEAM_ATTACKER])
            continue;
        // Stays true only if no other stage has its beacon. With three stages, the first conquered
        // and the other two held, taking the second gives false; taking the third after that gives
        // true.
        bool last = true;
        for (std::size_t k = 0; k < stages_.size(); ++k)
            last = last && (k == j || !stages_[k]->hasBeacon());
        conquerStage(unsigned(j), last);
        if (state_ != TGS_IN_PROGRESS)
            break;
    }
}

// Swaps the defenders' beacon for a fixed one of the attackers, puts a dispenser in the old place
// and updates the territory. The last base then ends the match, any other extends the time.
void GameLogicServerBeaconstrike::conquerStage(unsigned index, bool last)
{
    if (index >= stages_.size() || !stages_[index]->hasBeacon())
    {
        s_log << Log::error << "Stage " << index + 1 << " has no defender fixed beacon to conquer.\n";
        return;
    }
    SpawnStageServer& stage = *stages_[index];
    Beacon* old = stage.getBeacon();
    // Cleared before the deletion so that the stage keeps no pointer to a vanishing beacon. From
    // here on the stage counts as conquered, and handleLogic may supply its dispenser.
    stage.setBeacon(nullptr);
    const Matrix transform = old->getTransform(false);
    old->scheduleForDeletion();

    ServerTeam& attackers = teams_[TEAM_ATTACKER];
    std::unique_ptr<RigidBody> body = createRigidBody(attackers.getBeaconName(), "Beacon");
    if (auto* beacon = dynamic_cast<Beacon*>(body.get()))
    {
        // Only the beacon is raised, the dispenser takes the old transform: from a height of 10
        // the beacon goes to 11.5 and the dispenser to 10.
        Matrix raised = transform;
        raised.setTranslation(transform.getTranslation() + Vector(0, CONQUEST_BEACON_RAISE, 0));
        beacon->setTransform(raised);
        beacon->setTeamId(TEAM_ATTACKER);
        beacon->makeFixed();
        puppet_master_->addGameObject(std::move(body), true);
    }
    else
    {
        // Only logged: the base is conquered all the same, just without a fixed beacon of the
        // attackers.
        s_log << Log::error << attackers.getBeaconName() << " is no Beacon.\n";
    }
    createDispenser(stage, transform);

    updateTerritory();
    if (last)
    {
        winner_team_ = TEAM_ATTACKER;
        endMatch();
        declareWinner(TEAM_ATTACKER);
        return;
    }
    sendBaseConquered(std::uint8_t(index), udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    score_.setTimeLeft(score_.getTimeLeft() + beaconstrikeSetting("time_extension"));
    sendScore(udpeer::UNASSIGNED, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

// Builds the dispenser object and turns one geom of its model into the spawn position that
// handleLogic fills with beacons.
void GameLogicServerBeaconstrike::createDispenser(SpawnStageServer& stage, const Matrix& transform)
{
    std::unique_ptr<RigidBody> dispenser = createRigidBody(DISPENSER_MODEL, "RigidBody");
    dispenser->setTransform(transform);
    physics::OdeRigidBody* body = dispenser->getTarget();
    const int geom_index = body ? body->getGeomIndex(DISPENSER_SPAWN_GEOM) : -1;
    if (geom_index < 0)
    {
        s_log << Log::error << "Beacon dispenser has no geom " << DISPENSER_SPAWN_GEOM << "\n";
    }
    else
    {
        // Taken while the geom still belongs to the body. With the body at 10 and an offset of 2
        // this is 12; keeping the offset as well would put the geom at 14.
        const Matrix placement = body->getGeoms()[std::size_t(geom_index)]->getWorldTransform();
        std::unique_ptr<physics::OdeGeom> geom = body->releaseGeom(std::size_t(geom_index));
        geom->setSpace(nullptr);
        // The placement holds the offset from the body already.
        geom->setOffset(Matrix());
        geom->setTransform(placement);
        stage.setDispenser(std::make_unique<SpawnPos>(std::move(geom), getSensorSpace(), nullptr,
                                                      teams_[TEAM_ATTACKER].getName()));
    }
    // Added even when the geom is missing. The stage then has no dispenser position, and
    // handleLogic supplies no beacons there.
    puppet_master_->addGameObject(std::move(dispenser), true);
}
