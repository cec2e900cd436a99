#pragma once

// The client half of soccer: two teams push a ball into the other team's
// goal. A tank holds the ball in its claw without being pushed back by it,
// goals are announced with scorer and assistant, the match ends with a
// statistics page, and a destroyed tank asks to respawn at once. Registered
// as "GameLogicClientSoccer".

#include <array>
#include <memory>

#include "modes/GameLogicClientCommon.h"
#include "screens/MatchSummary.h"
#include "rules/Team.h"

class GameLogicClientSoccer : public GameLogicClientCommon
{
public:
    GameLogicClientSoccer();
    ~GameLogicClientSoccer() override;

    void setPuppetMaster(PuppetMasterClient* puppet_master) override;
    // The player starts with the equipment soccer gives everybody.
    void addPlayer(Player* player) override;
    bool handleInput(PlayerInput* input) override;
    void onGameObjectAdded(GameObject* object) override;
    bool executeModeCommand(std::uint8_t type, udpeer::BitStream& payload) override;
    void createHud() override;
    void createGui() override;
    void onRequestReady() override;
    void onTeamAssigned(Player* player) override;
    void onLocalTankLost(Player* killer) override;
    void onLocalControllableAssigned() override;
    void addMinimapIcon(RigidBody* body, bool revealed) override;
    void addCompassIcons() override {}
    void showMatchStatistics(udpeer::BitStream& payload) override;

    // Who reacts when the claw of a tank touches something: only the ball,
    // and not when it is pushed into the claw's side from outside.
    physics::ContactGenerationWrapper onClawCollision(const physics::CollisionInfo& info);

    MatchSummary* getMatchSummary() const { return summary_.get(); }
    // The summary of the last level's match, still open when this level
    // began: it stays up until the player closes it or has a tank here.
    bool isLastLevelsSummary() const { return summary_of_last_level_; }

private:
    void onMatchResult(udpeer::BitStream& payload);
    void onGoal(udpeer::BitStream& payload);
    // Without skills from a ranking server: every player of the match with
    // the goals the server counted for it, by team.
    void addRowsFromScore();

    std::array<Team, 2> teams_;
    std::unique_ptr<MatchSummary> summary_;
    bool summary_of_last_level_ = false;
};
