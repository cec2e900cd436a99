#include "bots/AIPlayerDeathmatch.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "objects/GameState.h"
#include "objects/RigidBody.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "bots/BotSteering.h"
#include "profiler/Profiler.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"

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
    holdSelfHarm(*tank, input);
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

void AIPlayerDeathmatch::holdSelfHarm(const Tank& tank, PlayerInput& input) const
{
    if (input.fire_cannon_ != PlayerInput::KS_UP && target_)
    {
        const float reach = (splash_radius_ ? *splash_radius_ : 0.0f) + 2.0f * HULL_REACH;
        if ((target_->getPosition() - tank.getPosition()).length2() < reach * reach ||
            groundInLineOfFire(tank, reach))
            input.fire_cannon_ = PlayerInput::KS_UP;
    }
    // Forward is the hull's -z.
    const float forward = -tank.getTransform(false).inverseTransformVector(tank.getLinearVel()).z_;
    // Laid for a chaser close enough to meet it before the bot's own paths
    // lead back to it.
    if (input.first_skill_ != PlayerInput::KS_UP &&
        (forward < MINE_LAYING_SPEED || !target_ ||
         (target_->getPosition() - tank.getPosition()).length2() > MINE_TARGET_RANGE * MINE_TARGET_RANGE))
        input.first_skill_ = PlayerInput::KS_UP;
    const bool loose_body_ahead =
        bodyAhead(tank, LOOSE_BODY_AHEAD, LOOSE_BODY_ASIDE, [](const RigidBody& body) {
            // Tanks are players, whose crashes count as ramming by them.
            return !body.isStatic() && body.getType() == "RigidBody";
        });
    if (input.accelerate_ && forward > tank.getCollisionDamageSpeedThreshold() && loose_body_ahead)
    {
        input.accelerate_ = false;
        input.decelerate_ = true;
    }
    // The bot's own mines lie where its paths led it: it swerves past them.
    const RigidBody* mine = bodyAhead(tank, OWN_MINE_AHEAD, OWN_MINE_ASIDE, [this](const RigidBody& body) {
        return body.getType() == "TankMine" && body.getOwner() == address_;
    });
    if (mine && forward > 0.0f)
    {
        // The hull's right is +x.
        const bool on_the_right = toFrame(tank, mine->getPosition()).x_ >= 0.0f;
        input.turn_left_ = on_the_right;
        input.turn_right_ = !on_the_right;
    }
}

const RigidBody* AIPlayerDeathmatch::bodyAhead(const Tank& tank, float ahead, float aside,
                                               const std::function<bool(const RigidBody&)>& wanted) const
{
    const RigidBody* nearest = nullptr;
    float nearest_distance = ahead;
    for (const auto& entry : puppet_master_->getGameState()->getGameObjects())
    {
        const auto* body = dynamic_cast<const RigidBody*>(entry.second.get());
        if (!body || body == &tank || !wanted(*body))
            continue;
        // Forward is the hull's -z.
        const Vector p = toFrame(tank, body->getPosition());
        if (p.z_ < 0.0f && -p.z_ < nearest_distance && std::fabs(p.x_) < aside)
        {
            nearest = body;
            nearest_distance = -p.z_;
        }
    }
    return nearest;
}

bool AIPlayerDeathmatch::groundInLineOfFire(const Tank& tank, float reach)
{
    const terrain::TerrainData* terrain = Tank::getTerrainData();
    if (!terrain || !terrain->getHeightData())
        return false;
    const Matrix barrel = tank.getBarrelTransform();
    Vector direction = -barrel.getZ();
    if (direction.normalizeChecked() == 0.0f)
        return false;
    for (float along = 0.0f; along <= reach; along += LINE_OF_FIRE_STEP)
    {
        const Vector point = barrel.getTranslation() + direction * along;
        float height = 0.0f;
        Vector normal;
        terrain->getHeightAndNormal(point.x_, point.z_, height, normal);
        if (point.y_ < height)
            return true;
    }
    return false;
}
