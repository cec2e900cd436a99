/*
 * Simulates a game object as a physics body and keeps it in step with states read from the
 * network. The target body holds the authoritative motion; a body built from a bitstream may also
 * get a proxy, which collides in the target's place and is drawn towards it on each frameMove().
 * An incoming state is checked, advanced to the present and stored in the target, after which the
 * proxy either warps or goes on interpolating. The sleep state decides which collision space the
 * colliding body sits in, and updateSleepState() makes that switch. A body has to be loaded before
 * init(), state transfer or sleep handling can work on it.
 */
#include "objects/RigidBody.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "Quaternion.h"
#include "Scheduler.h"
#include "objects/Water.h"
#include "network/BitstreamEncodings.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeModelLoader.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "profiler/Profiler.h"
#include "udpeer/BitStream.h"

namespace
{

float globalFloat(const char* key) { return *GlobalParameters::instance().get<float>(key); }

// One clock shared by all rigid bodies. Being a function-local static, it is constructed on first
// use and does not depend on the initialisation order of other globals.
udpeer::Clock& networkClock()
{
    static udpeer::Clock clock = &udpeer::getTime;
    return clock;
}

// Log lines of the physics code show the owning game object.
void installUserDataPrinter()
{
    // The initialiser of a local static runs once, so the printer is installed by the first
    // constructor call and later calls cost next to nothing.
    static const bool installed = [] {
        physics::OdeRigidBody::setUserDataPrinter(
            [](std::ostream& out, const RigidBody& body) { out << static_cast<const GameObject&>(body); });
        return true;
    }();
    (void)installed;
}

// readVelocity() must be called with the same compressed flag, since nothing in the stream tells
// the two layouts apart.
void writeVelocity(udpeer::BitStream& stream, const Vector& v, bool compressed)
{
    if (compressed)
    {
        stream.writeVector(v.x_, v.y_, v.z_);
    }
    else
    {
        stream.write(v.x_);
        stream.write(v.y_);
        stream.write(v.z_);
    }
}

// Reads into a local first, so v keeps its old value when the stream ends early or a component is
// not finite.
bool readVelocity(udpeer::BitStream& stream, Vector& v, bool compressed)
{
    Vector read;
    const bool ok = compressed ? stream.readVector(read.x_, read.y_, read.z_)
                               : stream.read(read.x_) && stream.read(read.y_) && stream.read(read.z_);
    if (!ok || !isFinite(read))
    {
        return false;
    }
    v = read;
    return true;
}

} // namespace

RigidBody::RigidBody() { installUserDataPrinter(); }

// Builds a new body in the given simulator from the other's target body. The other's proxy and
// pending lifetime are not taken over.
RigidBody::RigidBody(const RigidBody& other, physics::OdeSimulator* simulator) : GameObject(other)
{
    installUserDataPrinter();
    OMBREL_ASSERT(other.target_object_);
    OMBREL_ASSERT(simulator);
    if (!other.target_object_ || !simulator)
    {
        throw Exception("Cannot copy rigid body ") << other << " without a body and a simulator";
    }
    target_object_.reset(simulator->createBody(*other.target_object_));
    target_object_->setUserData(this);
}

RigidBody::~RigidBody()
{
    // Takes the geoms out of collision while the bodies still exist. The qualified name states
    // that this class's version runs, as virtual dispatch in a destructor would not reach a
    // subclass anyway.
    RigidBody::scheduleForDeletion();
    proxy_object_.reset();
    target_object_.reset();
    // The lifetime event captures this and is registered with the group, so it must not outlive
    // the body.
    fp_group_.deregisterAll();
}

std::string RigidBody::getType() const { return "RigidBody"; }

// Builds a body locally, without a proxy: the class is instantiated by name, then the model is
// loaded, then init() runs. readInitValuesFromBitstream() is the counterpart for bodies that
// arrive over the network.
std::unique_ptr<RigidBody> RigidBody::create(const std::string& name, const std::string& class_name,
                                             physics::OdeSimulator* simulator, bool create_visual)
{
    profiler::ProfileScope profile("RigidBody::create");
    std::unique_ptr<GameObject> object = GameObject::create(name, class_name, create_visual);
    // Checked before release(), so an object of the wrong class is still owned and gets freed when
    // the exception is thrown.
    if (!dynamic_cast<RigidBody*>(object.get()))
    {
        throw Exception("Class ") << logText(class_name) << " of " << logText(name) << " is not a rigid body";
    }
    std::unique_ptr<RigidBody> body(static_cast<RigidBody*>(object.release()));
    body->loadModel(name, simulator);
    body->init();
    body->fireEvent(RBE_BODY_CREATED);
    return body;
}

// Replaces any body from an earlier load. The lifetime is set from the model as well, and a model
// value of 0 or less cancels one that is already running.
void RigidBody::loadModel(const std::string& name, physics::OdeSimulator* simulator)
{
    OMBREL_ASSERT(simulator);
    if (!simulator)
    {
        throw Exception("No simulator to build rigid body ") << logText(name) << " in";
    }
    // The proxy is a copy of the old target body, so it goes along with it.
    proxy_object_.reset();
    target_object_.reset(physics::OdeModelLoader::instance().instantiateModel(simulator, name));
    // The way back from a physics body to its game object; wakeTouchingSleepers() depends on such
    // pointers to find neighbours.
    target_object_->setUserData(this);
    const std::int32_t lifetime = target_object_->getLifetime();
    setLifetime(lifetime > 0 ? static_cast<float>(lifetime) : 0.0f);
}

// Both creation paths call this after loadModel(), so the target body already exists here.
void RigidBody::init() {}

// The order is base values, state, a flag for the lifetime and then the lifetime itself if the
// flag is true. readInitValuesFromBitstream() reads in the same order, so the two must change
// together.
void RigidBody::writeInitValuesToBitstream(udpeer::BitStream& stream)
{
    GameObject::writeInitValuesToBitstream(stream);
    writeStateToBitstream(stream, OST_BOTH);
    // This is the time still left, not the full lifetime, so a body with 10 s that is sent after 4
    // s arrives with 6 s.
    const float lifetime = getLifetime();
    if (lifetime == 0.0f)
    {
        stream.write(false);
    }
    else
    {
        stream.write(true);
        stream.write(lifetime);
    }
}

// Rebuilds a body from what writeInitValuesToBitstream() wrote. It throws when the game state is
// missing or the data is truncated or invalid, and by then the model may already be loaded.
void RigidBody::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                            std::uint32_t timestamp)
{
    profiler::ProfileScope profile("RigidBody::readInitValuesFromBitstream");
    GameObject::readInitValuesFromBitstream(stream, game_state, timestamp);
    if (!game_state)
    {
        throw Exception("No game state for the init values of ") << *this;
    }
    // The base class has to read its part first, because the model is loaded by the object's name.
    loadModel(getName(), game_state->getSimulator());
    if (!target_object_->isStatic() && !target_object_->isClientSide())
    {
        // Must exist before the state is read, since readStateFromBitstream() ends with the check
        // that may warp it onto the target. Static and client-side bodies do without one and
        // collide through the target itself.
        createProxy();
    }
    init();
    fireEvent(RBE_BODY_CREATED);
    readStateFromBitstream(stream, OST_BOTH, timestamp);

    bool has_lifetime = false;
    float lifetime = 0.0f;
    if (!stream.read(has_lifetime) || (has_lifetime && !stream.read(lifetime)))
    {
        throw Exception("Truncated lifetime in the init values of ") << *this;
    }
    // Infinity, NaN and negative values must not reach the scheduler. Zero is allowed and means no
    // lifetime.
    if (!std::isfinite(lifetime) || lifetime < 0.0f)
    {
        throw Exception("Invalid lifetime ") << lifetime << " in the init values of " << *this;
    }
    // Overrides the lifetime that loadModel() started from the model; zero removes that event.
    setLifetime(lifetime);
    fireEvent(RBE_INIT_VALUES_READ);
}

// Splits the body in two: the target jumps with each network state, while the proxy follows
// smoothly and does the colliding.
void RigidBody::createProxy()
{
    OMBREL_ASSERT(!target_object_->isStatic());
    if (target_object_->isStatic())
    {
        return;
    }
    physics::OdeSimulator* simulator = target_object_->getSimulator();
    proxy_object_.reset(simulator->createBody(*target_object_));
    proxy_object_->setUserData(this);
    // The proxy takes its velocity from the target, and gravity of its own would pull it away
    // between updates.
    proxy_object_->setGravityMode(false);
    proxy_object_->setName(target_object_->getName() + "-proxy");

    // Copied once per proxy, so a later change of these parameters reaches only proxies created
    // after it.
    proxy_settings_.speed_pos = globalFloat("physics.proxy_interpolation_speed_pos");
    proxy_settings_.speed_orientation = globalFloat("physics.proxy_interpolation_speed_orientation");
    proxy_settings_.speed_vel = globalFloat("physics.proxy_interpolation_speed_vel");
    proxy_settings_.speed_ang_vel = globalFloat("physics.proxy_interpolation_speed_ang_vel");
    proxy_settings_.warp_threshold = globalFloat("physics.proxy_warp_threshold");

    // Only the proxy collides on the client.
    target_object_->setSpace(nullptr);
    target_object_->setGravityMode(false);
    OMBREL_ASSERT(!proxy_object_->isStatic());
}

// Only the core part is written here; other bits of type add nothing to the stream.
void RigidBody::writeStateToBitstream(udpeer::BitStream& stream, unsigned type)
{
    if (type & OST_CORE)
    {
        writeCoreState(stream, true);
    }
}

void RigidBody::readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp)
{
    OMBREL_ASSERT(!(type & OST_CLIENT_SIDE_PREDICTION));
    if (type & OST_CORE)
    {
        readCoreState(stream, timestamp, true);
    }
    // An update with the extra part snaps the proxy to the target. With the core part alone the
    // proxy keeps interpolating unless it has fallen too far behind.
    warpProxy((type & OST_EXTRA) != 0);
}

// Writes the pose, then the linear and angular velocity unless the body is static. The reader
// decides by its own static flag whether velocities follow, so both sides must agree on that flag
// or the stream is read out of step.
void RigidBody::writeCoreState(udpeer::BitStream& stream, bool compressed)
{
    OMBREL_ASSERT(target_object_);
    if (!target_object_)
    {
        return;
    }
    network::writeToBitstream(stream, target_object_->getTransform(), compressed);
    if (target_object_->isStatic())
    {
        return;
    }
    writeVelocity(stream, target_object_->getLinearVel(), compressed);
    writeVelocity(stream, target_object_->getAngularVel(), compressed);
}

// Reads what writeCoreState() wrote. The body is changed only after the checks have passed, so a
// rejected state throws and leaves pose and velocities as they were.
void RigidBody::readCoreState(udpeer::BitStream& stream, std::uint32_t timestamp, bool compressed)
{
    const auto within_world = [](const Matrix& pose) {
        const Vector t = pose.getTranslation();
        return std::fabs(t.x_) <= MAX_STATE_COORDINATE && std::fabs(t.y_) <= MAX_STATE_COORDINATE &&
               std::fabs(t.z_) <= MAX_STATE_COORDINATE;
    };
    Matrix pose;
    if (!network::readFromBitstream(stream, pose, compressed) || !isFinite(pose))
    {
        throw Exception("Truncated or invalid pose in the state of ") << *this;
    }
    if (!within_world(pose))
    {
        throw Exception("State of ") << *this << " lies beyond the world bound of " << MAX_STATE_COORDINATE
                                     << " m";
    }
    OMBREL_ASSERT(target_object_);
    if (!target_object_)
    {
        throw Exception("State for ") << *this << ", which has no body";
    }
    if (!target_object_->isStatic())
    {
        Vector linear_vel;
        Vector angular_vel;
        if (!readVelocity(stream, linear_vel, compressed) || !readVelocity(stream, angular_vel, compressed))
        {
            throw Exception("Truncated or invalid velocity in the state of ") << *this;
        }
        // The limit holds for each component, not for the length of the vector.
        const auto sane = [](const Vector& v) {
            return std::fabs(v.x_) <= MAX_STATE_VELOCITY && std::fabs(v.y_) <= MAX_STATE_VELOCITY &&
                   std::fabs(v.z_) <= MAX_STATE_VELOCITY;
        };
        if (!sane(linear_vel) || !sane(angular_vel))
        {
            throw Exception("State of ") << *this << " moves faster than " << MAX_STATE_VELOCITY;
        }
        // Changes pose and linear_vel in place, so the damped velocity is the one stored below.
        // Gravity is left out of the prediction.
        extrapolate(pose, linear_vel, angular_vel, false, timestamp);
        // The bounds are tested a second time because the advance can carry a pose that was just
        // inside the world beyond its edge.
        if (!isFinite(pose) || !isFinite(linear_vel) || !within_world(pose))
        {
            throw Exception("State of ")
                << *this << " does not stay finite and within the world when brought to the present";
        }
        target_object_->setLinearVel(linear_vel);
        target_object_->setAngularVel(angular_vel);
        // A state with any velocity wakes a sleeping body; one at rest leaves the sleep state
        // alone.
        const bool moving = linear_vel != Vector() || angular_vel != Vector();
        if (target_object_->isSleeping() && moving)
        {
            target_object_->setSleeping(false);
        }
    }
    target_object_->setTransform(pose);
}

// Advances a pose from the time it was sent to now, in the fixed steps of the physics rate. A
// timestamp of 0, or one that is not in the past, leaves everything unchanged.
void RigidBody::extrapolate(Matrix& pose, Vector& linear_vel, const Vector& angular_vel, bool apply_gravity,
                            std::uint32_t timestamp) const
{
    OMBREL_ASSERT(target_object_);
    const std::uint32_t now = getNetworkTime();
    if (!target_object_ || timestamp == 0 || now <= timestamp)
    {
        return;
    }
    const float fps = globalFloat("physics.fps");
    const float step = 1.0f / fps;
    // Written as negated comparisons so that NaN is caught too. A step of 0 would keep the loop
    // below from ever ending.
    if (!(fps > 0.0f) || !std::isfinite(step) || !(step > 0.0f))
    {
        return;
    }
    const float damping = globalFloat("physics.lin_dampening");
    const float gravity = globalFloat("physics.gravity");

    // Milliseconds to seconds, capped so that a very old state is not carried arbitrarily far. The
    // unsigned difference cannot wrap, as now is greater than timestamp here.
    float elapsed = std::min((now - timestamp) * 0.001f, MAX_EXTRAPOLATION_TIME);
    float advanced = 0.0f;
    Vector translation = pose.getTranslation();
    // Whole steps only, so the last one may overshoot. At 50 steps per second an age of 50 ms
    // takes three steps of 0.02 s, and advanced ends at 0.06 s.
    while (elapsed > 0.0f)
    {
        linear_vel -= linear_vel * (step * damping);
        if (apply_gravity)
        {
            linear_vel.y_ -= gravity * step;
        }
        translation += linear_vel * step;
        elapsed -= step;
        advanced += step;
    }
    pose.setTranslation(translation);

    const float rate = angular_vel.length();
    // Below this rate the turn is negligible, and the division by rate further down would be
    // ill-conditioned or by zero.
    if (std::fabs(rate) <= 0.0001f)
    {
        return;
    }
    // Turn about the world axis of the angular velocity for the time the
    // position was advanced.
    const double half_angle = 0.5 * double(rate) * double(advanced);
    // The vector part of a rotation quaternion is the unit axis times the sine of half the angle.
    // Dividing by rate here normalises angular_vel in the same multiplication.
    const float s = float(std::sin(half_angle) / rate);
    const Quaternion turn(angular_vel.x_ * s, angular_vel.y_ * s, angular_vel.z_ * s,
                          float(std::cos(half_angle)));
    Quaternion orientation;
    orientation.fromMatrix(pose);
    (turn * orientation).toMatrix(pose);
}

// The time step is ignored: the interpolation factors apply per call, so the proxy's catch-up
// speed depends on how often this runs.
void RigidBody::frameMove(float)
{
    if (proxy_object_)
    {
        if (target_object_->isStatic() || target_object_->isSleeping())
        {
            // No interpolation for a target at rest; updateSleepState() has warped the proxy onto
            // it when it fell asleep.
            proxy_object_->setSleeping(true);
        }
        else
        {
            if (proxy_object_->isSleeping())
            {
                proxy_object_->setSleeping(false);
            }
            handleProxyInterpolation();
        }
    }
    updateSleepState();
}

void RigidBody::handleProxyInterpolation()
{
    profiler::ProfileScope profile("RigidBody::handleProxyInterpolation");
    OMBREL_ASSERT(proxy_object_);
    if (!proxy_object_ || !target_object_)
    {
        return;
    }
    const ProxySettings& s = proxy_settings_;
    const Matrix target = target_object_->getTransform();
    Matrix proxy = proxy_object_->getTransform();

    // Computed before proxy is overwritten with the blended rotation below.
    const Vector position =
        proxy.getTranslation() + (target.getTranslation() - proxy.getTranslation()) * s.speed_pos;

    // Blending the matrices element by element collapses the axes when the two
    // orientations are half a turn apart; the shorter way between the two
    // quaternions keeps the result a rotation.
    Quaternion from;
    Quaternion to;
    from.fromMatrix(proxy);
    to.fromMatrix(target);
    Quaternion::blend(from, to, s.speed_orientation).toMatrix(proxy);
    // Resets the elements outside rotation and translation, so that the result stays a plain rigid
    // transform.
    proxy.m_[3] = proxy.m_[7] = proxy.m_[11] = 0.0f;
    proxy.m_[15] = 1.0f;
    proxy.setTranslation(position);
    proxy_object_->setTransform(proxy);

    const Vector target_vel = target_object_->getLinearVel();
    Vector proxy_vel = proxy_object_->getLinearVel();
    // A slower target is matched at once, so the proxy does not run on after it brakes; a faster
    // one is approached gradually. With speed_vel at 0.5, a proxy at 5 m/s drops straight to a
    // target's 2 m/s, but one at 3 m/s rises only to 4 m/s towards a target's 5 m/s.
    if (target_vel.length2() < proxy_vel.length2())
    {
        proxy_vel = target_vel;
    }
    else
    {
        proxy_vel += (target_vel - proxy_vel) * s.speed_vel;
    }
    proxy_object_->setLinearVel(proxy_vel);

    const Vector target_ang = target_object_->getAngularVel();
    Vector proxy_ang = proxy_object_->getAngularVel();
    if (target_ang.length2() < proxy_ang.length2())
    {
        proxy_ang = target_ang;
    }
    else
    {
        proxy_ang += (target_ang - proxy_ang) * s.speed_ang_vel;
    }
    proxy_object_->setAngularVel(proxy_ang);
}

// Puts the proxy exactly on the target, either when forced or when the gap is too large to glide
// across. Does nothing for a body without a proxy.
void RigidBody::warpProxy(bool forced)
{
    if (!proxy_object_ || !target_object_)
    {
        return;
    }
    // This is the squared distance, so a warp_threshold of 4 is passed once the proxy is more than
    // 2 m away.
    const float d = (target_object_->getPosition() - proxy_object_->getPosition()).length2();
    if (!forced && !(d > proxy_settings_.warp_threshold))
    {
        return;
    }
    if (!proxy_object_->isStatic())
    {
        proxy_object_->setLinearVel(target_object_->getLinearVel());
        proxy_object_->setAngularVel(target_object_->getAngularVel());
    }
    proxy_object_->setTransform(target_object_->getTransform());
    s_log << Log::debugClass('n') << (forced ? "Forced " : "") << "warping proxy for " << *this
          << " to new position (" << d << ")\n";
}

// Compares the target's sleep state with the one last seen in sleeping_ and acts only on a change,
// so calling it repeatedly is harmless. Awake bodies belong in the actor space, sleeping ones in
// the static space. Static bodies are skipped.
void RigidBody::updateSleepState()
{
    if (!target_object_ || target_object_->isStatic())
    {
        return;
    }
    physics::OdeSimulator* simulator = target_object_->getSimulator();
    // The target has no space while a proxy exists, so it is the proxy that has to change spaces.
    physics::OdeRigidBody* colliding = proxy_object_ ? proxy_object_.get() : target_object_.get();
    const bool asleep = target_object_->isSleeping();
    if (asleep && !sleeping_)
    {
        s_log << Log::debugClass('l') << *this << " has gone to sleep.\n";
        sleeping_ = true;
        colliding->changeSpace(simulator->getActorSpace(), simulator->getStaticSpace());
        if (proxy_object_)
        {
            // frameMove() stops interpolating once the target sleeps, so without this the proxy
            // would rest short of its final place.
            warpProxy(true);
            proxy_object_->setSleeping(true);
        }
        fireEvent(RBE_GO_TO_SLEEP);
    }
    else if (!asleep && sleeping_)
    {
        s_log << Log::debugClass('l') << *this << " is now awake.\n";
        // Cleared before the waking spreads: this body is still in the static space, so a
        // neighbour's own query can find it again, and the nested call must then see no change.
        sleeping_ = false;
        wakeTouchingSleepers();
        colliding->changeSpace(simulator->getStaticSpace(), simulator->getActorSpace());
        fireEvent(RBE_WAKE_UP);
    }
}

// Waking spreads from body to body: each neighbour found runs updateSleepState(), which calls this
// method for it in turn, so a whole stack comes alive when its lowest body moves.
void RigidBody::wakeTouchingSleepers()
{
    // Sleeping bodies sit in the static space, which the simulator does not
    // collide with itself: they only notice a neighbour that starts to move
    // through this query. The bodies are woken after the query has finished,
    // so that no collision space is changed while it is being walked.
    physics::OdeCollisionSpace* static_space = target_object_->getSimulator()->getStaticSpace();
    std::vector<RigidBody*> touching;
    for (const std::unique_ptr<physics::OdeGeom>& geom : target_object_->getGeoms())
    {
        // A sensor holds nothing up. Some are huge (a beacon's reach spans
        // the level's height), and a query with one against the terrain
        // makes the collider take tens of megabytes at once, which the heap
        // keeps after every level change.
        if (geom->isSensor())
            continue;
        static_space->collide2(geom.get(), [this, &touching](const physics::CollisionInfo& info) {
            // Geoms without an owning rigid body give null and are passed over.
            RigidBody* other = info.geom2 ? info.geom2->getUserData() : nullptr;
            // Two bodies can touch through several geoms, and each neighbour should be listed
            // once.
            if (other && other != this &&
                std::find(touching.begin(), touching.end(), other) == touching.end())
            {
                touching.push_back(other);
            }
            // The query only collects neighbours, so no contact is requested.
            return physics::ContactGenerationWrapper(false);
        });
    }
    for (RigidBody* other : touching)
    {
        // Waking an earlier neighbour fires events, and their observers may have scheduled this
        // one for deletion in the meantime.
        if (other->target_object_ && !other->isScheduledForDeletion())
        {
            other->target_object_->setSleeping(false);
            // Called directly, so the neighbour changes space and passes the waking on now instead
            // of at its next frameMove().
            other->updateSleepState();
        }
    }
}

bool RigidBody::isStatic() const
{
    OMBREL_ASSERT(target_object_);
    return target_object_ && target_object_->isStatic();
}

// The order differs by direction because updateSleepState() returns early for a static body.
void RigidBody::setStatic(bool is_static)
{
    OMBREL_ASSERT(target_object_);
    if (!target_object_ || target_object_->isStatic() == is_static)
    {
        return;
    }
    if (is_static)
    {
        // Put to sleep while still dynamic, so that the move to the static space and the sleep
        // event take place before the flag is set.
        target_object_->setSleeping(true);
        updateSleepState();
    }
    target_object_->setStatic(is_static);
    if (proxy_object_)
    {
        proxy_object_->setStatic(is_static);
    }
    if (!is_static)
    {
        // Only now that the flag is cleared can the sleep state be evaluated; an awake body leaves
        // the static space here.
        updateSleepState();
    }
}

bool RigidBody::isSleeping() const
{
    OMBREL_ASSERT(target_object_);
    // Without a target body the object counts as asleep.
    return !target_object_ || target_object_->isSleeping();
}

void RigidBody::setSleeping(bool sleep)
{
    OMBREL_ASSERT(target_object_);
    if (!target_object_)
    {
        return;
    }
    target_object_->setSleeping(sleep);
    // Applies the change of space and fires the event at once, without waiting for the next frame.
    updateSleepState();
}

// Moves target and proxy together, so the proxy does not glide across the gap. Observers learn of
// the jump through RBE_TELEPORTED.
void RigidBody::setPosition(const Vector& position)
{
    OMBREL_ASSERT(target_object_);
    if (!target_object_)
    {
        return;
    }
    target_object_->setPosition(position);
    if (proxy_object_)
    {
        proxy_object_->setPosition(position);
    }
    fireEvent(RBE_TELEPORTED);
}

void RigidBody::setTransform(const Matrix& transform)
{
    OMBREL_ASSERT(target_object_);
    if (!target_object_)
    {
        return;
    }
    target_object_->setTransform(transform);
    if (proxy_object_)
    {
        proxy_object_->setTransform(transform);
    }
    fireEvent(RBE_TELEPORTED);
}

Vector RigidBody::getPosition() const
{
    OMBREL_ASSERT(target_object_);
    return target_object_ ? target_object_->getPosition() : Vector();
}

// With from_proxy this gives the smoothed pose, or the target's own pose when there is no proxy.
Matrix RigidBody::getTransform(bool from_proxy) const
{
    if (from_proxy && proxy_object_)
    {
        return proxy_object_->getTransform();
    }
    OMBREL_ASSERT(target_object_);
    return target_object_ ? target_object_->getTransform() : Matrix();
}

// Sets the target only; a proxy picks the velocity up through handleProxyInterpolation().
void RigidBody::setLinearVel(const Vector& velocity)
{
    OMBREL_ASSERT(target_object_);
    if (target_object_)
    {
        target_object_->setLinearVel(velocity);
    }
}

void RigidBody::setAngularVel(const Vector& velocity)
{
    OMBREL_ASSERT(target_object_);
    if (target_object_)
    {
        target_object_->setAngularVel(velocity);
    }
}

Vector RigidBody::getLinearVel() const
{
    OMBREL_ASSERT(target_object_);
    return target_object_ ? target_object_->getLinearVel() : Vector();
}

Vector RigidBody::getAngularVel() const
{
    OMBREL_ASSERT(target_object_);
    return target_object_ ? target_object_->getAngularVel() : Vector();
}

Vector RigidBody::getLocalAngularVel() const
{
    OMBREL_ASSERT(target_object_);
    return target_object_ ? target_object_->getLocalAngularVel() : Vector();
}

// Where a proxy exists it does the colliding, so leaving out also_proxy changes only the target's
// category.
void RigidBody::setCollisionCategory(unsigned category, bool also_proxy)
{
    OMBREL_ASSERT(target_object_);
    if (target_object_)
    {
        target_object_->setCollisionCategory(category);
    }
    if (also_proxy && proxy_object_)
    {
        proxy_object_->setCollisionCategory(category);
    }
}

void RigidBody::applyActivationPoints(std::uint32_t points, const std::string& appendix)
{
    OMBREL_ASSERT(target_object_);
    if (target_object_ && target_object_->consumeActivationPoints(points))
    {
        // Observers get a pointer to this local copy, which is valid only during the call.
        std::string text = appendix;
        fireEvent(RBE_ACTIVATED, &text);
    }
}

// An id of -1 means that no event is pending. Starting from none, 5 schedules an event, a
// following 3 moves that same event to 3 s from now, and 0 removes it.
void RigidBody::setLifetime(float seconds)
{
    Scheduler& scheduler = Scheduler::instance();
    if (lifetime_event_id_ == -1)
    {
        if (seconds == 0.0f)
        {
            return;
        }
        lifetime_event_id_ = scheduler.addEvent([this](void*) { onLifetimeExpired(); }, seconds, nullptr,
                                                "RigidBody::onLifetimeExpired", fp_group_);
    }
    else if (seconds == 0.0f)
    {
        scheduler.removeTask(lifetime_event_id_, fp_group_);
        lifetime_event_id_ = -1;
    }
    else
    {
        scheduler.rescheduleTask(lifetime_event_id_, seconds);
    }
}

float RigidBody::getLifetime() const
{
    if (lifetime_event_id_ == -1)
    {
        return 0.0f;
    }
    return Scheduler::instance().getExecutionDelay(lifetime_event_id_);
}

void RigidBody::onLifetimeExpired()
{
    // The event has run and its id is spent. It is cleared before observers are told, so that a
    // setLifetime() call from one of them schedules a new event instead of moving the old one.
    lifetime_event_id_ = -1;
    std::string appendix = LIFETIME_APPENDIX;
    fireEvent(RBE_ACTIVATED, &appendix);
}

// Detaches the geoms from the simulator and their space, and from the water's records. The body
// itself remains, so its pose can still be read until the destructor runs.
void RigidBody::removeFromCollision(physics::OdeRigidBody* body)
{
    physics::OdeSimulator* simulator = body->getSimulator();
    for (const std::unique_ptr<physics::OdeGeom>& geom : body->getGeoms())
    {
        if (simulator)
        {
            simulator->forgetGeom(geom.get());
        }
        geom->setSpace(nullptr);
    }
    Water::forgetBody(body);
    Water::forgetWaterShapesOf(body);
}

void RigidBody::scheduleForDeletion()
{
    // The destructor calls this again, and the collision part must not be repeated for a body
    // already scheduled.
    if (!isScheduledForDeletion())
    {
        if (proxy_object_)
        {
            removeFromCollision(proxy_object_.get());
        }
        else if (target_object_)
        {
            // Bodies resting on this one must wake and fall.
            target_object_->setSleeping(false);
            // Runs before the geoms are taken out below, since waking moves them between spaces
            // and uses them to find the neighbours.
            updateSleepState();
        }
        if (target_object_)
        {
            removeFromCollision(target_object_.get());
        }
    }
    GameObject::scheduleForDeletion();
}

// Replaces the clock for all rigid bodies at once; an empty function restores the default.
void RigidBody::setNetworkClock(udpeer::Clock clock)
{
    networkClock() = clock ? std::move(clock) : udpeer::Clock(&udpeer::getTime);
}

std::uint32_t RigidBody::getNetworkTime() { return networkClock()(); }

// The base class never reports itself as unchanged. isPoseUnchangedSinceSent() offers the pose
// comparison separately.
bool RigidBody::isUnchangedSinceSent() const { return false; }

// Stores the pose that isPoseUnchangedSinceSent() compares with. Without a target body the record
// is marked invalid, and that comparison then answers false.
void RigidBody::rememberSentState(std::uint32_t network_time)
{
    sent_.valid = target_object_ != nullptr;
    sent_.time = network_time;
    if (target_object_)
        sent_.pose = target_object_->getTransform();
}

// True only for a body that is nearly at rest and still close to the pose last remembered. Because
// it compares with that pose and not with the previous frame, slow drift adds up until it exceeds
// a tolerance.
bool RigidBody::isPoseUnchangedSinceSent() const
{
    if (!sent_.valid || !target_object_)
        return false;
    // A moving body counts as changed even if it happens to pass through the remembered pose.
    if (target_object_->getLinearVel().length() > REST_LINEAR_SPEED ||
        target_object_->getAngularVel().length() > REST_ANGULAR_SPEED)
        return false;
    const Matrix pose = target_object_->getTransform();
    if ((pose.getTranslation() - sent_.pose.getTranslation()).length() > REST_POSITION_TOLERANCE)
        return false;
    Quaternion now;
    Quaternion sent;
    now.fromMatrix(pose);
    sent.fromMatrix(sent_.pose);
    // A quaternion and its negative describe the same rotation, so the sign nearest to the current
    // one is used. For small turns the length is about half the angle: 0.02 rad gives roughly
    // 0.01.
    return (now - sent.nearestTo(now)).length() <= REST_ORIENTATION_TOLERANCE;
}
