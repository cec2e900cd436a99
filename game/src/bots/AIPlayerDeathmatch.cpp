#include "bots/AIPlayerDeathmatch.h"

#include <algorithm>
#include <cmath>

#include "players/PlayerInput.h"
#include "bots/BotSteering.h"
#include "profiler/Profiler.h"
#include "tanks/Tank.h"

AIPlayerDeathmatch::AIPlayerDeathmatch(PuppetMasterServer* puppet_master) : AIPlayer(puppet_master) {}

void AIPlayerDeathmatch::setUp(unsigned index) { join(index, smallestTeam()); }

void AIPlayerDeathmatch::handleLogic(float dt)
{
    profiler::ProfileScope scope("AIPlayerDeathmatch::handleLogic");
    Tank* tank = tankOfTick(DMB_SEARCH, smallestTeam());
    if (!tank)
        return;

    PlayerInput input;
    // The state at this moment decides the steps, whatever they change.
    switch (state_)
    {
    case DMB_SEARCH:
        aim(*tank, input);
        steer(*tank, input);
        unstick(*tank, dt, input);
        break;
    case DMB_HEAL:
        checkHealth(*tank, input);
        break;
    default:
        aim(*tank, input);
        steer(*tank, input);
        unstick(*tank, dt, input);
        checkHealth(*tank, input);
        break;
    }
    tank->setPlayerInput(input);
}

void AIPlayerDeathmatch::aim(const Tank& tank, PlayerInput& input)
{
    if (!target_)
    {
        state_ = DMB_SEARCH;
        findTarget(tank, playsInTeams());
        return;
    }
    const Vector d = target_->getPosition() - tank.getPosition();
    if (d.length2() > attackRangeSqr())
    {
        dropTarget();
        state_ = DMB_SEARCH;
        findTarget(tank, playsInTeams());
        return;
    }

    const Matrix frame = tank.getTransform(false);
    const Vector t = frame.inverseTransformPoint(target_->getPosition());
    const Vector r = frame.inverseTransformVector(tank.getLinearVel() - target_->getLinearVel());
    const Vector a = t - r * LEAD_TIME;

    const float wanted_yaw = BotSteering::hullAngle(a);
    float yaw = 0.0f, pitch = 0.0f;
    tank.getTurretAngles(yaw, pitch);
    const float e = BotSteering::yawError(wanted_yaw, yaw);

    const float h = std::sqrt(t.x_ * t.x_ + t.z_ * t.z_);
    const float v = *muzzle_velocity_;
    // Beyond the cannon's reach the steepest useful elevation (45 degrees)
    // carries farthest; asin is undefined there.
    const float reach = v > 0.0f ? std::clamp(h * *gravity_ / (v * v), -1.0f, 1.0f) : 1.0f;
    const float wanted_pitch = std::atan2(t.y_, h) + 0.5f * std::asin(reach);
    const float f = BotSteering::pitchInput(wanted_pitch - pitch);

    input.axis2_ = f;
    input.axis1_ = e;
    // On target once both errors are within the band the turret tracks in:
    // a thousandth of a radian is reached only when both tanks stand still
    // for seconds, and a bot would hardly ever fire.
    if (std::fabs(e) < FIRE_TOLERANCE && std::fabs(f) < FIRE_TOLERANCE)
        input.fire_cannon_ = PlayerInput::KS_TAPPED;
    state_ = DMB_ATTACK;

    // Now and then a tank right behind gets the first skill (a mine, a boost).
    if (wanted_yaw >= 3.0415928f && wanted_yaw <= 3.2415926f && percentile() > 95)
        input.first_skill_ = PlayerInput::KS_TAPPED;
}

void AIPlayerDeathmatch::steer(const Tank& tank, PlayerInput& input)
{
    const PATH_STEP step = followPath(tank, true, input);
    if (step == PS_EMPTY)
    {
        planPath(tank, WaypointManagerServer::getInstance().getRandomWaypoint());
        return;
    }
    if (step == PS_STEERING && state_ != DMB_ATTACK)
        state_ = DMB_ROAM;
}

void AIPlayerDeathmatch::unstick(Tank& tank, float dt, PlayerInput& input)
{
    // A damaged tank stands to heal rather than backing out.
    const bool damaged = tank.getHitpoints() < tank.getMaxHitpoints();
    if (AIPlayer::unstick(tank, dt, input, !damaged) == StuckTimer::SA_BACK_OUT && damaged)
        state_ = DMB_HEAL;
}

void AIPlayerDeathmatch::checkHealth(const Tank& tank, PlayerInput& input)
{
    if (tank.getHitpoints() < HEAL_BELOW && state_ != DMB_ATTACK && state_ != DMB_HEAL)
    {
        input.clear();
        state_ = DMB_HEAL;
        return;
    }
    if (state_ == DMB_HEAL)
    {
        if (tank.getHitpoints() < tank.getMaxHitpoints())
            input.clear();
        else
            state_ = DMB_SEARCH;
    }
}
