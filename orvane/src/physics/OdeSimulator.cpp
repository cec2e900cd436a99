/*
 * Owns an ODE world with one space for static shapes and one for actors, and advances it step by
 * step. createBody turns a description into a listed live body, which removeBody takes off the
 * list when the body is deleted. Each frameMove updates the swept shapes, runs collision, applies
 * damping and speed caps, steps the world and discards the contact joints. ODE itself is set up by
 * the first simulator and closed by the last, through a shared count.
 */
#include "physics/OdeSimulator.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <ode/ode.h>

#include "Assert.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "profiler/Profiler.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeContinuousGeom.h"
#include "physics/OdeConversions.h"
#include "physics/OdeRigidBody.h"

namespace physics
{

const float OdeSimulator::MAX_LINEAR_VELOCITY = 50.0f;
const float OdeSimulator::MAX_ANGULAR_VELOCITY = 20.0f;

namespace
{
unsigned g_num_simulators = 0;

float readFloat(GlobalParameters& params, const std::string& key)
{
    const float value = *params.get<float>(key);
    // A NaN or infinity would spread through the simulation, so it is refused when the settings
    // are read.
    if (!std::isfinite(value))
        throw Exception("Parameter ") << key << " is not a finite number";
    return value;
}

// The caps work on components, not on length: (50, 50, 50) has a length of about 86.6 and still
// passes a limit of 50.
float largestAbsComponent(const Vector& v)
{
    return std::max(std::fabs(v.x_), std::max(std::fabs(v.y_), std::fabs(v.z_)));
}

// Scales v so that its largest component (by magnitude) becomes limit and the
// others keep their ratios; dividing component-wise makes that one exact.
Vector capVector(const Vector& v, float largest, float limit)
{
    // For (100, 50, 0) with limit 50 the largest is 100 and the result is (50, 25, 0). Callers
    // pass a largest above a positive limit, so the division is never by zero.
    return Vector(v.x_ / largest * limit, v.y_ / largest * limit, v.z_ / largest * limit);
}

// Bits, so that one entry per body in capped_kinds_ can record both kinds.
constexpr std::uint8_t LINEAR_CAP = 1;
constexpr std::uint8_t ANGULAR_CAP = 2;
} // namespace

OdeSimulator::Settings OdeSimulator::Settings::fromGlobalParameters()
{
    GlobalParameters& params = GlobalParameters::instance();
    Settings s;
    s.gravity = readFloat(params, "physics.gravity");
    s.auto_disable_lin_threshold = readFloat(params, "physics.auto_disable_lin_threshold");
    s.auto_disable_ang_threshold = readFloat(params, "physics.auto_disable_ang_threshold");
    s.auto_disable_time = readFloat(params, "physics.auto_disable_time");
    s.auto_disable_steps = *params.get<unsigned>("physics.auto_disable_steps");
    s.lin_dampening = readFloat(params, "physics.lin_dampening");
    s.ang_dampening = readFloat(params, "physics.ang_dampening");
    s.water_dampening_factor = readFloat(params, "physics.water_dampening_factor");
    return s;
}

OdeSimulator::OdeSimulator(const std::string& name) : OdeSimulator(name, Settings::fromGlobalParameters()) {}

OdeSimulator::OdeSimulator(const std::string& name, const Settings& settings)
    : name_(name), settings_(settings)
{
    // ODE's initialisation is global to the process, so it is done just for the first simulator
    // alive.
    if (g_num_simulators == 0)
    {
        dInitODE2(0);
        dAllocateODEDataForThread(dAllocateMaskAll);
    }
    ++g_num_simulators;

    world_ = dWorldCreate();
    static_space_ = std::make_unique<OdeCollisionSpace>(name_ + "-static", true);
    actor_space_ = std::make_unique<OdeCollisionSpace>(name_ + "-actor", true);
    // Every shape in it moves every step: a hash space would rebuild its
    // table (and allocate for it) each time.
    actor_space_->makeSweepAndPrune();
    contact_group_ = dJointGroupCreate(0);

    // A positive gravity setting pulls towards negative y.
    dWorldSetGravity(world_, 0, -settings_.gravity, 0);
    // ODE corrects about a fifth of a joint's position error per step; the small CFM makes
    // constraints slightly soft, which steadies the solver.
    dWorldSetERP(world_, 0.2f);
    dWorldSetCFM(world_, 0.0001f);
    // Every pair of categories collides until enableCollision switches it off.
    collide_bits_.fill(0xffffffffu);

    // These are defaults that ODE copies into a body on creation, so they have to be set before
    // the first createBody.
    dWorldSetAutoDisableFlag(world_, 1);
    dWorldSetAutoDisableLinearThreshold(world_, settings_.auto_disable_lin_threshold);
    dWorldSetAutoDisableAngularThreshold(world_, settings_.auto_disable_ang_threshold);
    dWorldSetAutoDisableTime(world_, settings_.auto_disable_time);
    dWorldSetAutoDisableSteps(world_, static_cast<int>(settings_.auto_disable_steps));

    // The console is given the counter's address, so the destructor deregisters it before the
    // member goes.
    Console::instance().addVariable("num_dynamic_bodies_" + name_, &num_awake_bodies_, fp_group_);
}

OdeSimulator::~OdeSimulator()
{
    s_log << Log::debugClass('d') << "OdeSimulator destructor\n";
    // Leftover bodies go before the spaces and the world, because their shapes sit in those spaces
    // and their ODE bodies in that world. Deleting one calls removeBody, which shrinks the list,
    // so the loop takes the front each time instead of iterating.
    if (!body_.empty())
    {
        s_log << Log::debugClass('d') << "There are still " << static_cast<unsigned>(body_.size())
              << " bodies in the simulator. Cleaning up...\n";
        while (!body_.empty())
        {
            OdeRigidBody* body = body_.front();
            delete body;
            // The body takes itself off the list; make sure of it all the same.
            if (!body_.empty() && body_.front() == body)
                body_.erase(body_.begin());
        }
        s_log << Log::debugClass('d') << "Finished cleaning up.\n";
    }
    static_space_.reset();
    actor_space_.reset();
    dJointGroupDestroy(contact_group_);
    dWorldDestroy(world_);
    if (--g_num_simulators == 0)
        dCloseODE();
    fp_group_.deregisterAll();
}

unsigned OdeSimulator::getNumSimulators() { return g_num_simulators; }

// Keeps the table symmetric: disabling 1 and 3 clears bit 3 of entry 1 and bit 1 of entry 3.
// Categories from 32 up are rejected, as a shift that wide is undefined. The rules are meant to be
// fixed before any body exists.
void OdeSimulator::enableCollision(unsigned cat1, unsigned cat2, bool enable)
{
    OMBREL_ASSERT(body_.empty());
    OMBREL_ASSERT(cat1 < 32);
    OMBREL_ASSERT(cat2 < 32);
    if (cat1 >= 32 || cat2 >= 32)
        return;
    if (enable)
    {
        collide_bits_[cat1] |= 1u << cat2;
        collide_bits_[cat2] |= 1u << cat1;
    }
    else
    {
        collide_bits_[cat1] &= ~(1u << cat2);
        collide_bits_[cat2] &= ~(1u << cat1);
    }
}

std::uint32_t OdeSimulator::getCollideBits(unsigned category) const
{
    OMBREL_ASSERT(category < 32);
    return category < 32 ? collide_bits_[category] : 0u;
}

// The caller gets a raw pointer and may delete the body at any time before the simulator goes;
// otherwise the simulator's destructor does it.
OdeRigidBody* OdeSimulator::createBody(const OdeRigidBody& description)
{
    const dBodyID id = dBodyCreate(world_);
    std::unique_ptr<OdeRigidBody> body;
    try
    {
        body = description.instantiate(id, this);
    }
    catch (...)
    {
        // A failed instantiate has given up its hold on the ODE body, so it is destroyed exactly
        // once, here.
        dBodyDestroy(id);
        throw;
    }
    body_.push_back(body.get());
    return body.release();
}

void OdeSimulator::removeBody(OdeRigidBody* body)
{
    const auto it = std::find(body_.begin(), body_.end(), body);
    if (it == body_.end())
    {
        OMBREL_ASSERT(!"Tried to remove nonexisting body from simulator");
        return;
    }
    body_.erase(it);
    // Entries are keyed by address. One left behind would silence the log for a new body allocated
    // at the same place.
    capped_kinds_.erase(body);
}

// The list holds bare pointers that frameMove follows, so a swept shape must be removed before it
// is deleted.
void OdeSimulator::addContinuousGeom(OdeContinuousGeom* geom) { continuous_geom_.push_back(geom); }

void OdeSimulator::removeContinuousGeom(OdeContinuousGeom* geom)
{
    const auto it = std::find(continuous_geom_.begin(), continuous_geom_.end(), geom);
    if (it == continuous_geom_.end())
    {
        s_log << Log::error << "Attempt to remove nonexisting OdeContinuousGeom\n";
        return;
    }
    continuous_geom_.erase(it);
}

void OdeSimulator::frameMove(float dt)
{
    if (!std::isfinite(dt) || dt < 0.0f)
    {
        s_log << Log::error << "OdeSimulator " << name_ << ": invalid time step " << dt << " ignored\n";
        return;
    }
    if (dt == 0.0f)
        return; // nothing to advance (a paused world); ODE rejects empty steps
    profiler::ProfileScope profile("OdeSimulator::frameMove");
    for (OdeContinuousGeom* geom : continuous_geom_)
        geom->update();
    actor_space_->collide(nullptr, false);
    actor_space_->collide(static_space_.get(), true);
    // Damping is applied as forces and torques, which the next step uses up, so it has to come
    // before the step.
    applyDampingAndCaps();
    {
        profiler::ProfileScope step("step");
        dWorldQuickStep(world_, dt);
    }
    // Contacts hold for a single step; kept longer, they would pile up and go on constraining
    // bodies that have since moved apart.
    dJointGroupEmpty(contact_group_);
}

// For each awake body, linear and angular motion are handled separately: a speed over its cap is
// cut back, any other is damped, never both in one step.
void OdeSimulator::applyDampingAndCaps()
{
    num_awake_bodies_ = 0;
    for (OdeRigidBody* body : body_)
    {
        if (body->isSleeping())
            continue;
        ++num_awake_bodies_;
        const dBodyID id = body->getId();

        const Vector v = toVector(dBodyGetLinearVel(id));
        const float maxV = largestAbsComponent(v);
        if (maxV > MAX_LINEAR_VELOCITY)
        {
            const Vector capped = capVector(v, maxV, MAX_LINEAR_VELOCITY);
            dBodySetLinearVel(id, capped.x_, capped.y_, capped.z_);
            logCapping("Capping linear velocity for ", *body, LINEAR_CAP);
        }
        else
        {
            // Scaling by mass makes the slowdown independent of it. Mass 4, dampening 0.5 and
            // velocity (10, 0, 0) give factor -2 and force (-20, 0, 0), a deceleration of 5.
            float factor = -(body->getMass() * settings_.lin_dampening);
            if (body->isInWater())
                factor *= settings_.water_dampening_factor;
            dBodyAddForce(id, v.x_ * factor, v.y_ * factor, v.z_ * factor);
        }

        // Taken in body axes because ODE's inertia tensor is in body axes; the cap is therefore
        // checked along those axes too, and a capped value is turned back to world axes.
        const Vector w = body->getLocalAngularVel();
        const float maxW = largestAbsComponent(w);
        if (maxW > MAX_ANGULAR_VELOCITY)
        {
            const Vector capped = body->vectorToWorld(capVector(w, maxW, MAX_ANGULAR_VELOCITY));
            dBodySetAngularVel(id, capped.x_, capped.y_, capped.z_);
            logCapping("Capping angular velocity for ", *body, ANGULAR_CAP);
        }
        else
        {
            dMass mass;
            dBodyGetMass(id, &mass);
            // Inertia tensor times angular velocity, with rows four elements apart. Scaling the
            // torque by inertia plays the part that mass plays in the linear case.
            Vector t(static_cast<float>(mass.I[0] * w.x_ + mass.I[1] * w.y_ + mass.I[2] * w.z_),
                     static_cast<float>(mass.I[4] * w.x_ + mass.I[5] * w.y_ + mass.I[6] * w.z_),
                     static_cast<float>(mass.I[8] * w.x_ + mass.I[9] * w.y_ + mass.I[10] * w.z_));
            if (body->isInWater())
                t *= settings_.water_dampening_factor;
            t *= -settings_.ang_dampening;
            dBodyAddRelTorque(id, t.x_, t.y_, t.z_);
        }
    }
}

// Logs each kind of capping once per body, so that a body held at its limit does not flood the log
// every step. A body seen for the first time gets an entry of 0.
void OdeSimulator::logCapping(const char* what, const OdeRigidBody& body, std::uint8_t kind)
{
    std::uint8_t& logged = capped_kinds_[&body];
    if (logged & kind)
        return;
    logged |= kind;
    std::ostringstream owner;
    body.printUserData(owner);
    s_log << Log::debugClass('p') << what << body.getName() << " which is at " << body.getPosition()
          << " and belongs to " << owner.str() << "\n";
}

void OdeSimulator::createContactJoint(const dContact& contact, OdeRigidBody* body1, OdeRigidBody* body2)
{
    const dJointID joint = dJointCreateContact(world_, contact_group_, &contact);
    // ODE takes a null body as the static environment, so a contact can hold one body against the
    // fixed world.
    dJointAttach(joint, body1 ? body1->getId() : nullptr, body2 ? body2->getId() : nullptr);
}

void OdeSimulator::forgetGeom(OdeGeom* geom)
{
    static_space_->forgetGeom(geom);
    actor_space_->forgetGeom(geom);
}

void OdeSimulator::dump() const
{
    std::ostringstream text;
    text << "\n(" << g_num_simulators << ") OdeSimulator \"" << name_ << "\" : \n";
    for (const OdeRigidBody* body : body_)
        text << *body << "\n";
    text << "\n";
    s_log << text.str();
}

} // namespace physics
