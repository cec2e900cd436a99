/*
 * Moves a beacon through its states, keeps its physics body in step with them, applies decay and
 * healing, and replicates the result. enterState does the bookkeeping of a change, while
 * setDeployed, setState and setInsideRadius wrap it with the matching changes to the body.
 * Deploying is a chain of two scheduled events: startRising schedules stopRising, which schedules
 * deploy, and both share the one id in task_. init must have run before the geometries are asked
 * for, since it fills the two pointers to them. On the receiving side, readStateFromBitstream
 * drives the same setters from the numbers it reads.
 */
#include "beaconstrike/Beacon.h"

#include <cmath>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeCCylinderGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeSphereGeom.h"
#include "rules/Team.h"
#include "udpeer/BitStream.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObject, Beacon> registrar("Beacon");

// The territory cylinder reaches far above and below the ground plane, so
// that heights never matter.
constexpr float RADIUS_GEOM_LENGTH = 1000.0f;
constexpr float QUARTER_TURN = 1.5707964f;

// The key is the tail of the parameter name: "beacon_radius" reads
// "server.logic_beaconstrike.beacon_radius". The value is looked up on each call, not kept here.
float beaconSetting(const std::string& key)
{
    return *GlobalParameters::instance().get<float>("server.logic_beaconstrike." + key);
}

// A capsule lies along its z axis; turned about x it stands upright.
Matrix uprightRotation()
{
    Matrix rotation;
    rotation.loadCoordRotation(QUARTER_TURN, 0);
    return rotation;
}
} // namespace

Beacon::Beacon()
{
    setHealParameters(beaconSetting("beacon_heal_start_val"), beaconSetting("beacon_heal_increment"));
    setMaxHitpoints(
        *GlobalParameters::instance().get<unsigned>("server.logic_beaconstrike.beacon_hitpoints"));
    // Marks the replicated state dirty when the tracker reports a change. Registered under
    // getFpGroup(), so the destructor's deregisterAll ends it.
    getEventSource().addObserver([this]() { setDirty(); }, HTE_CHANGED, getFpGroup());
}

Beacon::~Beacon()
{
    // The pending rise or deploy event and the observers reach into this
    // beacon: they end before its members.
    getFpGroup().deregisterAll();
}

std::string Beacon::getType() const { return "Beacon"; }

// --- the body ---------------------------------------------------------------------

void Beacon::init()
{
    physics::OdeRigidBody* body = getTarget();
    OMBREL_ASSERT(body && "target_object_");
    if (!body)
        return;
    auto* sphere = dynamic_cast<physics::OdeSphereGeom*>(body->getGeom("s_body"));
    if (!sphere)
        throw Exception("Beacon is missing body geom or it is not of type sphere");
    body_geom_ = sphere;
    // From here the sphere neither moves with the body nor belongs to a collision space;
    // BeaconBoundary::addBeacon puts it into a space of its own.
    body_geom_->detachFromOdeBody();
    body_geom_->setSpace(nullptr);

    auto radius = std::make_unique<physics::OdeCCylinderGeom>(getRadius(), RADIUS_GEOM_LENGTH, true);
    radius->setName("s_radius");
    radius->setSensor(true);
    radius->setOffset(uprightRotation());
    // The raw pointer has to be taken before the move below empties the unique_ptr; the body owns
    // the cylinder from then on.
    radius_geom_ = radius.get();
    body->addGeom(std::move(radius));
    radius_geom_->detachFromOdeBody();
    radius_geom_->setSpace(nullptr);

    // Must come before the check for a static body: once the state is BS_FIXED, setHitpoints
    // returns at once and the beacon would not get its starting hitpoints.
    setHitpoints(static_cast<int>(getMaxHitpoints()), true);
    // A body that the model makes static marks a fixed beacon. The state is assigned directly, so
    // no state event fires during init.
    if (body->isStatic())
    {
        state_ = BS_FIXED;
        setInvincible(true);
    }
    updateGeomPositions();
}

// Reads the current setting, whereas the cylinder keeps the radius it was built with in init.
float Beacon::getRadius() const { return beaconSetting("beacon_radius"); }

physics::OdeGeom* Beacon::getRadiusGeom() const
{
    OMBREL_ASSERT(radius_geom_);
    return radius_geom_;
}

physics::OdeGeom* Beacon::getBodyGeom() const
{
    OMBREL_ASSERT(body_geom_);
    return body_geom_;
}

float Beacon::getBodyRadius() const { return body_geom_ ? body_geom_->getRadius() : 0.0f; }

// Hides the body's version to check it against the state. Code in the middle of a transition calls
// RigidBody::isStatic instead, because setDeployed makes the body static before the state becomes
// BS_DEPLOYED.
bool Beacon::isStatic() const
{
    const bool is_static = RigidBody::isStatic();
    OMBREL_ASSERT(!is_static || state_ == BS_DEPLOYED || state_ == BS_FIXED);
    return is_static;
}

void Beacon::updateGeomPositions()
{
    // Does nothing without a body or before init has set both geometries.
    if (!getTarget() || !body_geom_ || !radius_geom_)
        return;
    // Height is dropped so that the territory tests work in the plane: a beacon at (3, 2, 5) gets
    // its geometries at (3, 0, 5).
    Vector ground = getPosition();
    ground.y_ = 0.0f;
    body_geom_->setPosition(ground);
    Matrix upright = uprightRotation();
    upright.setTranslation(ground);
    radius_geom_->setTransform(upright);
}

void Beacon::setWorldSpace(physics::OdeCollisionSpace* space)
{
    // Where a proxy exists, its shapes are the ones moved between spaces, not those of the target.
    physics::OdeRigidBody* body = getProxy() ? getProxy() : getTarget();
    if (!body)
        return;
    for (const std::unique_ptr<physics::OdeGeom>& geom : body->getGeoms())
        if (!geom->isSensor() && geom.get() != body_geom_ && geom.get() != radius_geom_)
            geom->setSpace(space);
}

// Ids 0 and 1 are kept; 2 and above become INVALID_TEAM_ID, so a number read from the network
// cannot name a team that does not exist.
void Beacon::setTeamId(std::uint8_t id) { team_id_ = id < NUM_TEAMS_BS ? id : INVALID_TEAM_ID; }

// --- states -------------------------------------------------------------------------

void Beacon::enterState(BEACON_STATE state)
{
    // Re-entering the current state is silent: no event and no dirty mark.
    if (state == state_)
        return;
    // Both flags compare the old and the new state, so they must be computed before state_ is
    // overwritten. Rising to hovering and hovering to deployed each fire BE_HOVERING_CHANGED.
    const bool hovering = state_ == BS_HOVERING || state == BS_HOVERING;
    const bool carried = state_ == BS_CARRIED || state == BS_CARRIED;
    state_ = state;
    setDirty();
    const bool invincible = state == BS_FIXED || state == BS_DISPENSED;
    if (isInvincible() != invincible)
        setInvincible(invincible);
    // Healing belongs to static bodies. setDeployed changes the body before it calls this, so
    // deploying does not stop healing while dropping does; update starts it again.
    if (getTarget() && !RigidBody::isStatic())
        stopHealing();
    // Events come last, so that observers already see the new state.
    if (hovering)
        fireEvent(BE_HOVERING_CHANGED);
    if (carried)
        fireEvent(BE_CARRIED_CHANGED);
}

void Beacon::changeState(BEACON_STATE state) { enterState(state); }

void Beacon::makeFixed()
{
    if (state_ == BS_FIXED)
        return;
    OMBREL_ASSERT(state_ == BS_DISPENSED);
    updateGeomPositions();
    // Assigned directly instead of through setInsideRadius, so BE_INSIDE_RADIUS_CHANGED does not
    // fire.
    inside_radius_ = true;
    enterState(BS_FIXED);
    RigidBody::setStatic(true);
}

void Beacon::setDeployed(bool deploy)
{
    OMBREL_ASSERT(state_ != BS_FIXED);
    if (state_ == BS_FIXED || !getTarget())
        return;
    // The body, not state_, decides whether there is anything to do. A call with false on a loose
    // beacon is therefore a no-op, which setState, setInsideRadius and setHitpoints rely on.
    const bool was = RigidBody::isStatic();
    if (was == deploy)
        return;
    s_log << Log::debugClass('l') << *this << " changed deployed from " << was << " to " << deploy << "\n";
    OMBREL_ASSERT(isInsideRadius() || !deploy);
    if (deploy)
    {
        // Stands the beacon upright where it is: the transform is built anew and takes just the
        // position from the body.
        Matrix upright;
        upright.setTranslation(getPosition());
        RigidBody::setTransform(upright);
    }
    RigidBody::setStatic(deploy);
    // Undeploying leads to BS_DROPPED first; a caller that wants another state enters it
    // afterwards. Picking up a deployed beacon thus goes from deployed through dropped to carried.
    const BEACON_STATE target = deploy ? BS_DEPLOYED : BS_DROPPED;
    if (state_ != target)
        enterState(target);
    fireEvent(BE_DEPLOYED_CHANGED);
}

void Beacon::setState(bool c)
{
    OMBREL_ASSERT(!c || state_ != BS_FIXED);
    const bool carried = c;
    if ((carried && state_ == BS_FIXED) || !getTarget())
        return;
    physics::OdeRigidBody* body = getProxy() ? getProxy() : getTarget();
    if (carried)
    {
        setDeployed(false);
        setWorldSpace(nullptr);
        if (getProxy())
            body->setSleeping(true);
        else
            RigidBody::setSleeping(true);
    }
    else
    {
        // Back among the actors of the body's simulator; a body without a simulator stays outside
        // all spaces.
        setWorldSpace(body->getSimulator() ? body->getSimulator()->getActorSpace() : nullptr);
        if (getProxy())
            body->setSleeping(false);
        else
            RigidBody::setSleeping(false);
        // Put down at rest, so that no velocity from before carries over.
        body->setLinearVel(Vector(0, 0, 0));
        body->setAngularVel(Vector(0, 0, 0));
    }
    enterState(carried ? BS_CARRIED : BS_DROPPED);
    fireEvent(BE_CARRIED_CHANGED);
}

void Beacon::setInsideRadius(bool inside)
{
    if (inside == inside_radius_)
        return;
    s_log << Log::debugClass('l') << *this << " changed inside_radius_ from " << inside_radius_ << " to "
          << inside << "\n";
    inside_radius_ = inside;
    setDirty();
    fireEvent(BE_INSIDE_RADIUS_CHANGED);
    if (inside)
        return;
    // Leaving the territory breaks off a deployment in progress and the beacon falls as a dropped
    // one.
    if (state_ == BS_RISING || state_ == BS_HOVERING)
    {
        RigidBody::setSleeping(false);
        enterState(BS_DROPPED);
        if (task_ != -1)
        {
            // startRising switched gravity off and deploy() would have switched it on again. The
            // event is cancelled here, so gravity has to be restored here too.
            if (getTarget())
                getTarget()->setGravityMode(true);
            cancelTask();
        }
    }
    // Turns a deployed beacon loose; for one that is already loose this changes nothing. Fixed
    // beacons are left out because setDeployed asserts against them.
    if (state_ != BS_FIXED)
        setDeployed(false);
}

void Beacon::cancelTask()
{
    Scheduler::instance().removeTask(task_, getFpGroup());
    task_ = -1;
}

void Beacon::startRising()
{
    OMBREL_ASSERT(inside_radius_);
    enterState(BS_RISING);
    // Without gravity the upward speed set below is not slowed while the beacon rises.
    if (physics::OdeRigidBody* body = getTarget())
        body->setGravityMode(false);
    RigidBody::setSleeping(false);
    setLinearVel(Vector(0, beaconSetting("beacon_rise_speed"), 0));
    // task_ holds one id, so an earlier event must go before its id is overwritten; otherwise it
    // could no longer be cancelled.
    cancelTask();
    task_ = Scheduler::instance().addEvent([this](void*) { stopRising(); },
                                           beaconSetting("beacon_stop_hover_delay"), nullptr,
                                           "Beacon::stopRising", getFpGroup());
    s_log << Log::debugClass('l') << "Hovering beacon " << *this << "\n";
}

void Beacon::stopRising()
{
    // The event has just run, so its id is stale and must not be passed to cancelTask later.
    task_ = -1;
    // Picking a beacon up does not cancel the event, so it can arrive when the beacon is no longer
    // rising; then it has no effect. deploy() makes the same check for hovering.
    if (state_ != BS_RISING)
        return;
    enterState(BS_HOVERING);
    if (inside_radius_)
        setLinearVel(Vector(0, 0, 0));
    task_ = Scheduler::instance().addEvent([this](void*) { deploy(); }, beaconSetting("beacon_deploy_delay"),
                                           nullptr, "Deploy Beacon", getFpGroup());
}

void Beacon::deploy()
{
    task_ = -1;
    if (state_ != BS_HOVERING)
        return;
    // Gravity returns before the body turns static, so that the beacon falls again when it is
    // later undeployed.
    if (physics::OdeRigidBody* body = getTarget())
        body->setGravityMode(true);
    setDeployed(inside_radius_);
}

// --- hitpoints ------------------------------------------------------------------------

void Beacon::setHitpoints(int hp, bool notify)
{
    if (state_ == BS_FIXED)
        return;
    HitpointTracker::setHitpoints(hp, notify);
    // A beacon without hitpoints cannot stay deployed; the damage level below is still brought up
    // to date.
    if (getHitpoints() == 0 && getTarget())
        setDeployed(false);
    // Guards the division below.
    if (getMaxHitpoints() == 0)
        return;
    const float ratio = float(getHitpoints()) / float(getMaxHitpoints());
    // The levels have a gap between falling and rising. With a maximum of 100, 84 turns healthy
    // into damaged and 29 into critical; on the way back 51 silently returns to damaged, while 91
    // is needed for healthy, so 88 stays damaged. A drop from 100 to 20 fires the critical event
    // alone.
    if (ratio < 0.3f && damage_level_ != DL_CRITICAL)
    {
        // Fired before damage_level_ changes, as in the branches below: an observer that asks
        // getDamageLevel() still gets the old level.
        fireEvent(BE_HITPOINTS_CRITICAL);
        damage_level_ = DL_CRITICAL;
    }
    else if (ratio < 0.85f && damage_level_ == DL_HEALTHY)
    {
        fireEvent(BE_HITPOINTS_DAMAGED);
        damage_level_ = DL_DAMAGED;
    }
    if (ratio > 0.9f && damage_level_ != DL_HEALTHY)
    {
        fireEvent(BE_HITPOINTS_HIGH);
        damage_level_ = DL_HEALTHY;
    }
    else if (ratio > 0.5f && damage_level_ == DL_CRITICAL)
    {
        damage_level_ = DL_DAMAGED;
    }
}

void Beacon::update(float dt)
{
    if (state_ == BS_DROPPED)
    {
        // The decay of a tick is usually a fraction of a hitpoint: the
        // fractions add up, so that a dropped beacon decays at its rate
        // whatever the tick rate.
        const float rate = beaconSetting("beacon_degeneration_rate");
        // The negated comparisons also turn away NaN, and the last test an overflowing product;
        // either would spoil decay_carry_ for good.
        if (!(dt > 0.0f) || !(rate > 0.0f) || !std::isfinite(dt * rate))
            return;
        // With a rate of 1.5 and ticks of 0.25, each tick adds 0.375: the third reaches 1.125,
        // deals one hitpoint and keeps 0.125.
        decay_carry_ += dt * rate;
        const float whole = std::floor(decay_carry_);
        decay_carry_ -= whole;
        // The cap avoids converting a float too large for int, which is undefined behaviour.
        if (whole >= 1.0f)
            dealDamage(whole >= 2147483647.0f ? 2147483647 : int(whole), udpeer::UNASSIGNED, HD_SIDE);
        return;
    }
    // In any other state the saved fraction is forgotten, so the next drop starts from zero.
    decay_carry_ = 0.0f;
    if (getTarget() && RigidBody::isStatic())
        startHealing();
}

// --- replication ----------------------------------------------------------------------

void Beacon::writeInitValuesToBitstream(udpeer::BitStream& stream)
{
    RigidBody::writeInitValuesToBitstream(stream);
    stream.write(team_id_);
    // A single bit for fixed or not; the exact state travels in the extra state of
    // writeStateToBitstream.
    stream.write(state_ == BS_FIXED);
}

void Beacon::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                         std::uint32_t timestamp)
{
    RigidBody::readInitValuesFromBitstream(stream, game_state, timestamp);
    std::uint8_t team = INVALID_TEAM_ID;
    bool fixed = false;
    if (!stream.read(team) || !stream.read(fixed))
        throw Exception("Truncated init values of beacon ") << *this;
    setTeamId(team);
    // makeFixed expects a beacon still in BS_DISPENSED, the state a new one starts in; one that
    // init already made fixed is left as it is.
    if (fixed)
        makeFixed();
}

void Beacon::writeStateToBitstream(udpeer::BitStream& stream, unsigned type)
{
    if (type & OST_EXTRA)
    {
        OMBREL_ASSERT(isInsideRadius() || state_ != BS_DEPLOYED);
        stream.write(inside_radius_);
        // Narrowed to 8 bits, which the state numbers 0 to 6 fit. The order of these writes must
        // match the reads in readStateFromBitstream.
        stream.write(std::uint8_t(state_));
        HitpointTracker::writeState(stream);
    }
    RigidBody::writeStateToBitstream(stream, type);
}

void Beacon::readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp)
{
    const bool extra = (type & OST_EXTRA) != 0;
    if (extra)
    {
        bool in_radius = false;
        stream.read(in_radius);
        std::uint8_t number = 0;
        if (!stream.read(number))
            throw Exception("Truncated state of beacon ") << *this;
        // Checked before the cast to the enum: 6 is the last number accepted, 7 throws.
        if (number >= NUM_BEACON_STATES)
            throw Exception("Invalid state ") << unsigned(number) << " of beacon " << *this;
        HitpointTracker::readState(stream);
        const auto state = BEACON_STATE(number);
        s_log << Log::debugClass('l') << "Read (in_radius, state, hitpoints) " << in_radius << ", "
              << unsigned(number) << ", " << getHitpoints() << " for " << *this << "\n";
        if (state == BS_FIXED)
        {
            RigidBody::setStatic(true);
            state_ = BS_FIXED;
            fireEvent(BE_DEPLOYED_CHANGED);
        }
        else if (state_ == BS_FIXED)
        {
            // A base marker stays one, whatever a later state says.
            s_log << "ignoring state different from fixed for " << *this << "\n";
        }
        else
        {
            if (state == BS_DEPLOYED && !in_radius)
            {
                s_log << Log::warning
                      << "readStateFromBitstream says beacon is not in radius but deployed. Ignoring.\n";
            }
            else
            {
                // The inside flag goes first, because setDeployed(true) asserts that the beacon is
                // inside.
                setInsideRadius(in_radius);
                setDeployed(state == BS_DEPLOYED);
            }
            // setDeployed knows just deployed and dropped; this enters the exact state received,
            // such as carried or hovering.
            enterState(state);
        }
    }
    RigidBody::readStateFromBitstream(stream, type, timestamp);
    // Runs after the body has read its own state, since the two territory geometries do not follow
    // it and must be placed again.
    if (extra && getTarget() && RigidBody::isStatic())
    {
        updateGeomPositions();
        warpProxy(true);
    }
}
