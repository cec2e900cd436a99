#pragma once

// The soccer bot: drives to the ball through the waypoint grid, holds the
// secondary weapon on the ball while it is close in front, carries it toward
// the other side's goal and shoots with the cannon when that goal is close
// ahead; now and then it attacks an enemy tank in front of it. Joins,
// respawns and gets unstuck like the deathmatch bot. Created by the soccer
// mode, which it reaches through SoccerBotWorld; owned by its player record.

#include "bots/AIPlayer.h"

class SoccerBotWorld;

class AIPlayerSoccer : public AIPlayer
{
public:
    enum SOCCER_BOT_STATE
    {
        SB_IDLE = 0,
        SB_CHASE_BALL = 1,
        SB_NO_BALL = 2,
        SB_PUSH_TO_GOAL = 3,
        SB_NEAR_BALL = 4,
        SB_ATTACK = 5
    };

    // Metres.
    static constexpr float NEAR_BALL = 4.0f;
    static constexpr float LOSE_BALL = 6.0f;
    // A ball resting against the soccer tank's claw lies 3.3 m ahead of the
    // tank's centre (claw face 2.3 m, ball radius 1 m); the half metre more
    // lets a ball the tractor beam is still pulling in count as carried.
    static constexpr float CARRY_DISTANCE = 3.8f;
    static constexpr float SHOOTING_DISTANCE = 10.0f;
    // A bot carrying the ball drives straight at the goal from within this
    // distance (m) of it and within this lateral offset per metre in front
    // of it (about 27 degrees off its axis); elsewhere it follows the grid to
    // a point GOAL_FRONT (m) in front of the goal, beyond the cells the grid
    // blocks around the goal's frame (5 m), from where it drives straight in.
    static constexpr float GOAL_APPROACH = 40.0f;
    static constexpr float APPROACH_SLOPE = 0.5f;
    static constexpr float GOAL_FRONT = 12.0f;
    // Carrying the ball along a path: a waypoint behind the tank within
    // PASSED_DISTANCE (m) counts as passed; the tank heads for the farthest
    // waypoint within LOOK_AHEAD (m).
    static constexpr float PASSED_DISTANCE = 4.0f;
    static constexpr float LOOK_AHEAD = 10.0f;
    static constexpr float BEHIND_BALL = 6.0f;
    // Half the cone (degrees) within which a bot near the ball drives
    // forwards to it; outside it the bot reverses so that its nose swings
    // round to the ball.
    static constexpr float LINE_UP_CONE = 45.0f;
    // A ball that moved this far (squared metres) since the path was planned
    // gets a new path.
    static constexpr float BALL_MOVED_SQR = 10.0f;
    // Tanks faster than this (m/s) only turn in the side sectors.
    static constexpr float TURNING_SPEED = 2.5f;

    // world: not owned, outlives the bot. Throws ParamNotFoundException when
    // a setting it reads is missing.
    AIPlayerSoccer(PuppetMasterServer* puppet_master, SoccerBotWorld* world);

    // Joins like the deathmatch bot and asks for the team with the fewest
    // players.
    void setUp(unsigned index) override;
    void handleLogic(float dt) override;

    int getState() const { return state_; }
    // For the tests.
    void setState(int state) { state_ = state; }
    const Controllable* getTarget() const { return target_; }

private:
    std::uint8_t smallestTeam() const;
    // The goal the bot's team scores in, and the one it defends.
    Vector otherGoal() const;
    Vector ownGoal() const;
    // Level, towards the pitch from the goal the bot scores in.
    Vector mouthDirection() const;
    Vector goalFront() const;
    bool isInShootingLane(const Tank& tank) const;
    Vector behindBall(const Tank& tank, const Vector& ball) const;
    void checkBall(const Tank& tank);
    void steer(const Tank& tank, PlayerInput& input);
    void dribble(const Tank& tank, PlayerInput& input);
    // Follows the path to the goal with the ball on the claw.
    void carryAlongPath(const Tank& tank, PlayerInput& input);
    // Near the ball but not carrying it: turns the hull towards it.
    void lineUp(const Tank& tank, const Vector& ball_in_frame, PlayerInput& input);
    void considerAttack(const Tank& tank);
    void attack(const Tank& tank, PlayerInput& input);

    SoccerBotWorld* world_;
    // The ball position the current path was planned to.
    Vector ball_pos_;
};
