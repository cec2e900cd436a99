#pragma once

// The client half of beaconstrike: attackers (team 0) carry beacons forward
// and deploy them, defenders (team 1) hold the bases. The client mirrors the
// server's rules from the replicated beacons and the mode's commands 10 to
// 15: pickups and drops, explosions, the energy rays between connected
// beacons, conquered bases and the winner. It draws each team's territory
// border, shows beacons on the minimap, and lets a dead player choose the
// base to respawn at by cycling spawn cameras. Registered as
// "GameLogicClientBeaconstrike".

#include <array>
#include <cstdint>
#include <vector>

#include "Matrix.h"
#include "modes/ClientTeam.h"
#include "modes/GameLogicClientCommon.h"

class Beacon;

class GameLogicClientBeaconstrike : public GameLogicClientCommon
{
public:
    // One base of the level; stage k + 1 is element k.
    struct SpawnStage
    {
        std::uint8_t owner = 0;
        Matrix transform;
    };

    // Reads "client.logic.update_boundary_fps" for the border's update rate.
    GameLogicClientBeaconstrike();
    ~GameLogicClientBeaconstrike() override;

    void setPuppetMaster(PuppetMasterClient* puppet_master) override;
    bool handleInput(PlayerInput* input) override;
    void loadLevel(const std::string& level_name) override;
    void onGameObjectAdded(GameObject* object) override;
    void onRequestReady() override;
    bool executeModeCommand(std::uint8_t type, udpeer::BitStream& payload) override;
    void handleLevelObject(const std::string& type, const ovm::ObjectInfo& object) override;
    void onTeamAssigned(Player* player) override;
    void onKill(const udpeer::SystemAddress& killer, const udpeer::SystemAddress& killed, std::uint32_t kind,
                bool assist) override;
    void addMinimapIcon(RigidBody* body, bool revealed) override;
    void addCompassIcons() override;
    Matrix getSpawnCameraTransform(int step) override;

    ClientTeam& getTeam(std::uint8_t id) { return teams_[id]; }
    const std::vector<SpawnStage>& getStages() const { return stage_; }
    // The border update of both teams, as the periodic task runs it.
    void updateBoundary();

private:
    void onDeployedChanged(Beacon* beacon);
    void onBeaconRemoved(Beacon* beacon);
    void onBeaconHealth(Beacon* beacon, std::uint32_t event);
    std::uint8_t ownTeam() const;
    // A beacon's border, or null for a beacon without a beaconstrike team or
    // before the borders exist.
    BeaconBoundaryClient* boundaryOf(const Beacon* beacon) const;

    void pickupBeacon(udpeer::BitStream& payload);
    void dropBeacon(udpeer::BitStream& payload);
    void beaconExplosion(udpeer::BitStream& payload);
    void beaconConnections(udpeer::BitStream& payload);
    void baseConquered(udpeer::BitStream& payload);
    void gameWon(udpeer::BitStream& payload);

    std::array<ClientTeam, 2> teams_;
    std::vector<SpawnStage> stage_;
    std::vector<Matrix> spawn_cameras_;
    // From the level's ready request on: what the server sent before it
    // told a newcomer how the level stands, which is no news to announce.
    bool in_play_ = false;
    RegisteredFpGroup handles_;
};
