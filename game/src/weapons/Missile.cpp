/*
 * Flies a missile at a fixed speed towards an aim point that can move. setup reads the section's
 * parameters and starts the timers for aiming and for the end of life, while launch sets the first
 * pose, velocity and aim point. In frameMove, updateAim searches along the shooter's barrel, one
 * ray segment per call, and steer then turns the velocity towards aim_point_ by a limited angle.
 * The aim point travels with the replicated state, so a copy without shooter or game logic still
 * steers by it.
 */
#include "weapons/Missile.h"

#include <cmath>

#include "AngleHelpers.h"
#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Scheduler.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeConversions.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"
#include "weapons/WeaponLogicServer.h"
#include "weapons/WeaponSystem.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObject, Missile> registrar("Missile");

void writeVector(udpeer::BitStream& stream, const Vector& v) { stream.writeVector(v.x_, v.y_, v.z_); }

bool readVector(udpeer::BitStream& stream, Vector& v)
{
    Vector read;
    if (!stream.readVector(read.x_, read.y_, read.z_) || !isFinite(read))
        return false;
    v = read;
    return true;
}
} // namespace

std::string Missile::getType() const { return "Missile"; }

void Missile::setup(Tank* shooter)
{
    OMBREL_ASSERT(!getSection().empty());
    const GlobalParameters& params = GlobalParameters::instance();
    const std::string& section = getSection();
    speed_ = *params.get<float>(section + ".muzzle_velocity");
    agility_ = *params.get<float>(section + ".agility");
    const float aiming_delay = *params.get<float>(section + ".aiming_delay");
    const float range = *params.get<float>(section + ".range");

    shooter_ = shooter;
    // Once the shooter is due for deletion the pointer is cleared; updateAim then stops and the
    // missile keeps steering for the last aim point.
    if (shooter_)
        shooter_->addObserver(Observable::Callback0([this] { shooter_ = nullptr; }),
                              GOE_SCHEDULED_FOR_DELETION, getFpGroup());

    Scheduler& scheduler = Scheduler::instance();
    scheduler.addEvent([this](void*) { aiming_enabled_ = true; }, aiming_delay, nullptr,
                       "Missile::enableAiming", getFpGroup());
    // The delay is the time needed to cover the range: a range of 300 at speed 60 gives 5. The
    // speed check also keeps the division away from zero.
    if (!WeaponSystem::debugSwitch() && speed_ > 0.0f)
        scheduler.addEvent([this](void*) { destroy(); }, range / speed_, nullptr, "Missile::destroy",
                           getFpGroup());
    // Rounded up so that the last stretch is covered: a range of 2.5 segments gives 3. A range of
    // 0 gives 0, which turns updateAim off.
    num_aim_segments_ = static_cast<unsigned>(std::ceil(range / AIM_SEGMENT_LENGTH));
}

void Missile::launch(const Matrix& transform)
{
    const float range = sectionFloat("range");
    setTransform(transform);
    setLinearVel(-transform.getZ() * sectionFloat("muzzle_velocity"));
    // A point straight ahead at full range, so the missile holds its course until aiming is
    // enabled.
    aim_point_ = transform.getTranslation() - transform.getZ() * range;
}

void Missile::applyLaunchRecoil(Tank& tank, const std::string& section)
{
    const float recoil = *GlobalParameters::instance().get<float>(section + ".recoil");
    const Matrix launcher = tank.getLauncherTransform();
    tank.applyImpulse(-launcher.getZ() * recoil, launcher.getTranslation());
}

void Missile::destroy()
{
    OMBREL_ASSERT(game_logic_server_);
    if (isScheduledForDeletion())
        return;
    if (game_logic_server_)
    {
        // Expiry is passed on as a hit without an object, at the missile's own position and with
        // an upward normal, before deletion is scheduled.
        physics::CollisionInfo contact;
        contact.pos = getPosition();
        contact.normal = Vector(0, 1, 0);
        contact.depth = 0.0f;
        game_logic_server_->onProjectileHit(this, nullptr, 1.0f, contact, true);
    }
    scheduleForDeletion();
}

void Missile::frameMove(float dt)
{
    Projectile::frameMove(dt);
    if (isScheduledForDeletion())
        return;
    updateAim();
    steer(dt);
}

void Missile::updateAim()
{
    if (!shooter_ || !game_logic_server_ || !aiming_enabled_ || num_aim_segments_ == 0)
        return;
    GameState* state = game_logic_server_->getGameState();
    physics::OdeSimulator* simulator = state ? state->getSimulator() : nullptr;
    if (!simulator)
        return;

    const Matrix barrel = shooter_->getBarrelTransform();
    const Vector from = barrel.getTranslation();
    const Vector direction = -barrel.getZ();
    physics::OdeRayGeom ray(AIM_SEGMENT_LENGTH, true);
    // Segments lie end to end from the muzzle: segment 2 starts two segment lengths out. Testing
    // one per call spreads a long search over several steps.
    ray.set(from + direction * (AIM_SEGMENT_LENGTH * static_cast<float>(aim_segment_)), direction);

    // Zero means no contact yet. The passes through both spaces write to it, so the nearest
    // contact of the two wins.
    aim_hit_depth_ = 0.0f;
    const auto callback = [this](const physics::CollisionInfo& info) -> physics::ContactGenerationWrapper {
        const RigidBody* other = info.geom2 ? info.geom2->getUserData() : nullptr;
        if (other == shooter_)
            return false;
        if (aim_hit_depth_ == 0.0f || aim_hit_depth_ > info.depth)
        {
            aim_hit_depth_ = info.depth;
            aim_point_ = info.pos;
        }
        return false;
    };
    physics::OdeCollisionSpace* space1 = simulator->getStaticSpace();
    physics::OdeCollisionSpace* space2 = simulator->getActorSpace();
    OMBREL_ASSERT(space1);
    OMBREL_ASSERT(space2);
    if (space1)
        space1->collideRay(&ray, callback);
    if (space2)
        space2->collideRay(&ray, callback);

    if (aim_hit_depth_ != 0.0f)
    {
        // After a hit the search restarts at the muzzle. While nearer segments come up empty,
        // aim_point_ keeps its value until something is met again.
        aim_segment_ = 0;
    }
    else if (++aim_segment_ >= num_aim_segments_)
    {
        aim_segment_ = 0;
        aim_point_ = from + direction * (AIM_SEGMENT_LENGTH * static_cast<float>(num_aim_segments_));
    }
}

void Missile::steer(float dt)
{
    if (!getTarget())
        return;
    Vector velocity = getLinearVel();
    Vector to_aim = aim_point_ - getPosition();
    const float distance = to_aim.length();
    if (equalsZero(distance, 0.0001f) || velocity.normalizeChecked() == 0.0f)
        return;
    to_aim /= distance;

    // Rounding can push the dot product just past 1, where acos returns NaN.
    const float angle = std::acos(std::clamp(dot(velocity, to_aim), -1.0f, 1.0f));
    Vector direction = to_aim;
    // The turn is capped per step: agility 2 and dt 0.01 allow 0.02 rad, so of an angle of 0.5
    // only 0.02 is turned, while an angle of 0.01 is closed at once.
    const float turn = agility_ * dt;
    if (turn < angle)
    {
        Vector axis = cross(to_aim, velocity);
        const float axis_length = axis.length();
        direction = velocity;
        // Nearly opposite or nearly equal directions give no usable axis; the missile then flies
        // straight on for this step.
        if (!equalsZero(axis_length, 0.0001f))
        {
            Matrix rotation;
            rotation.loadRotation(turn, axis / axis_length);
            direction = rotation.transformVector(velocity);
        }
    }
    setLinearVel(direction * speed_);
}

void Missile::writeInitValuesToBitstream(udpeer::BitStream& stream)
{
    Projectile::writeInitValuesToBitstream(stream);
    stream.write(speed_);
    stream.write(agility_);
}

void Missile::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                          std::uint32_t timestamp)
{
    Projectile::readInitValuesFromBitstream(stream, game_state, timestamp);
    float speed = 0.0f;
    float agility = 0.0f;
    if (!stream.read(speed) || !stream.read(agility) || !std::isfinite(speed) || !std::isfinite(agility))
        throw Exception("Truncated or invalid speed and agility in the init values of ") << *this;
    speed_ = speed;
    agility_ = agility;
}

void Missile::writeStateToBitstream(udpeer::BitStream& stream, unsigned type)
{
    // The type itself is not written here, so the reader must be given the same one to pick the
    // matching layout.
    if (type == OST_BOTH)
    {
        RigidBody::writeStateToBitstream(stream, type);
    }
    else
    {
        writeVector(stream, getPosition());
        writeVector(stream, getLinearVel());
    }
    writeVector(stream, aim_point_);
}

void Missile::readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp)
{
    if (type == OST_BOTH)
    {
        RigidBody::readStateFromBitstream(stream, type, timestamp);
    }
    else
    {
        Vector position;
        Vector velocity;
        // Position and velocity are both read and checked before either is applied, so a bad
        // velocity does not leave a new position behind.
        if (!readVector(stream, position) || !readVector(stream, velocity))
            throw Exception("Truncated or invalid state of ") << *this;
        setPosition(position);
        setLinearVel(velocity);
    }
    Vector aim_point;
    if (!readVector(stream, aim_point))
        throw Exception("Truncated or invalid aim point in the state of ") << *this;
    aim_point_ = aim_point;
}
