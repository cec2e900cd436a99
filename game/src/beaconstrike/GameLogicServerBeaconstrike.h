#pragma once

// The beaconstrike mode: the attackers (team 0) carry beacons from their
// dispensers into the world; beacons put down inside their territory rise,
// hover and deploy, and deployed beacons extend the territory. When the
// attackers' territory reaches a defender base (a fixed beacon of team 1),
// the base falls: an attacker beacon and a dispenser replace it and the
// match time grows. Conquering the last base wins for the attackers; the
// time running out wins for the defenders. Bots do not play this mode.
// Registered by name as "GameLogicServerBeaconstrike"; owned by the server's
// replication manager like every mode.
//
// Split by concern: GameLogicServerBeaconstrike.cpp (level, players, match,
// commands) and GameLogicServerBeaconstrikeBeacons.cpp (beacons: pickup,
// drop, damage, the logic tick and conquest).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beaconstrike/ServerTeam.h"
#include "rules/GameLogicServerCommon.h"

class Beacon;
class BeaconBoundaryServer;
class SpawnStageServer;

class GameLogicServerBeaconstrike : public GameLogicServerCommon
{
public:
    GameLogicServerBeaconstrike();
    ~GameLogicServerBeaconstrike() override;

    void init(PuppetMasterServer* puppet_master) override;
    void addPlayer(ServerPlayer* player, bool send_state) override;
    void removePlayer(const udpeer::SystemAddress& address) override;
    void loadLevel(const std::string& level_name) override;
    void onGameObjectAdded(GameObject* object) override;
    // The "Pickup/Drop Beacon" key: one press picks up or puts down once.
    void onPlayerInput(ServerPlayer* player, const PlayerInput& input) override;
    void handleProjectileHit(const ProjectileHit& projectile, RigidBody* target, float factor,
                             const physics::CollisionInfo& contact, bool send_hit) override;
    void onInstantHit(WeaponSystem* weapon, RigidBody* target) override;

    void pickupBeacon(Tank* tank);
    void dropBeacon(Tank* tank);
    // killer UNASSIGNED when nobody destroyed it.
    void destroyBeacon(Beacon* beacon, const udpeer::SystemAddress& killer);
    // A stage without a fixed beacon (none in the level, or conquered
    // already) is refused with an error line.
    void conquerStage(unsigned index, bool last);
    void fillBeaconQueue(float period);

    ServerTeam& getTeam(std::uint8_t id) { return teams_[id < NUM_TEAMS ? id : 0]; }
    BeaconBoundaryServer* getBoundary() const { return boundary_.get(); }
    const std::vector<std::unique_ptr<SpawnStageServer>>& getStages() const { return stages_; }
    std::uint8_t getWinnerTeam() const { return winner_team_; }

    // The senders of the mode's game commands.
    void sendBeaconPickup(std::uint16_t tank, std::uint16_t beacon, const udpeer::SystemAddress& target,
                          unsigned mode);
    void sendBeaconDrop(std::uint16_t tank);
    void sendBeaconExplosion(std::uint16_t beacon);
    void sendConnections(const udpeer::SystemAddress& target, unsigned mode);
    void sendBaseConquered(std::uint8_t stage_index, const udpeer::SystemAddress& target, unsigned mode);
    void sendGameWon(std::uint8_t team, const udpeer::SystemAddress& target, unsigned mode);
    // The decision: the winner to every connection, and logged.
    void declareWinner(std::uint8_t team);

    // Stage numbers of the level run from 1 to this.
    static constexpr unsigned MAX_STAGES = 256;

protected:
    bool handleLevelObject(RigidBody* body, const LocalParameters& parameters) override;
    Matrix getRespawnPos(const udpeer::SystemAddress& player, unsigned stage) override;
    std::unique_ptr<Tank> createTank(const udpeer::SystemAddress& owner) override;
    void onTankKilled(Tank* tank, const udpeer::SystemAddress& killer) override;
    void onTimeLimitReached() override;
    void onTeamChanged(const udpeer::SystemAddress& player) override;
    void handleLogic(float dt) override;
    void onFloodInterval() override;
    ServerPlayer::AiPlayerPtr createBot() override;

private:
    static constexpr std::uint8_t NUM_TEAMS = 2;

    void assignSpawnPositions();
    void onBeaconAdded(Beacon* beacon);
    // The territory update, then the connections to every ready player.
    void updateTerritory();
    void createDispenser(SpawnStageServer& stage, const Matrix& transform);
    void damageBeacon(Beacon* beacon, int damage, const udpeer::SystemAddress& attacker);

    std::array<ServerTeam, NUM_TEAMS> teams_;
    std::unique_ptr<BeaconBoundaryServer> boundary_;
    std::vector<std::unique_ptr<SpawnStageServer>> stages_;
    std::uint8_t winner_team_ = INVALID_TEAM_ID;
    std::array<std::vector<SpawnPos*>, NUM_TEAMS> pending_spawn_pos_;
    // The observers on the beacons; they outlive the end of a match.
    RegisteredFpGroup beacon_handles_;
    // Every pickup and drop goes to every player: a player makes this many
    // in a flood interval, far more than a player can make use of.
    static constexpr unsigned BEACON_TOGGLES_PER_INTERVAL = 8;
    std::map<udpeer::SystemAddress, unsigned> beacon_toggles_;
};
