/*
 * Runs the server side of the mode from level loading to the announced winner. Loading turns fixed
 * defender beacons into a list of stages and hands each spawn position to a stage; from then on,
 * whether a stage still has its beacon tells who owns it, which decides respawns and what a
 * newcomer is told. Kills and a timed task feed the attackers' beacon queue. The senders at the
 * end pack one record each and pass it to sendGameCommand() with a target and a mode that select
 * the receivers.
 */
#include "beaconstrike/GameLogicServerBeaconstrike.h"

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "LocalParameters.h"
#include "Log.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "beaconstrike/Beacon.h"
#include "beaconstrike/BeaconBoundaryServer.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "beaconstrike/SpawnStageServer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeSimulator.h"
#include "rules/GameCommands.h"
#include "rules/SpawnPos.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

namespace
{
// Nothing refers to this object: constructing it during static initialisation is its whole
// purpose.
const dyn_class_loading::ClassRegistrar<GameLogicServer, GameLogicServerBeaconstrike>
    registrar("GameLogicServerBeaconstrike");

// Turns a missing key into an empty string, so callers treat absent and empty alike. Any other
// exception passes through.
std::string optionalString(const LocalParameters& parameters, const std::string& key)
{
    try
    {
        return *parameters.get<std::string>(key);
    }
    catch (ParamNotFoundException&)
    {
        return "";
    }
}
} // namespace

// Each team's id equals its index in teams_, which lets the rest of the code index the array
// directly with a team id.
GameLogicServerBeaconstrike::GameLogicServerBeaconstrike()
{
    teams_[TEAM_ATTACKER].setId(TEAM_ATTACKER);
    teams_[TEAM_ATTACKER].setSection("team_attacker");
    teams_[TEAM_DEFENDER].setId(TEAM_DEFENDER);
    teams_[TEAM_DEFENDER].setSection("team_defender");
}

GameLogicServerBeaconstrike::~GameLogicServerBeaconstrike()
{
    // Observers, tasks and events reach into the members below.
    beacon_handles_.deregisterAll();
    // This group belongs to a base class, so left to itself it would be cleared only after the
    // members of this class are gone.
    fp_group_.deregisterAll();
    stages_.clear();
    boundary_.reset();
}

void GameLogicServerBeaconstrike::init(PuppetMasterServer* puppet_master)
{
    // The base call comes first: puppet_master_ is used below to reach the simulator's static
    // space.
    GameLogicServerCommon::init(puppet_master);
    for (ServerTeam& team : teams_)
        score_.addTeam(&team);
    boundary_ = std::make_unique<BeaconBoundaryServer>(
        puppet_master_->getGameState()->getSimulator()->getStaticSpace());
}

// --- the level ---------------------------------------------------------------------

void GameLogicServerBeaconstrike::loadLevel(const std::string& level_name)
{
    // Must come before the rest, which relies on the stages and pending spawn positions that
    // handleLevelObject() collects.
    GameLogicServerCommon::loadLevel(level_name);
    winner_team_ = INVALID_TEAM_ID;
    if (stages_.empty())
        s_log << Log::warning << "No defender fixed beacons!\n";
    // Matching needs the stages' fixed beacons, so it has to happen before conquerStage() takes
    // the first one away.
    assignSpawnPositions();
    // The first base is the attackers' home, with its dispenser.
    if (!stages_.empty())
        conquerStage(0, false);
}

// Sorts a level body by its "logic.role". The result is true only for a spawn position; a fixed
// beacon is set up here and still returns false, as do bodies without a role or with an unknown
// team.
bool GameLogicServerBeaconstrike::handleLevelObject(RigidBody* body, const LocalParameters& parameters)
{
    const std::string role = optionalString(parameters, "logic.role");
    if (role.empty())
        return false;
    const std::string team = optionalString(parameters, "logic.team");
    if (!team.empty() && team != "attacker" && team != "defender")
    {
        s_log << Log::error << "Invalid team: " << team << " for body " << *body << "\n";
        return false;
    }
    if (GameLogicServerCommon::handleLevelObject(body, parameters))
    {
        // The base class has just appended the position to spawn_pos_, which keeps ownership; the
        // pending list only borrows it until assignSpawnPositions(). A position without a team
        // counts as the defenders'.
        pending_spawn_pos_[team == "attacker" ? TEAM_ATTACKER : TEAM_DEFENDER].push_back(
            spawn_pos_.back().get());
        return true;
    }
    if (role != "fixed_beacon")
        return false;

    auto* beacon = dynamic_cast<Beacon*>(body);
    if (!beacon)
    {
        s_log << Log::error << *body << " has role \"fixed beacon\" but is no Beacon.\n";
        return false;
    }
    // These defaults are the fallback: a number that is missing, zero or unreadable leaves index
    // 0, the first stage. A number above MAX_STAGES clears is_stage instead, and the beacon is
    // still made fixed but marks no stage. The highest number, 256, gives index 255, the largest
    // that fits the 8-bit stage index of the command.
    unsigned index = 0;
    bool is_stage = true;
    try
    {
        const unsigned number = *parameters.get<unsigned>("logic.stage");
        if (number == 0)
            s_log << Log::error << "stage numbering starts with 1 in the level editor!\n";
        else if (number > MAX_STAGES)
        {
            s_log << Log::error << "Stage " << number << " of " << *beacon << " is beyond the last stage "
                  << MAX_STAGES << ": the beacon marks no stage.\n";
            is_stage = false;
        }
        else
            index = number - 1;
    }
    catch (ParamNotFoundException&)
    {
        // Without its number a base is taken as the first one, as stage 0 is.
        s_log << Log::error << *beacon << " has no stage number \"logic.stage\": taken as stage 1.\n";
    }
    catch (Exception& e)
    {
        s_log << Log::error << *beacon << " has an invalid stage number: " << e.getMessage()
              << ": taken as stage 1.\n";
    }
    if (team == "defender")
    {
        beacon->setTeamId(TEAM_DEFENDER);
        if (is_stage)
        {
            // Bodies may come in any stage order, so the list grows as needed: stage 3 arriving
            // first creates entries 0 to 2, and the first two have no beacon yet.
            while (stages_.size() <= index)
                stages_.push_back(std::make_unique<SpawnStageServer>());
            stages_[index]->setBeacon(beacon);
        }
    }
    else
    {
        beacon->setTeamId(TEAM_ATTACKER);
        s_log << Log::warning << "attacker fixed beacon found. Is this intentional?\n";
    }
    beacon->makeFixed();
    return false;
}

// Hands each pending spawn position to a stage by distance to the stage's beacon. With three bases
// 40, 25 and 60 away, k = 0 sets best to 40, k = 1 lowers it to 25, k = 2 changes nothing, and the
// position goes to index 1. On a tie the lower index stays. Without stages the index test fails
// and the position is assigned nowhere, but the pending list is emptied all the same.
void GameLogicServerBeaconstrike::assignSpawnPositions()
{
    for (std::uint8_t team = 0; team < NUM_TEAMS; ++team)
    {
        for (SpawnPos* position : pending_spawn_pos_[team])
        {
            std::size_t index = 0;
            float best = 0.0f;
            const Vector origin = position->getTransform().getTranslation();
            for (std::size_t k = 0; k < stages_.size(); ++k)
            {
                if (!stages_[k]->hasBeacon())
                    continue;
                const float distance = (stages_[k]->getBeacon()->getPosition() - origin).length();
                if (k == 0 || distance < best)
                {
                    index = k;
                    best = distance;
                }
            }
            if (index < stages_.size())
                stages_[index]->addSpawnPosition(position, team);
        }
        pending_spawn_pos_[team].clear();
    }
}

// --- players -------------------------------------------------------------------------

void GameLogicServerBeaconstrike::addPlayer(ServerPlayer* player, bool send_state)
{
    // After the base class has added the player, the newcomer alone is sent what the others
    // learned from earlier commands: carried beacons, connections, fallen bases and, after the
    // match, the winner.
    GameLogicServerCommon::addPlayer(player, send_state);
    if (!send_state)
        return;
    const udpeer::SystemAddress& newcomer = player->getAddress();
    for (ServerPlayer& other : puppet_master_->getPlayers())
    {
        if (&other == player)
            continue;
        auto* tank = dynamic_cast<Tank*>(other.getControllable());
        if (tank && tank->getCarriedObject())
            sendBeaconPickup(tank->getId(), tank->getCarriedObject()->getId(), newcomer, NCS_SINGLE);
    }
    sendConnections(newcomer, NCS_SINGLE);
    // No separate record of conquests exists; a stage without a beacon counts as conquered. The
    // cast is lossless because MAX_STAGES keeps the index at 255 or below.
    for (std::size_t index = 0; index < stages_.size(); ++index)
        if (!stages_[index]->hasBeacon())
            sendBaseConquered(std::uint8_t(index), newcomer, NCS_SINGLE);
    if (state_ == TGS_MATCH_OVER)
        sendGameWon(winner_team_, newcomer, NCS_SINGLE);
    // Comes last, so that the newcomer is asked to get ready only after the state above has been
    // sent.
    puppet_master_->requestPlayerReady(newcomer);
}

void GameLogicServerBeaconstrike::removePlayer(const udpeer::SystemAddress& address)
{
    ServerPlayer* player = puppet_master_->getPlayer(address);
    OMBREL_ASSERT(player && "puppet_master_->getPlayer(pid)");
    auto* tank = player ? dynamic_cast<Tank*>(player->getControllable()) : nullptr;
    // The beacon has to be put down while the player and its tank can still be looked up, so
    // before the base class removes the player.
    if (tank && tank->getCarriedObject())
        dropBeacon(tank);
    GameLogicServerCommon::removePlayer(address);
}

// A stage belongs to the defenders while its beacon stands and to the attackers afterwards. With
// only index 0 conquered, an attacker may ask for 0 but not for 1, and a defender the reverse.
// Every refusal is an exception, so a caller has to be ready to catch one.
Matrix GameLogicServerBeaconstrike::getRespawnPos(const udpeer::SystemAddress& player, unsigned stage)
{
    if (stages_.empty())
        throw Exception("No conquerable base");
    const std::uint8_t team = score_.getTeamId(player);
    if (team >= NUM_TEAMS)
        throw Exception() << player.toString()
                          << " is assigned to no team in GameLogicServerBeaconstrike::getRespawnPos.\n";
    if (stage < stages_.size())
    {
        const std::uint8_t owner = stages_[stage]->hasBeacon() ? TEAM_DEFENDER : TEAM_ATTACKER;
        if (owner == team)
            return getRandomSpawnPos(stages_[stage]->getSpawnPositions(team));
    }
    throw Exception("Ignoring respawn for " + player.toString() + " at invalid stage.");
}

std::unique_ptr<Tank> GameLogicServerBeaconstrike::createTank(const udpeer::SystemAddress& owner)
{
    const std::uint8_t team = score_.getTeamId(owner);
    OMBREL_ASSERT(team < NUM_TEAMS);
    // Players without a team get no tank: the id would otherwise index past the end of teams_.
    if (team >= NUM_TEAMS)
        return nullptr;
    return createTankOfModel(teams_[team].getTankName());
}

// Bots do not play this mode (GameLogicServerCommon::playsWithBots says so
// to the host screen).
ServerPlayer::AiPlayerPtr GameLogicServerBeaconstrike::createBot() { return nullptr; }

// --- the match -----------------------------------------------------------------------

void GameLogicServerBeaconstrike::onTeamChanged(const udpeer::SystemAddress& player)
{
    GameLogicServerCommon::onTeamChanged(player);
    // The first player to join a team starts the match. The state test also keeps the filling task
    // single: a second one would double the attackers' income.
    if (state_ != TGS_BEFORE_MATCH_START || !score_.getPlayerTeam(player))
        return;
    Scheduler::instance().addTask([this](float period) { fillBeaconQueue(period); }, 1.0f,
                                  "GameLogicServerBeaconstrike::fillBeaconQueue", fp_group_);
    restartMatch();
}

void GameLogicServerBeaconstrike::fillBeaconQueue(float period)
{
    // The setting is a rate per second, so it is scaled by the time covered: a rate of 0.1 and a
    // period of 1.0 add 0.1 to the queue.
    teams_[TEAM_ATTACKER].addBeacons(*GlobalParameters::instance().get<float>(
                                         "server.logic_beaconstrike.beacon_queue_increment_per_second") *
                                     period);
}

void GameLogicServerBeaconstrike::onTimeLimitReached()
{
    // The winner is stored before the match ends because addPlayer() sends winner_team_ to anyone
    // who joins a finished match.
    declareWinner(TEAM_DEFENDER);
    endMatch();
}

// Settles a carried beacon first, then the attackers' income, then the score. The killer must
// differ from the victim. The owner is copied at the start and carried is noted before the drop,
// because the tank no longer holds the beacon when scoring needs to know.
void GameLogicServerBeaconstrike::onTankKilled(Tank* tank, const udpeer::SystemAddress& killer)
{
    const udpeer::SystemAddress victim = tank->getOwner();
    OMBREL_ASSERT(killer != victim && "killer_id != tank->getOwner()");
    bool carried = false;
    if (RigidBody* object = tank->getCarriedObject())
    {
        auto* beacon = dynamic_cast<Beacon*>(object);
        OMBREL_ASSERT(beacon && "dynamic_cast<Beacon*>(tank->getCarriedObject())");
        carried = true;
        if (beacon)
            beacon->setState(false);
        tank->dropCarriedObject();
        // Clients hear of the drop before destroyBeacon() deals with the beacon, so the tank is no
        // longer its carrier by then.
        sendBeaconDrop(tank->getId());
        if (beacon)
            destroyBeacon(beacon, killer);
    }

    const std::uint8_t victim_team = score_.getTeamId(victim);
    // Each dead defender tank feeds the attackers' queue, whoever fired the shot.
    if (victim_team == TEAM_DEFENDER)
        teams_[TEAM_ATTACKER].addBeacons(*GlobalParameters::instance().get<float>(
            "server.logic_beaconstrike.beacon_queue_increment_per_kill"));

    // Killing the carrier of a beacon earns 2 upgrade points more.
    scoreKill(tank, killer, true, [carried](KillCount count, PlayerScore* killer_score) {
        // Only an enemy kill earns the bonus, not one within the team: a killer at 5 upgrade
        // points when this runs goes to 7.
        if (carried && count == KillCount::ENEMY)
            killer_score->setUpgradePoints(std::uint16_t(killer_score->getUpgradePoints() + 2));
    });
}

// --- commands ------------------------------------------------------------------------

void GameLogicServerBeaconstrike::sendBeaconPickup(std::uint16_t tank, std::uint16_t beacon,
                                                   const udpeer::SystemAddress& target, unsigned mode)
{
    game_command::BeaconPickup pickup;
    pickup.tank = tank;
    pickup.beacon = beacon;
    udpeer::BitStream payload;
    pickup.write(payload);
    sendGameCommand(game_command::GSC_BEACON_PICKUP, payload, target, mode);
}

void GameLogicServerBeaconstrike::sendBeaconDrop(std::uint16_t tank)
{
    udpeer::BitStream payload;
    game_command::ObjectId{tank}.write(payload);
    // With UNASSIGNED as the exception nobody is left out, so every ready player gets it. Players
    // not yet ready learn who carries a beacon from addPlayer().
    sendGameCommand(game_command::GSC_BEACON_DROP, payload, udpeer::UNASSIGNED, NCS_READY_EXCEPT);
}

void GameLogicServerBeaconstrike::sendBeaconExplosion(std::uint16_t beacon)
{
    udpeer::BitStream payload;
    game_command::ObjectId{beacon}.write(payload);
    sendGameCommand(game_command::GSC_BEACON_EXPLOSION, payload, udpeer::UNASSIGNED, NCS_READY_EXCEPT);
}

void GameLogicServerBeaconstrike::sendConnections(const udpeer::SystemAddress& target, unsigned mode)
{
    game_command::BeaconConnections connections;
    // Sends the complete list each time, not the changes; without a boundary the list is empty and
    // the command is still sent.
    if (boundary_)
        connections.connections = boundary_->getConnections();
    udpeer::BitStream payload;
    connections.write(payload);
    sendGameCommand(game_command::GSC_BEACON_CONNECTIONS, payload, target, mode);
}

void GameLogicServerBeaconstrike::sendBaseConquered(std::uint8_t stage_index,
                                                    const udpeer::SystemAddress& target, unsigned mode)
{
    game_command::BaseConquered conquered;
    // Zero-based on the wire: the level's stage 3 travels as 2.
    conquered.stage_index = stage_index;
    udpeer::BitStream payload;
    conquered.write(payload);
    sendGameCommand(game_command::GSC_BASE_CONQUERED, payload, target, mode);
}

void GameLogicServerBeaconstrike::sendGameWon(std::uint8_t team, const udpeer::SystemAddress& target,
                                              unsigned mode)
{
    game_command::WinnerTeam won;
    won.team = team;
    udpeer::BitStream payload;
    won.write(payload);
    sendGameCommand(game_command::GSC_GAME_WON, payload, target, mode);
    // The team is looked up only for the log line; the command has already gone out by then.
    const Team* winner = score_.getTeam(team);
    OMBREL_ASSERT(winner && "score_.getTeam(winner_team)");
    if (winner)
        logMatchResult(mode, winner->getName() + " team");
}

void GameLogicServerBeaconstrike::declareWinner(std::uint8_t team)
{
    winner_team_ = team;
    // Unlike the drop and explosion commands this also goes to connections that are not ready yet,
    // since the state they were sent on joining held no winner.
    sendGameWon(team, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}
