#pragma once

// The deathmatch bot: roams the level on random paths through the waypoint
// grid, attacks the first tank that comes within its attack range (leading
// the target and lifting the barrel for the shell's drop), gets itself
// unstuck, and stands still to heal when badly damaged. In team deathmatch it
// joins the team with fewer players and attacks only the other team. Created
// by the deathmatch modes; owned by its player record.

#include <functional>

#include "bots/AIPlayer.h"

class RigidBody;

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
    // Metres from a tank's position to the farthest point of its hull, about:
    // a shell bursting at the target's hull reaches the bot's own as far as
    // its splash radius beyond this twice.
    static constexpr float HULL_REACH = 2.5f;
    // Metres per second forward above which the tank moves away from a mine
    // it lays behind it.
    static constexpr float MINE_LAYING_SPEED = 1.0f;
    // Metres within which a target behind the bot is worth a mine.
    static constexpr float MINE_TARGET_RANGE = 25.0f;
    // Metres ahead, and to either side of the hull's middle, within which a
    // loose body (a wreck, a crate) makes the bot drive no faster than a
    // crash costs nothing: from full speed the brakes need about this far.
    static constexpr float LOOSE_BODY_AHEAD = 20.0f;
    static constexpr float LOOSE_BODY_ASIDE = 3.0f;
    // Metres ahead, and to either side, within which the bot swerves past a
    // mine of its own.
    static constexpr float OWN_MINE_AHEAD = 12.0f;
    static constexpr float OWN_MINE_ASIDE = 2.5f;

    // Throws ParamNotFoundException when a setting it reads is missing.
    explicit AIPlayerDeathmatch(PuppetMasterServer* puppet_master);

    void setUp(unsigned index) override;
    void handleLogic(float dt) override;

    int getState() const { return state_; }
    const Controllable* getTarget() const { return target_; }

private:
    void aim(const Tank& tank, PlayerInput& input);
    // What would hurt the bot itself is left undone: a shot at a target
    // inside the own shell's splash, or into the ground that near; a mine
    // laid while not driving away from it, or for no chaser near enough to
    // meet it first; a crash into a loose body at a speed that costs hit
    // points; a drive over an own mine. After steering and unsticking,
    // which decide the driving.
    void holdSelfHarm(const Tank& tank, PlayerInput& input) const;
    // The nearest body that wanted accepts within ahead metres before the
    // hull and aside metres to either side of its middle; null for none.
    const RigidBody* bodyAhead(const Tank& tank, float ahead, float aside,
                               const std::function<bool(const RigidBody&)>& wanted) const;
    // Whether the barrel's line meets the ground within reach (m) of the
    // muzzle: a slope ahead, or a tank lying on its side or roof.
    static bool groundInLineOfFire(const Tank& tank, float reach);
    // Metres between the points of that line tested against the ground.
    static constexpr float LINE_OF_FIRE_STEP = 0.5f;
    void steer(const Tank& tank, PlayerInput& input);
    void unstick(Tank& tank, float dt, PlayerInput& input);
    void checkHealth(const Tank& tank, PlayerInput& input);
};
