#include "bots/AIPlayerSoccer.h"

#include <cmath>

#include "Assert.h"
#include "PlayerInput.h"
#include "bots/BotSteering.h"
#include "bots/SoccerBotWorld.h"
#include "profiler/Profiler.h"
#include "rules/GameLogicServerCommon.h"
#include "rules/Team.h"
#include "tanks/Tank.h"

namespace
{

float hullDegrees(const Vector& p) { return BotSteering::hullAngle(p) * 180.0f / BotSteering::PI; }

} // namespace

AIPlayerSoccer::AIPlayerSoccer(PuppetMasterServer* puppet_master, SoccerBotWorld* world)
    : AIPlayer(puppet_master), world_(world)
{}

std::uint8_t AIPlayerSoccer::smallestTeam() const
{
    GameLogicServerCommon* l = logic();
    return l ? l->getScore().getSmallestTeam() : 0;
}

Vector AIPlayerSoccer::otherGoal() const
{
    GameLogicServerCommon* l = logic();
    const std::uint8_t team = l ? l->getScore().getTeamId(address_) : 0;
    // Team 0 scores in the red goal, team 1 in the blue one.
    return world_->getGoalPosition(team == 0 ? SoccerBotWorld::GOAL_RED : SoccerBotWorld::GOAL_BLUE);
}

Vector AIPlayerSoccer::ownGoal() const
{
    GameLogicServerCommon* l = logic();
    const std::uint8_t team = l ? l->getScore().getTeamId(address_) : 0;
    return world_->getGoalPosition(team == 0 ? SoccerBotWorld::GOAL_BLUE : SoccerBotWorld::GOAL_RED);
}

Vector AIPlayerSoccer::mouthDirection() const
{
    // The goals face each other, so a mouth opens towards the other goal.
    Vector out = ownGoal() - otherGoal();
    out.y_ = 0.0f;
    if (out.length2() < 1e-6f)
        return Vector();
    out.normalize();
    return out;
}

Vector AIPlayerSoccer::goalFront() const { return otherGoal() + mouthDirection() * GOAL_FRONT; }

Vector AIPlayerSoccer::behindBall(const Tank& tank, const Vector& ball) const
{
    // Reaching the ball from the side away from the goal, the tank finds it
    // on its claw already facing the goal.
    Vector away = ball - otherGoal();
    away.y_ = 0.0f;
    if (away.length2() < 1e-6f)
        return ball;
    away.normalize();
    const Vector spot = ball + away * BEHIND_BALL;
    // Already behind the ball: straight to it.
    Vector to_ball = ball - tank.getPosition();
    to_ball.y_ = 0.0f;
    if (dot(to_ball, away) < -BEHIND_BALL * 0.5f)
        return ball;
    return spot;
}

bool AIPlayerSoccer::isInShootingLane(const Tank& tank) const
{
    const Vector goal = otherGoal();
    Vector offset = tank.getPosition() - goal;
    offset.y_ = 0.0f;
    if (offset.length() > GOAL_APPROACH)
        return false;
    const Vector out = mouthDirection();
    const float along = dot(offset, out);
    const float lateral = (offset - out * along).length();
    return along > 0.0f && lateral < along * APPROACH_SLOPE;
}

void AIPlayerSoccer::setUp(unsigned index) { join(index, smallestTeam()); }

void AIPlayerSoccer::handleLogic(float dt)
{
    profiler::ProfileScope scope("AIPlayerSoccer::handleLogic");
    Tank* tank = tankOfTick(SB_IDLE, smallestTeam());
    if (!tank)
        return;

    PlayerInput input;
    switch (state_)
    {
    case SB_IDLE:
    case SB_CHASE_BALL:
    case SB_NO_BALL:
        checkBall(*tank);
        steer(*tank, input);
        considerAttack(*tank);
        unstick(*tank, dt, input, true);
        break;
    case SB_PUSH_TO_GOAL:
        dribble(*tank, input);
        steer(*tank, input);
        unstick(*tank, dt, input, true);
        break;
    case SB_NEAR_BALL:
        dribble(*tank, input);
        unstick(*tank, dt, input, true);
        break;
    case SB_ATTACK:
        attack(*tank, input);
        unstick(*tank, dt, input, true);
        break;
    default:
        break;
    }
    tank->setPlayerInput(input);
}

void AIPlayerSoccer::checkBall(const Tank& tank)
{
    Vector ball;
    if (!world_->getBallPosition(ball))
    {
        state_ = SB_NO_BALL;
        return;
    }
    state_ = SB_CHASE_BALL;
    if (toFrame(tank, ball).length() < NEAR_BALL)
        state_ = SB_NEAR_BALL;
}

void AIPlayerSoccer::steer(const Tank& tank, PlayerInput& input)
{
    if (state_ == SB_PUSH_TO_GOAL && isInShootingLane(tank))
    {
        // The grid keeps its cells off the goal's frame, so no path leads
        // into the mouth: from in front of it the bot drives straight in.
        path_.clear();
        BotSteering::steer(BotSteering::steeringDegrees(toFrame(tank, otherGoal())),
                           tank.getLinearVel().length() <= TURNING_SPEED, input);
        return;
    }
    Vector ball;
    const bool has_ball = world_->getBallPosition(ball);
    if (path_.empty())
    {
        WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
        switch (state_)
        {
        case SB_CHASE_BALL:
            OMBREL_ASSERT(has_ball);
            if (!has_ball)
                return;
            ball_pos_ = ball;
            planPath(tank, waypoints.findNearestWaypoint(behindBall(tank, ball_pos_)));
            break;
        case SB_NO_BALL:
            planPath(tank,
                     waypoints.findNearestWaypoint(world_->getBotRespawnPos(address_, 0).getTranslation()));
            break;
        case SB_PUSH_TO_GOAL:
            planPath(tank, waypoints.findNearestWaypoint(goalFront()));
            break;
        default:
            // Near the ball the turret does the work; a path to an arbitrary
            // cell would only lead the tank away from it.
            break;
        }
        return;
    }
    if (state_ == SB_CHASE_BALL && has_ball && (ball_pos_ - ball).length2() > BALL_MOVED_SQR)
    {
        path_.clear();
        return;
    }
    if (state_ == SB_PUSH_TO_GOAL)
    {
        carryAlongPath(tank, input);
        return;
    }
    followPath(tank, tank.getLinearVel().length() <= TURNING_SPEED, input);
}

void AIPlayerSoccer::carryAlongPath(const Tank& tank, PlayerInput& input)
{
    // The path starts at the cell the tank stood on when it was planned;
    // turning back for a waypoint just passed would lose the ball.
    while (!path_.empty())
    {
        const Vector p = toFrame(tank, *path_.front());
        if (!BotSteering::isReached(p) && !(p.z_ > 0.0f && p.length() < PASSED_DISTANCE))
            break;
        path_.pop_front();
    }
    if (path_.empty())
        return;
    // Heading for the cell two metres ahead, the tank would swerve at every
    // cell and the ball roll off the claw: it heads for the farthest cell
    // of the path within LOOK_AHEAD instead.
    const Vector* aim = path_.front();
    for (const Vector* cell : path_)
    {
        if ((*cell - tank.getPosition()).length() > LOOK_AHEAD)
            break;
        aim = cell;
    }
    BotSteering::steer(BotSteering::steeringDegrees(toFrame(tank, *aim)),
                       tank.getLinearVel().length() <= TURNING_SPEED, input);
}

void AIPlayerSoccer::dribble(const Tank& tank, PlayerInput& input)
{
    Vector ball;
    if (!world_->getBallPosition(ball) || (ball - tank.getPosition()).length() > LOSE_BALL)
    {
        state_ = SB_IDLE;
        path_.clear();
        return;
    }
    const Vector b = toFrame(tank, ball);
    const float w = BotSteering::hullAngle(b);
    float yaw = 0.0f, pitch = 0.0f;
    tank.getTurretAngles(yaw, pitch);
    const float e = BotSteering::yawError(w, yaw);
    const float h = std::sqrt(b.x_ * b.x_ + b.z_ * b.z_);
    const float f = BotSteering::pitchInput(-std::atan2(b.y_, h) - pitch);

    input.axis2_ = f;
    input.fire_secondary_ = PlayerInput::KS_HELD;
    input.axis1_ = e;

    if ((w < 0.2f || w > 6.0831857f) && h < CARRY_DISTANCE)
    {
        // What is left of the path led to the ball, not to the goal.
        if (state_ != SB_PUSH_TO_GOAL)
            path_.clear();
        state_ = SB_PUSH_TO_GOAL;
        const Vector g = toFrame(tank, otherGoal());
        if (BotSteering::isAhead(hullDegrees(g), 10.0f) && g.length() < SHOOTING_DISTANCE)
        {
            input.fire_secondary_ = PlayerInput::KS_UP;
            input.fire_cannon_ = PlayerInput::KS_TAPPED;
        }
        return;
    }
    state_ = SB_NEAR_BALL;
    lineUp(tank, b, input);
    if (percentile() > 97)
        input.fire_cannon_ = PlayerInput::KS_TAPPED;
}

void AIPlayerSoccer::lineUp(const Tank& tank, const Vector& ball_in_frame, PlayerInput& input)
{
    // The tank steers like a car and cannot turn on the spot: a ball beside
    // it or behind it would stay there while only the turret follows it.
    const float degrees = BotSteering::steeringDegrees(ball_in_frame);
    const bool right = degrees < 180.0f;
    if (BotSteering::isAhead(degrees, LINE_UP_CONE))
    {
        input.accelerate_ = tank.getLinearVel().length() <= TURNING_SPEED;
        input.turn_right_ = right;
        input.turn_left_ = !right;
        return;
    }
    // Backing with the wheels turned away from the ball swings the nose
    // towards it.
    input.decelerate_ = true;
    input.turn_right_ = !right;
    input.turn_left_ = right;
}

void AIPlayerSoccer::considerAttack(const Tank& tank)
{
    if (!target_)
    {
        findTarget(tank, true);
        return;
    }
    const Vector p = toFrame(tank, target_->getPosition());
    const float distance = p.length();
    if (BotSteering::isAhead(hullDegrees(p), 20.0f) && distance > 5.0f && distance < 12.0f &&
        percentile() > 80)
        state_ = SB_ATTACK;
}

void AIPlayerSoccer::attack(const Tank& tank, PlayerInput& input)
{
    if (!target_)
    {
        state_ = SB_IDLE;
        findTarget(tank, true);
        return;
    }
    const Vector p = toFrame(tank, target_->getPosition());
    float yaw = 0.0f, pitch = 0.0f;
    tank.getTurretAngles(yaw, pitch);
    input.axis1_ = BotSteering::yawError(BotSteering::hullAngle(p), yaw);
    if (BotSteering::isAhead(hullDegrees(p), 20.0f) && p.length() < 12.0f)
    {
        input.fire_cannon_ = PlayerInput::KS_TAPPED;
        input.accelerate_ = true;
        input.second_skill_ = PlayerInput::KS_HELD;
    }
    else
    {
        state_ = SB_IDLE;
    }
}
