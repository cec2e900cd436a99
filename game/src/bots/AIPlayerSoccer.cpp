#include "bots/AIPlayerSoccer.h"

#include <algorithm>
#include <cmath>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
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
    const Vector spot = spotBehind(ball);
    // Heading for the spot past the ball, the tank would knock it about, or
    // circle it: it goes round the ball on its own side first.
    const Vector to_spot = spot - tank.getPosition();
    const float length = Vector(to_spot.x_, 0.0f, to_spot.z_).length();
    if (length > 1e-3f)
    {
        const float t = std::clamp(
            dot(Vector(-from_ball.x_, 0.0f, -from_ball.z_), to_spot) / (length * length), 0.0f, 1.0f);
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
        if (state_ == SB_CHASE_BALL && rank_ == 0)
            shootFromBehind(*tank, input);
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
    const bool out_of_reach = state_ == SB_CHASE_BALL && has_ball && rank_ == 0 &&
                              (isOutOfReach(ball) || isCramped(spotBehind(ball)));
    // Where the chase leads: the ball's far side, the bot's place beside the
    // play, or where it pulls the ball from.
    const Vector spot = !has_ball ? Vector() : out_of_reach ? pullSpot(ball) : chaseSpot(tank, ball);
    if (state_ == SB_CHASE_BALL && has_ball)
    {
        const Vector offset = spot - tank.getPosition();
        if (out_of_reach && Vector(offset.x_, 0.0f, offset.z_).length() < WAIT_RADIUS &&
            (ball - tank.getPosition()).length() < PULL_RANGE)
        {
            // Where no tank can drive, against a wall or the frame of a goal,
            // the beam pulls the ball out onto the pitch.
            waiting_ = true;
            path_.clear();
            brake(tank, input);
            aimAt(tank, ball, false, input);
            input.fire_secondary_ = beamReady(tank) ? PlayerInput::KS_HELD : PlayerInput::KS_UP;
            return;
        }
        if (rank_ > 0 && Vector(offset.x_, 0.0f, offset.z_).length() < WAIT_RADIUS)
        {
            // At its place beside the play: it waits there for the ball.
            waiting_ = true;
            path_.clear();
            brake(tank, input);
            return;
        }
        // A spot in plain sight is driven to straight: the grid's path to it
        // would turn at every cell.
        if (offset.length() < DIRECT_RANGE && waypoints.isLineClear(tank.getPosition(), spot))
        {
            path_.clear();
            BotSteering::driveTo(toFrame(tank, spot), speed, input);
            // A place to stop at is come to slowly enough to stop there.
            if ((rank_ > 0 || out_of_reach) && speed > ARRIVAL_SPEED + ARRIVAL_SLOPE * offset.length())
                brake(tank, input);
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
            planPath(tank, waypoints.findNearestWaypoint(spot));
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
        if ((BotSteering::isAhead(hullDegrees(g), 10.0f) && g.length() < SHOOTING_DISTANCE) ||
            (isShotLinedUp(tank, ball) && std::fabs(e) < AIM_TOLERANCE))
        {
            input.fire_secondary_ = PlayerInput::KS_UP;
            input.fire_cannon_ = PlayerInput::KS_TAPPED;
        }
        return;
    }
    state_ = SB_NEAR_BALL;
    lineUp(tank, b, input);
    // A shot at the ball drives it on along the line from the tank: fired
    // at random it sends the ball anywhere, over the walls among others.
    if (isShotLinedUp(tank, ball) && std::fabs(e) < AIM_TOLERANCE && percentile() > 97)
    {
        input.fire_secondary_ = PlayerInput::KS_UP;
        input.fire_cannon_ = PlayerInput::KS_TAPPED;
    }
}

bool AIPlayerSoccer::isShotLinedUp(const Tank& tank, const Vector& ball) const
{
    Vector line = ball - tank.getPosition();
    line.y_ = 0.0f;
    Vector to_goal = otherGoal() - ball;
    to_goal.y_ = 0.0f;
    if (line.normalizeChecked() == 0.0f)
        return false;
    const float ahead = dot(to_goal, line);
    if (ahead <= 0.0f)
        return false;
    const float miss = (to_goal - line * ahead).length();
    // Into the mouth from near; from far off, a shot that carries the ball
    // well on towards the goal.
    return miss < SHOT_MISS || (ahead > PASS_DISTANCE && miss < ahead * PASS_SLOPE);
}

void AIPlayerSoccer::shootFromBehind(const Tank& tank, PlayerInput& input)
{
    Vector ball;
    if (!world_->getBallPosition(ball) || (ball - tank.getPosition()).length() > SHOT_RANGE ||
        !isShotLinedUp(tank, ball) ||
        !WaypointManagerServer::getInstance().isLineClear(tank.getPosition(), ball))
        return;
    // The shell pushes the ball along its flight: the turret on the ball,
    // raised for the shell's drop, and fired once on it. Striking the ball
    // below its middle it would lift it over the goal's bar and the walls.
    if (aimAt(tank, ball + Vector(0.0f, SHOT_ABOVE_CENTRE, 0.0f), true, input))
        input.fire_cannon_ = PlayerInput::KS_TAPPED;
}

float AIPlayerSoccer::cannonSpeed(const Tank& tank) const
{
    // The soccer tank's cannon is a weapon of its own, not the one whose
    // speed the bot reads at construction.
    if (const WeaponSystem* cannon = tank.getWeaponSystems()[CANNON_SLOT])
    {
        try
        {
            return *GlobalParameters::instance().get<float>(cannon->getSection() + ".muzzle_velocity");
        }
        catch (const Exception&)
        {}
    }
    return *muzzle_velocity_;
}

bool AIPlayerSoccer::aimAt(const Tank& tank, const Vector& point, bool ballistic, PlayerInput& input) const
{
    const Vector b = toFrame(tank, point) - Vector(0.0f, BARREL_HEIGHT, 0.0f);
    float yaw = 0.0f, pitch = 0.0f;
    tank.getTurretAngles(yaw, pitch);
    const float e = BotSteering::yawError(BotSteering::hullAngle(b), yaw);
    const float h = std::sqrt(b.x_ * b.x_ + b.z_ * b.z_);
    float wanted = std::atan2(b.y_, h);
    if (ballistic)
    {
        const float v = cannonSpeed(tank);
        wanted += 0.5f * std::asin(v > 0.0f ? std::clamp(h * *gravity_ / (v * v), -1.0f, 1.0f) : 1.0f);
    }
    const float f = BotSteering::pitchInput(wanted - pitch);
    input.axis1_ = e;
    input.axis2_ = f;
    return std::fabs(e) < AIM_TOLERANCE && std::fabs(f) < AIM_TOLERANCE;
}

Vector AIPlayerSoccer::spotBehind(const Vector& ball) const
{
    Vector away = ball - otherGoal();
    away.y_ = 0.0f;
    if (away.normalizeChecked() == 0.0f)
        return ball;
    return ball + away * BEHIND_BALL;
}

bool AIPlayerSoccer::isOutOfReach(const Vector& ball) const
{
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    const Vector cell = waypoints.getCellPosition(waypoints.findNearestWaypoint(ball));
    return Vector(cell.x_ - ball.x_, 0.0f, cell.z_ - ball.z_).length() > REACH_GAP;
}

bool AIPlayerSoccer::isCramped(const Vector& point) const
{
    const WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    const float spacing = waypoints.getSpacing();
    const int reach = static_cast<int>(std::ceil(ROOM / spacing));
    for (int dc = -reach; dc <= reach; ++dc)
        for (int dr = -reach; dr <= reach; ++dr)
        {
            if (dc * dc + dr * dr > reach * reach)
                continue;
            const Vector p =
                point + Vector(static_cast<float>(dc) * spacing, 0.0f, static_cast<float>(dr) * spacing);
            if (!waypoints.isLineClear(p, p))
                return true;
        }
    return false;
}

Vector AIPlayerSoccer::pullSpot(const Vector& ball) const
{
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    // Behind a goal the goal's frame stands between the ball and the pitch:
    // the ball is pulled out sideways, along the goal's back.
    for (const Vector& goal : {ownGoal(), otherGoal()})
    {
        Vector mouth = (ownGoal() + otherGoal()) * 0.5f - goal;
        mouth.y_ = 0.0f;
        if (mouth.normalizeChecked() == 0.0f)
            break;
        Vector from_goal = ball - goal;
        from_goal.y_ = 0.0f;
        const float along = dot(from_goal, mouth);
        Vector side = from_goal - mouth * along;
        if (along >= 0.0f || side.length() > GOAL_SHADOW)
            continue;
        if (side.normalizeChecked() == 0.0f)
            side = Vector(-mouth.z_, 0.0f, mouth.x_);
        return waypoints.getCellPosition(waypoints.findNearestWaypoint(ball + side * PULL_SIDEWAYS));
    }
    Vector inwards = (ownGoal() + otherGoal()) * 0.5f - ball;
    inwards.y_ = 0.0f;
    if (inwards.normalizeChecked() == 0.0f)
        return ball;
    return waypoints.getCellPosition(waypoints.findNearestWaypoint(ball + inwards * PULL_DISTANCE));
}

void AIPlayerSoccer::brake(const Tank& tank, PlayerInput& input)
{
    // The throttle against the way the tank rolls is its brake.
    const Vector v = tank.getTransform(false).inverseTransformVector(tank.getLinearVel());
    input.accelerate_ = false;
    input.decelerate_ = false;
    if (v.x_ * v.x_ + v.z_ * v.z_ < STOPPED_SPEED * STOPPED_SPEED)
        return;
    if (v.z_ < 0.0f)
        input.decelerate_ = true;
    else
        input.accelerate_ = true;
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
    // towards it. Slowly: the beam holds the ball to the tank, and backing
    // fast the tank would shove it before its tail, up the walls and over.
    input.decelerate_ = tank.getLinearVel().length() <= TURNING_SPEED;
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
