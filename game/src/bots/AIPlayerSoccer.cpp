#include "bots/AIPlayerSoccer.h"

#include <algorithm>
#include <cmath>

#include "Assert.h"
#include "PlayerInput.h"
#include "PuppetMasterServer.h"
#include "bots/BotSteering.h"
#include "bots/SoccerBotWorld.h"
#include "profiler/Profiler.h"
#include "rules/GameLogicServerCommon.h"
#include "rules/Team.h"
#include "tanks/Tank.h"
#include "weapons/WeaponSystem.h"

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
    Vector from_ball = tank.getPosition() - ball;
    from_ball.y_ = 0.0f;
    const float along = dot(from_ball, away);
    Vector lateral = from_ball - away * along;
    const float off_line = lateral.length();
    // Behind the ball, near the line from the goal through it: straight at
    // the ball, which then goes on towards the goal.
    if (along > 0.0f && off_line < along * APPROACH_CONE)
        return ball;
    const Vector spot = ball + away * BEHIND_BALL;
    // Heading for the spot past the ball, the tank would knock it about, or
    // circle it: it goes round the ball on its own side first.
    const Vector to_spot = spot - tank.getPosition();
    const float length = Vector(to_spot.x_, 0.0f, to_spot.z_).length();
    if (length > 1e-3f)
    {
        const float t = std::clamp(dot(Vector(-from_ball.x_, 0.0f, -from_ball.z_), to_spot) / (length * length),
                                   0.0f, 1.0f);
        const Vector closest = from_ball + Vector(to_spot.x_, 0.0f, to_spot.z_) * t;
        if (closest.length() < ROUND_BALL)
        {
            if (off_line < 1e-3f)
                lateral = Vector(-away.z_, 0.0f, away.x_);
            else
                lateral = lateral * (1.0f / off_line);
            return ball + lateral * BEHIND_BALL;
        }
    }
    return spot;
}

unsigned AIPlayerSoccer::rankAtBall(const Tank& tank) const
{
    Vector ball;
    GameLogicServerCommon* l = logic();
    if (!l || !world_->getBallPosition(ball))
        return 0;
    const std::uint8_t team = l->getScore().getTeamId(address_);
    const float own = (tank.getPosition() - ball).length2();
    unsigned rank = 0;
    bool before = true;
    for (ServerPlayer& player : puppet_master_->getPlayers())
    {
        const Controllable* other = player.getControllable();
        if (other == &tank)
        {
            before = false;
            continue;
        }
        if (!other || l->getScore().getTeamId(player.getAddress()) != team)
            continue;
        // Ties go to the player listed first.
        const float d = (other->getPosition() - ball).length2();
        if (d < own || (d == own && before))
            ++rank;
    }
    return rank;
}

Vector AIPlayerSoccer::chaseSpot(const Tank& tank, const Vector& ball) const
{
    if (rank_ == 0)
        return behindBall(tank, ball);
    // The others spread beside the play and behind it, where they neither
    // block their own carrier nor crowd the ball, and where a ball that
    // gets away comes to one of them.
    Vector forward = otherGoal() - ownGoal();
    forward.y_ = 0.0f;
    if (forward.length2() < 1e-6f)
        return ball;
    forward.normalize();
    const Vector side(-forward.z_, 0.0f, forward.x_);
    Vector spot = ball - forward * SUPPORT_BACK;
    if (rank_ % 3 == 1)
        spot = spot + side * SUPPORT_SIDE;
    else if (rank_ % 3 == 2)
        spot = spot - side * SUPPORT_SIDE;
    else
        spot = ball - forward * SUPPORT_DEEP;
    // Onto the pitch: the nearest passable cell.
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    return waypoints.getCellPosition(waypoints.findNearestWaypoint(spot));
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
    waiting_ = false;
    switch (state_)
    {
    case SB_IDLE:
    case SB_CHASE_BALL:
    case SB_NO_BALL:
        checkBall(*tank);
        rank_ = rankAtBall(*tank);
        steer(*tank, input);
        considerAttack(*tank);
        // Waiting at its place the tank stands on purpose.
        if (!waiting_)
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
    const float speed = tank.getLinearVel().length();
    if (state_ == SB_PUSH_TO_GOAL && isInShootingLane(tank))
    {
        // The grid keeps its cells off the goal's frame, so no path leads
        // into the mouth: from in front of it the bot drives straight in.
        path_.clear();
        BotSteering::driveTo(toFrame(tank, otherGoal()), speed, input);
        return;
    }
    Vector ball;
    const bool has_ball = world_->getBallPosition(ball);
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    if (state_ == SB_CHASE_BALL && has_ball)
    {
        const Vector spot = chaseSpot(tank, ball);
        const Vector offset = spot - tank.getPosition();
        if (rank_ > 0 && Vector(offset.x_, 0.0f, offset.z_).length() < WAIT_RADIUS)
        {
            // At its place beside the play: it waits there for the ball.
            waiting_ = true;
            path_.clear();
            return;
        }
        // A spot in plain sight is driven to straight: the grid's path to it
        // would turn at every cell.
        if (offset.length() < DIRECT_RANGE && waypoints.isLineClear(tank.getPosition(), spot))
        {
            path_.clear();
            BotSteering::driveTo(toFrame(tank, spot), speed, input);
            return;
        }
    }
    if (path_.empty())
    {
        switch (state_)
        {
        case SB_CHASE_BALL:
            OMBREL_ASSERT(has_ball);
            if (!has_ball)
                return;
            ball_pos_ = ball;
            planPath(tank, waypoints.findNearestWaypoint(chaseSpot(tank, ball_pos_)));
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
    followAhead(tank, input);
}

void AIPlayerSoccer::followAhead(const Tank& tank, PlayerInput& input)
{
    // The path starts at the cell the tank stood on when it was planned, and
    // the tank cuts its corners: the cells up to the one nearest to the tank
    // are behind it, and turning back for one of them would lose the ball or
    // set the tank circling it.
    const Vector position = tank.getPosition();
    std::size_t nearest = 0;
    float nearest_sqr = (*path_.front() - position).length2();
    const std::size_t window = std::min<std::size_t>(path_.size(), PASSED_WINDOW);
    for (std::size_t i = 1; i < window; ++i)
    {
        const float d = (*path_[i] - position).length2();
        if (d < nearest_sqr)
        {
            nearest = i;
            nearest_sqr = d;
        }
    }
    path_.erase(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(nearest));
    if (path_.size() == 1 && BotSteering::isReached(toFrame(tank, *path_.front())))
    {
        path_.clear();
        return;
    }
    // Heading for the cell two metres ahead, the tank would swerve at every
    // cell: it heads for the farthest cell of the path within LOOK_AHEAD that
    // it sees across passable cells.
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    const Vector* aim = path_.size() > 1 ? path_[1] : path_.front();
    for (std::size_t i = 2; i < path_.size(); ++i)
    {
        if ((*path_[i] - position).length() > LOOK_AHEAD || !waypoints.isLineClear(position, *path_[i]))
            break;
        aim = path_[i];
    }
    BotSteering::driveTo(toFrame(tank, *aim), tank.getLinearVel().length(), input);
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
    input.fire_secondary_ = beamReady(tank) ? PlayerInput::KS_HELD : PlayerInput::KS_UP;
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

bool AIPlayerSoccer::beamReady(const Tank& tank)
{
    // Held until it overheats, the beam would be locked for seconds and then
    // overheat again at once; let go before that it cools and pulls again.
    const WeaponSystem* beam = tank.getWeaponSystems()[BEAM_SLOT];
    if (!beam || beam->isOverheated())
        return false;
    if (beam->getHeat() >= BEAM_HOT)
        beam_cooling_ = true;
    else if (beam->getHeat() <= BEAM_COOL)
        beam_cooling_ = false;
    return !beam_cooling_;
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
