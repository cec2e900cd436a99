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
    static constexpr float CARRY_DISTANCE = 2.5f;
    static constexpr float SHOOTING_DISTANCE = 10.0f;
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
    // The goal the bot's team scores in.
    Vector otherGoal() const;
    void checkBall(const Tank& tank);
    void steer(const Tank& tank, PlayerInput& input);
    void dribble(const Tank& tank, PlayerInput& input);
    void considerAttack(const Tank& tank);
    void attack(const Tank& tank, PlayerInput& input);

    SoccerBotWorld* world_;
    // The ball position the current path was planned to.
    Vector ball_pos_;
};
