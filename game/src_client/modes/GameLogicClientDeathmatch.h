#pragma once

// The client half of deathmatch: one team that every playing player joins,
// start positions cycled in spawn selection when the server allows choosing
// one, a minimap of the own and revealed tanks, and a player as the winner.
// Registered as "GameLogicClientDeathmatch".

#include <vector>

#include "Matrix.h"
#include "modes/GameLogicClientCommon.h"
#include "rules/Team.h"

class GameLogicClientDeathmatch : public GameLogicClientCommon
{
public:
    GameLogicClientDeathmatch();
    ~GameLogicClientDeathmatch() override;

    void setPuppetMaster(PuppetMasterClient* puppet_master) override;
    bool handleInput(PlayerInput* input) override;
    void onRequestReady() override;
    bool executeModeCommand(std::uint8_t type, udpeer::BitStream& payload) override;
    void handleLevelObject(const std::string& type, const ovm::ObjectInfo& object) override;
    void onTeamAssigned(Player* player) override;
    void onLocalTankLost(Player* killer) override;
    void addMinimapIcon(RigidBody* body, bool revealed) override;
    Matrix getSpawnCameraTransform(int step) override;

    const std::vector<Matrix>& getSpawnPositions() const { return spawn_pos_; }

private:
    void onMatchResult(udpeer::BitStream& payload);

    Team team_;
    std::vector<Matrix> spawn_pos_;
};
