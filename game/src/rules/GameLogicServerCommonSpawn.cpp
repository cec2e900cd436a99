// Spawning: the level's start positions, respawn requests, the spawn delay
// and the creation of a player's tank.

#include "rules/GameLogicServerCommon.h"

#include <algorithm>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "network/CommandWire.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "rules/GameCommands.h"
#include "rules/SpawnPos.h"
#include "tanks/Tank.h"

// Turns the first shape of a level object into a spawn position. The shape is taken from the body,
// so the body must have at least one.
void GameLogicServerCommon::createSpawnPos(RigidBody* body, const std::string& team_name)
{
    physics::OdeRigidBody* target = body->getTarget();
    // The world placement is read while the shape is still attached to its body, and given back to
    // it once it stands alone.
    const Matrix placement = target->getGeoms().front()->getWorldTransform();
    std::unique_ptr<physics::OdeGeom> geom = target->releaseGeom(0);
    geom->setSpace(nullptr);
    geom->setTransform(placement);
    // A resting body's shapes are kept with the static ones until it wakes.
    physics::OdeSimulator* simulator = puppet_master_->getGameState()->getSimulator();
    spawn_pos_.push_back(std::make_unique<SpawnPos>(
        std::move(geom), sensor_space_.get(), puppet_master_->getGameState()->getTerrainData(), team_name,
        std::vector<physics::OdeCollisionSpace*>{simulator->getActorSpace(), simulator->getStaticSpace()}));
}

// The pointers are borrowed: spawn_pos_ keeps ownership, and they are valid only as long as its
// entries live.
std::vector<SpawnPos*> GameLogicServerCommon::getSpawnPositions() const
{
    std::vector<SpawnPos*> positions;
    for (const std::unique_ptr<SpawnPos>& position : spawn_pos_)
        positions.push_back(position.get());
    return positions;
}

namespace
{
// Debris is an ownerless object with a limited lifetime. A body without a game object does not
// qualify, which lets clearForSpawn use the object without a further test.
bool isDebris(const physics::OdeRigidBody* body)
{
    const RigidBody* object = body->getUserData();
    return object && body->getLifetime() > 0 && object->getOwner() == udpeer::UNASSIGNED;
}
} // namespace

// Picks at random within the best group available: empty positions first, then those blocked by
// debris alone, then any position, raised above its occupants.
Matrix GameLogicServerCommon::getRandomSpawnPos(const std::vector<SpawnPos*>& positions)
{
    // Must come first, as the random choice at the end takes a remainder by the number of
    // positions.
    if (positions.empty())
    {
        s_log << Log::warning
              << "No valid spawning pos in GameLogicServerCommon::getRandomSpawnPos. Respawning in midair.\n";
        Matrix midair;
        midair.setTranslation(Vector(0, 20, 0));
        return midair;
    }
    std::vector<SpawnPos*> free;
    std::vector<SpawnPos*> only_debris;
    for (SpawnPos* position : positions)
    {
        const std::vector<physics::OdeRigidBody*> occupants = position->getOccupants();
        // The empty case has to be tested before all_of, which is true for an empty range.
        if (occupants.empty())
            free.push_back(position);
        else if (std::all_of(occupants.begin(), occupants.end(), isDebris))
            only_debris.push_back(position);
    }
    // The remainder keeps the index in range: a draw of 7 with 3 free positions picks index 1.
    if (!free.empty())
        return free[drawRandom() % free.size()]->getTransform();
    // Wrecks left where tanks died would otherwise take every position in a
    // busy match, and a tank raised above one falls into it.
    if (!only_debris.empty())
        return clearForSpawn(*only_debris[drawRandom() % only_debris.size()]);

    s_log << "Found no free starting position.\n";
    Matrix transform = clearForSpawn(*positions[drawRandom() % positions.size()]);
    Vector raised = transform.getTranslation();
    // Debris was cleared but something else still stands here, so the tank starts one unit higher.
    raised.y_ += 1.0f;
    transform.setTranslation(raised);
    return transform;
}

// Removes debris only; tanks and other occupants stay, so the position returned is not necessarily
// empty.
Matrix GameLogicServerCommon::clearForSpawn(SpawnPos& position)
{
    unsigned cleared = 0;
    for (physics::OdeRigidBody* body : position.getOccupants())
        if (isDebris(body))
        {
            body->getUserData()->scheduleForDeletion();
            ++cleared;
        }
    if (cleared)
        s_log << Log::debugClass('l')
              << "Starting position cleared for a spawn; debris bodies ended: " << cleared << "\n";
    return position.getTransform();
}

bool GameLogicServerCommon::isRespawning(const udpeer::SystemAddress& player) const
{
    return respawning_player_.count(player) != 0;
}

// Returns -2 for a player who is not waiting, -1 for one who waits without having asked for a
// stage, and otherwise the stage asked for.
int GameLogicServerCommon::getRespawnStage(const udpeer::SystemAddress& player) const
{
    const auto it = respawning_player_.find(player);
    return it == respawning_player_.end() ? -2 : it->second;
}

// A valid request either spawns a tank at once or, while the spawn delay runs, only notes the
// wanted stage.
void GameLogicServerCommon::requestRespawn(const udpeer::SystemAddress& sender, udpeer::BitStream& payload)
{
    game_command::RespawnRequest request;
    request.read(payload);
    if (request.player != sender)
        throw Exception() << "respawn request names another player, " << request.player.toString();
    s_log << Log::debugClass('l') << "respawn requested for stage " << unsigned(request.stage) << "\n";
    if (state_ == TGS_MATCH_OVER)
        return;
    if (!score_.getPlayerTeam(request.player))
    {
        if (puppet_master_->admitComplaint(sender))
            s_log << Log::warning << "Player " << request.player.toString()
                  << " has no team but requested respawn. Ignoring.\n";
        return;
    }
    ServerPlayer* player = puppet_master_->getPlayer(request.player);
    // A player who still has a tank gets no second one.
    if (!player || player->getControllable())
        return;
    const auto waiting = respawning_player_.find(request.player);
    // The delay is not cut short. allowRespawn spawns the tank when it ends, and the latest
    // request decides the stage.
    if (waiting != respawning_player_.end())
    {
        waiting->second = request.stage;
        return;
    }
    respawn(request.player, request.stage);
}

// Starts the spawn delay after a kill. The entry in respawning_player_ marks the player as waiting
// until allowRespawn removes it.
void GameLogicServerCommon::scheduleRespawn(const udpeer::SystemAddress& victim)
{
    s_log << Log::debugClass('l') << "Scheduling tank respawn for " << victim.toString() << "\n";
    OMBREL_ASSERT(respawning_player_.find(victim) == respawning_player_.end());
    respawning_player_[victim] = -1;
    const float delay = *GlobalParameters::instance().get<float>("server.logic.spawn_delay");
    // The address is captured instead of a player pointer, because the player may leave during the
    // delay.
    Scheduler::instance().addEvent([this, victim](void*) { allowRespawn(victim); }, delay, nullptr,
                                   "GameLogicServerCommon::allowRespawn", fp_group_);
}

void GameLogicServerCommon::allowRespawn(const udpeer::SystemAddress& player)
{
    const auto it = respawning_player_.find(player);
    if (it == respawning_player_.end())
        return;
    // Copied first, since erasing the entry invalidates the iterator.
    const int stage = it->second;
    respawning_player_.erase(it);
    // Without a noted stage the player stays without a tank. As he no longer waits, his next
    // request spawns him directly.
    if (stage != -1 && score_.getPlayerTeam(player))
        respawn(player, stage);
}

namespace
{
// Why a spawn came to nothing. What the player asked for is its own business
// and shares the bound on complaints about it; what the server's own files
// lack is theirs, logged once per text whoever asked.
struct SpawnAborted
{
    bool by_request;
    std::string reason;
    // A whole line of its own rather than a fault that names a file.
    bool whole_line = false;
};
} // namespace

// Both ways to a tank, a direct request and the end of the delay, meet here. Failures arrive as
// SpawnAborted and end in the log, not at the caller.
void GameLogicServerCommon::respawn(const udpeer::SystemAddress& address, int stage)
{
    // spawnTank uses the player without a test and depends on this one.
    if (state_ == TGS_MATCH_OVER || !puppet_master_->getPlayer(address))
        return;
    try
    {
        // A null tank is the silent refusal over a broken part and needs no message.
        if (Tank* tank = spawnTank(address, stage))
            protectNewTank(tank);
    }
    catch (const SpawnAborted& aborted)
    {
        if (aborted.whole_line)
            logErrorOnce(aborted.reason);
        else if (!aborted.by_request)
            logDataError(aborted.reason);
        else if (puppet_master_->admitComplaint(address))
            s_log << Log::warning << aborted.reason << "\n";
    }
}

Tank* GameLogicServerCommon::spawnTank(const udpeer::SystemAddress& address, int stage)
{
    if (puppet_master_->getPlayer(address)->getControllable())
        throw SpawnAborted{true, "Ignoring respawn because controllable is already set for player " +
                                     address.toString()};
    // Logged when it was first met; until the player chooses equipment the
    // files can give, it gets no tank.
    if (needsBrokenTankPart(address))
        return nullptr;

    // Chosen before the tank is made, so an invalid stage fails while there is nothing to undo.
    const Matrix transform = placeForSpawn(address, stage);
    s_log << Log::debugClass('l') << "Respawning " << address.toString() << " at stage " << stage << "\n";
    std::unique_ptr<Tank> created;
    try
    {
        created = createTank(address);
    }
    catch (Exception& e)
    {
        throw SpawnAborted{false, "no tank can be made: " + e.getMessage()};
    }
    if (!created)
        throw SpawnAborted{false, "Could not get new player tank. Aborting spawn.", true};
    // Placed before it joins the game, so it does not appear elsewhere first.
    created->setTransform(transform);
    created->setLocation(CL_SERVER);
    auto* tank = static_cast<Tank*>(puppet_master_->addGameObject(std::move(created), true));
    // Must precede fitOut, which finds the player's score through the tank's owner.
    puppet_master_->setControllable(address, tank);
    fitOut(tank);
    return tank;
}

Matrix GameLogicServerCommon::placeForSpawn(const udpeer::SystemAddress& address, int stage)
{
    try
    {
        // The stage -1 stands for no choice and becomes stage 0; a cast alone would turn it into a
        // huge index.
        return getRespawnPos(address, unsigned(stage < 0 ? 0 : stage));
    }
    catch (Exception& e)
    {
        throw SpawnAborted{true, "Aborting spawn: " + e.getMessage()};
    }
}

void GameLogicServerCommon::fitOut(Tank* tank)
{
    // The tank is in play: equipment or upgrade files that fail to load must
    // not leave it half set up, so the player loses it again.
    try
    {
        applyEquipment(tank);
        applyUpgrades(tank);
    }
    catch (Exception& e)
    {
        // Taking the tank away leaves the player free to request another; with it still assigned,
        // requestRespawn would ignore him.
        puppet_master_->setControllable(tank->getOwner(), nullptr);
        tank->scheduleForDeletion();
        throw SpawnAborted{false, "a tank's equipment or upgrades cannot be loaded, its spawn is aborted: " +
                                      e.getMessage()};
    }
}

void GameLogicServerCommon::protectNewTank(Tank* tank)
{
    // Sensors see the new tank at once, not a tick later.
    collideSensors();
    const float protection = *GlobalParameters::instance().get<float>("server.logic.invincibility_duration");
    // The event holds a bare pointer to the tank and is therefore filed in the tank's own group.
    // Dying ends the protection as well, in killTank.
    Scheduler::instance().addEvent([tank](void*) { tank->setInvincible(false); }, protection, nullptr,
                                   "Tank::setInvincible(false)", tank->getFpGroup());
}
