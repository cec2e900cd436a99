#pragma once

// The client half of team deathmatch: two teams, a minimap of the own team's
// and revealed tanks, and a team as the winner. Registered as
// "GameLogicClientTeamDeathmatch".

#include <array>

#include "modes/GameLogicClientCommon.h"
#include "rules/Team.h"

class GameLogicClientTeamDeathmatch : public GameLogicClientCommon
{
public:
    GameLogicClientTeamDeathmatch();
    ~GameLogicClientTeamDeathmatch() override;

    void setPuppetMaster(PuppetMasterClient* puppet_master) override;
    bool handleInput(PlayerInput* input) override;
    void onRequestReady() override;
    bool executeModeCommand(std::uint8_t type, udpeer::BitStream& payload) override;
    void onTeamAssigned(Player* player) override;
    void onLocalTankLost(Player* killer) override;
    void addMinimapIcon(RigidBody* body, bool revealed) override;

private:
    void onMatchResult(udpeer::BitStream& payload);

    std::array<Team, 2> teams_;
};
