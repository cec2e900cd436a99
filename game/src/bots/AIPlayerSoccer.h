#pragma once

// The soccer bot: the tank of a team nearest to the ball drives to the ball's
// far side from the goal it attacks (through the waypoint grid, straight
// when in sight) and shoots it on towards that goal with the cannon when the
// line through it leads there; close to the ball it holds the secondary
// weapon (the tractor beam) on it, carries it toward the other side's goal
// and shoots when that goal is close ahead; a ball where no tank drives it
// pulls out with the beam. Its team mates wait at places beside the play.
// Now and then it attacks an enemy tank in front of it. Joins, respawns and
// gets unstuck like the deathmatch bot. Created by the soccer mode, which it
// reaches through SoccerBotWorld; owned by its player record.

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
    // Following a path: of the first PASSED_WINDOW waypoints, those before
    // the one nearest to the tank count as passed; the tank heads for the
    // farthest waypoint within LOOK_AHEAD (m) in its sight.
    static constexpr std::size_t PASSED_WINDOW = 6;
    static constexpr float LOOK_AHEAD = 10.0f;
    // A shell that hits the ball drives it on along the shell's flight: the
    // bot playing the ball shoots it from up to SHOT_RANGE (m) when the line
    // through it passes within SHOT_MISS (m) of the goal's centre (the mouth
    // is 10 m wide, the ball 2 m), or, with the goal more than PASS_DISTANCE
    // (m) beyond the ball, within PASS_SLOPE (about 8 degrees) of it. The
    // turret counts as on the ball within AIM_TOLERANCE (rad); the barrel
    // stands BARREL_HEIGHT (m) above the tank's centre.
    static constexpr float SHOT_RANGE = 25.0f;
    static constexpr float SHOT_MISS = 3.5f;
    static constexpr float PASS_DISTANCE = 35.0f;
    static constexpr float PASS_SLOPE = 0.14f;
    static constexpr float AIM_TOLERANCE = 0.03f;
    static constexpr float BARREL_HEIGHT = 0.8f;
    // The shot is aimed this far (m) above the ball's middle.
    static constexpr float SHOT_ABOVE_CENTRE = 0.3f;
    static constexpr unsigned CANNON_SLOT = 0;
    // A ball more than REACH_GAP (m) from the nearest passable cell lies
    // where no tank drives, and one whose spot behind it has no ROOM (m) to
    // turn in cannot be played towards the goal: the bot playing it pulls it out with the beam
    // from PULL_DISTANCE (m) towards the middle, within PULL_RANGE (m).
    static constexpr float REACH_GAP = 3.0f;
    static constexpr float ROOM = 4.0f;
    static constexpr float PULL_DISTANCE = 12.0f;
    static constexpr float PULL_RANGE = 35.0f;
    // A ball behind a goal's position (its sensor, within the goal) and
    // within GOAL_SHADOW (m) of its axis lies in the shadow of the goal's
    // frame: it is pulled out from PULL_SIDEWAYS (m) to its side.
    static constexpr float GOAL_SHADOW = 7.0f;
    static constexpr float PULL_SIDEWAYS = 18.0f;
    // A chasing bot drives straight to a spot this close (m) in its sight.
    static constexpr float DIRECT_RANGE = 30.0f;
    // The places (m) of the bots that do not play the ball: beside it,
    // SUPPORT_SIDE to either side and SUPPORT_BACK towards the own goal, and
    // SUPPORT_DEEP straight behind it; within WAIT_RADIUS of it a bot waits.
    static constexpr float SUPPORT_SIDE = 16.0f;
    static constexpr float SUPPORT_BACK = 6.0f;
    static constexpr float SUPPORT_DEEP = 24.0f;
    static constexpr float WAIT_RADIUS = 3.0f;
    // Coming to a place to stop at, the tank brakes when faster than
    // ARRIVAL_SPEED (m/s) and ARRIVAL_SLOPE per metre still to go; below
    // STOPPED_SPEED (m/s) it stands.
    static constexpr float ARRIVAL_SPEED = 1.0f;
    static constexpr float ARRIVAL_SLOPE = 0.5f;
    static constexpr float STOPPED_SPEED = 0.5f;
    // Chasing, the bot heads for the spot BEHIND_BALL (m) past the ball from
    // the goal it attacks; when its way there passes within ROUND_BALL (m)
    // of the ball it first heads for the point BEHIND_BALL beside the ball
    // on its own side. From behind the ball, within APPROACH_CONE (the
    // tangent of about 17 degrees) of the line from the goal through it, it
    // drives straight at the ball.
    static constexpr float BEHIND_BALL = 6.0f;
    static constexpr float ROUND_BALL = 4.0f;
    static constexpr float APPROACH_CONE = 0.3f;
    // Half the cone (degrees) within which a bot near the ball drives
    // forwards to it; outside it the bot reverses so that its nose swings
    // round to the ball.
    static constexpr float LINE_UP_CONE = 45.0f;
    // A ball that moved this far (squared metres) since the path was planned
    // gets a new path.
    static constexpr float BALL_MOVED_SQR = 10.0f;
    // The tractor beam's weapon slot, and the heat (of 1, where it
    // overheats) at which the bot lets go of it and holds it again.
    static constexpr unsigned BEAM_SLOT = 1;
    static constexpr float BEAM_HOT = 0.9f;
    static constexpr float BEAM_COOL = 0.4f;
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
    // Whether the tank stood at its place beside the play in the last tick,
    // on purpose.
    bool isWaiting() const { return waiting_; }
    // For the tests.
    void setState(int state) { state_ = state; }
    const Controllable* getTarget() const { return target_; }

private:
    // The goal the bot's team scores in, and the one it defends.
    Vector otherGoal() const;
    Vector ownGoal() const;
    // Level, towards the pitch from the goal the bot scores in.
    Vector mouthDirection() const;
    Vector goalFront() const;
    bool isInShootingLane(const Tank& tank) const;
    // How many tanks of the bot's team are nearer to the ball (0 without a
    // ball): the nearest one plays it, the others take places around it.
    unsigned rankAtBall(const Tank& tank) const;
    // Where the bot of rank_ drives while the ball is not near.
    Vector chaseSpot(const Tank& tank, const Vector& ball) const;
    Vector behindBall(const Tank& tank, const Vector& ball) const;
    void checkBall(const Tank& tank);
    void steer(const Tank& tank, PlayerInput& input);
    void dribble(const Tank& tank, PlayerInput& input);
    // Follows the path, looking ahead along it.
    void followAhead(const Tank& tank, PlayerInput& input);
    // Near the ball but not carrying it: turns the hull towards it.
    void lineUp(const Tank& tank, const Vector& ball_in_frame, PlayerInput& input);
    // Whether the line from the tank through the ball passes within
    // SHOT_MISS of the goal it attacks, or, with that goal more than
    // PASS_DISTANCE beyond the ball, within PASS_SLOPE per metre.
    bool isShotLinedUp(const Tank& tank, const Vector& ball) const;
    // The bot playing the ball, behind it with the shot lined up and the ball
    // in sight within SHOT_RANGE: turns the turret on it and fires.
    void shootFromBehind(const Tank& tank, PlayerInput& input);
    // The muzzle speed (m/s) of the tank's cannon.
    float cannonSpeed(const Tank& tank) const;
    // Turns the turret on the point, raised for the shell's drop when
    // ballistic; true when it is on the point.
    bool aimAt(const Tank& tank, const Vector& point, bool ballistic, PlayerInput& input) const;
    // The point BEHIND_BALL past the ball from the goal the bot attacks.
    Vector spotBehind(const Vector& ball) const;
    // Whether the point lies more than REACH_GAP from every passable cell.
    bool isOutOfReach(const Vector& point) const;
    // Whether a cell within ROOM of the point is blocked: a tank there has
    // no room to turn.
    bool isCramped(const Vector& point) const;
    // Where the bot pulls a ball out of reach from: the passable cell nearest
    // to the point PULL_DISTANCE from the ball towards the pitch's middle,
    // or PULL_SIDEWAYS to the side of a ball behind a goal.
    Vector pullSpot(const Vector& ball) const;
    // Brakes the tank to a standstill, leaving the steering as it is.
    static void brake(const Tank& tank, PlayerInput& input);
    // Whether the tractor beam may be held now: not while it cools down
    // from BEAM_HOT to BEAM_COOL.
    bool beamReady(const Tank& tank);
    void considerAttack(const Tank& tank);
    void attack(const Tank& tank, PlayerInput& input);

    SoccerBotWorld* world_;
    bool beam_cooling_ = false;
    // Its team's tanks nearer to the ball, as of this tick.
    unsigned rank_ = 0;
    // Standing at its place on purpose in this tick.
    bool waiting_ = false;
    // The ball position the current path was planned to.
    Vector ball_pos_;
};
