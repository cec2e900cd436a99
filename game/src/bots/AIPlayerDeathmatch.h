#pragma once

// The deathmatch bot: roams the level on random paths through the waypoint
// grid, attacks the first tank that comes within its attack range (leading
// the target and lifting the barrel for the shell's drop), gets itself
// unstuck, and stands still to heal when badly damaged. In team deathmatch it
// joins the team with fewer players and attacks only the other team. Created
// by the deathmatch modes; owned by its player record.

#include "bots/AIPlayer.h"

class AIPlayerDeathmatch : public AIPlayer
{
public:
    enum DEATHMATCH_BOT_STATE
    {
        DMB_SEARCH = 0,
        DMB_ROAM = 1,
        DMB_ATTACK = 2,
        DMB_HEAL = 3
    };

    // Hit points below which a bot that is not attacking stops to heal.
    static constexpr unsigned HEAL_BELOW = 20;
    // Radians of yaw and pitch error within which the bot fires; below the
    // 0.03 rad beyond which the turret's input is amplified.
    static constexpr float FIRE_TOLERANCE = 0.02f;
    // Seconds of relative motion the aim leads the target by.
    static constexpr float LEAD_TIME = 0.4f;

    // Throws ParamNotFoundException when a setting it reads is missing.
    explicit AIPlayerDeathmatch(PuppetMasterServer* puppet_master);

    void setUp(unsigned index) override;
    void handleLogic(float dt) override;

    int getState() const { return state_; }
    const Controllable* getTarget() const { return target_; }

private:
    void aim(const Tank& tank, PlayerInput& input);
    void steer(const Tank& tank, PlayerInput& input);
    void unstick(Tank& tank, float dt, PlayerInput& input);
    void checkHealth(const Tank& tank, PlayerInput& input);
};
