/*
 * Shows an instant-hit weapon's fire on the client. While it fires, a repeating task fits the
 * tracers' lifetime to the distance of the obstacle, and a self-renewing event shows the hit
 * effect. Both cast the ray from the tank first and then read the hit state this leaves in the
 * weapon. Starting looks up the tracers, schedules both jobs and then turns on group and sound;
 * stopping undoes this.
 */
#include "weapons/InstantHitWeaponClient.h"

#include <algorithm>
#include <cmath>

#include "Assert.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeRigidBody.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, InstantHitWeaponClient>
    registrar("InstantHitWeaponClient");

std::string sectionString(const std::string& section, const char* key)
{
    return *GlobalParameters::instance().get<std::string>(section + "." + key);
}

void writeVector(udpeer::BitStream& stream, const Vector& v)
{
    stream.write(v.x_);
    stream.write(v.y_);
    stream.write(v.z_);
}
} // namespace

// The scheduled callbacks capture this object, so they must be gone before it is.
InstantHitWeaponClient::~InstantHitWeaponClient() { fp_group_.deregisterAll(); }

std::string InstantHitWeaponClient::getType() const { return "InstantHitWeaponClient"; }

void InstantHitWeaponClient::init(Controllable* tank, const std::string& section)
{
    WeaponSystem::init(tank, section);
    // The emitters belong to the tank's visual, so a new set-up drops the old pointers and allows
    // a fresh search.
    tracer_effects_.clear();
    tracers_looked_up_ = false;
    findTracers();
}

void InstantHitWeaponClient::findTracers()
{
    // The weapons a tank is made with are set up before its model is loaded:
    // they look for their tracers again once it is there, at the latest when
    // they first fire.
    WeaponEffects* effects = getWeaponEffects();
    Tank* carrier = getCarryingTank();
    if (tracers_looked_up_ || !effects || !carrier || !effects->hasVisual(*carrier))
        return;
    // Set only once the model is there, so earlier calls leave the search open; after that even an
    // empty result is final.
    tracers_looked_up_ = true;
    const std::string& section = getSection();
    tracer_effects_ = effects->findTracerEmitters(*carrier, sectionString(section, "tracer_effect"));
    if (tracer_effects_.empty())
        s_log << Log::warning << "No tracer effect found for " << section << "\n";
    // The distance of 1.0 is only a probe: whether a lifetime exists depends on the speed alone.
    for (const WeaponEffects::TracerEmitter* emitter : tracer_effects_)
        if (!tracerLifetime(1.0f, emitter->getMeanSpeed()))
            s_log << Log::warning << "A tracer emitter of " << section << " shoots at speed "
                  << emitter->getMeanSpeed() << "; its particles keep the lifetime of their effect\n";
}

bool InstantHitWeaponClient::startFiring()
{
    if (!WeaponSystem::startFiring())
        return false;
    s_log << Log::debugClass('l') << "startFiringClient\n";
    findTracers();
    task_tracer_ =
        Scheduler::instance().addTask([this](float period) { handleTracerDistance(period); }, TRACER_PERIOD,
                                      "InstantHitWeapon::handleTracerDistance", fp_group_);
    // Called directly, so the first hit shows at once instead of after one interval; the call also
    // schedules its successor.
    handleHitFeedback();

    WeaponEffects* effects = getWeaponEffects();
    Tank* tank = getCarryingTank();
    if (effects && tank && effects->hasVisual(*tank))
    {
        effects->setFiringEffects(*tank, sectionString(getSection(), "effect_group"), true);
        // The previous burst must have released its sound in stopFiring; a handle still held here
        // means start and stop did not pair up.
        OMBREL_ASSERT(!snd_firing_);
        snd_firing_ = effects->startLoopingSound(*tank, sectionString(getSection(), "sound_effect"), 0.5f);
    }
    return true;
}

bool InstantHitWeaponClient::stopFiring()
{
    // When the base class refuses the stop, no feedback event or sound may be left over from a
    // burst.
    if (!WeaponSystem::stopFiring())
    {
        OMBREL_ASSERT(task_hitfeedback_ == INVALID_TASK_HANDLE);
        OMBREL_ASSERT(!snd_firing_);
        return false;
    }
    // Releasing the handle ends the loop after its current pass rather than cutting it off.
    snd_firing_.reset();
    Scheduler& scheduler = Scheduler::instance();
    if (task_tracer_ != INVALID_TASK_HANDLE)
        scheduler.removeTask(task_tracer_, fp_group_);
    if (task_hitfeedback_ != INVALID_TASK_HANDLE)
        scheduler.removeTask(task_hitfeedback_, fp_group_);
    // Cleared handles keep a later stop from removing a task twice and satisfy the assertion
    // above.
    task_tracer_ = INVALID_TASK_HANDLE;
    task_hitfeedback_ = INVALID_TASK_HANDLE;

    WeaponEffects* effects = getWeaponEffects();
    Tank* tank = getCarryingTank();
    if (effects && tank && effects->hasVisual(*tank))
        effects->setFiringEffects(*tank, sectionString(getSection(), "effect_group"), false);
    return true;
}

void InstantHitWeaponClient::onOverheated()
{
    WeaponEffects* effects = getWeaponEffects();
    Tank* tank = getCarryingTank();
    if (effects && tank && effects->hasVisual(*tank))
        effects->playSound(*tank, *GlobalParameters::instance().get<std::string>("sfx.mg_overheating"));
}

void InstantHitWeaponClient::castFromTank()
{
    Tank* tank = getCarryingTank();
    // The simulator comes from the target body, not the proxy; without a tank or target the cast
    // gets null.
    castRay(tank && tank->getTarget() ? tank->getTarget()->getSimulator() : nullptr);
}

void InstantHitWeaponClient::handleHitFeedback()
{
    OMBREL_ASSERT(getTank());
    // The event that led here has already run, so its handle must not be removed by a stop any
    // more.
    task_hitfeedback_ = INVALID_TASK_HANDLE;
    castFromTank();
    WeaponEffects* effects = getWeaponEffects();
    // A miss shows nothing, but the next event is still scheduled below, so feedback resumes once
    // something is hit.
    if (hasHit() && effects)
    {
        udpeer::BitStream message;
        writeHitMessage(message);
        effects->showHit(message);
    }
    // Read anew each round, so a changed interval applies from the next event on.
    const float interval = *GlobalParameters::instance().get<float>(getSection() + ".feedback_interval");
    task_hitfeedback_ = Scheduler::instance().addEvent([this](void*) { handleHitFeedback(); }, interval,
                                                       nullptr, "Hit Feedback", fp_group_);
}

void InstantHitWeaponClient::handleTracerDistance(float)
{
    // Refreshes the hit distance that the lifetimes below are computed from.
    castFromTank();
    for (WeaponEffects::TracerEmitter* emitter : tracer_effects_)
        if (const std::optional<float> lifetime = tracerLifetime(getHitDistance(), emitter->getMeanSpeed()))
            emitter->setParticleLifetime(*lifetime);
}

std::optional<float> InstantHitWeaponClient::tracerLifetime(float distance, float mean_speed)
{
    // A lifetime of 0 or infinity would keep the particles for ever, and a
    // tracer that does not move never reaches the obstacle anyway.
    if (!(mean_speed > 0.0f) || !std::isfinite(mean_speed))
        return std::nullopt;
    return std::max(distance - 0.1f, 0.1f) / mean_speed;
}

// The section name must match exactly; an unknown one logs a warning and is sent with the code of
// "mg".
std::uint8_t InstantHitWeaponClient::getWeaponCode() const
{
    const std::string& section = getSection();
    if (section == "mg")
        return 5;
    if (section == "flamethrower")
        return 6;
    if (section == "laser")
        return 7;
    if (section == "tractor_beam")
        return 8;
    s_log << Log::warning << " Unknown weapon hit type in InstantHitWeapon.\n";
    return 5;
}

// Fields go out in a fixed order the reader has to share: shooter, owner of what was hit, hit
// point, normal, weapon code, target type. Without a tank the shooter is unassigned and the muzzle
// is a default matrix.
void InstantHitWeaponClient::writeHitMessage(udpeer::BitStream& stream) const
{
    const Tank* tank = getCarryingTank();
    const udpeer::SystemAddress shooter = tank ? tank->getOwner() : udpeer::UNASSIGNED;
    const Matrix muzzle = tank ? tank->getBarrelTransform() : Matrix();
    stream.write(shooter.binaryAddress);
    stream.write(shooter.port);
    stream.write(getHitOwner().binaryAddress);
    stream.write(getHitOwner().port);
    // The hit point is rebuilt from the muzzle: at z = 10 with its z axis along +z, a distance of
    // 4 gives z = 6.
    writeVector(stream, muzzle.getTranslation() - muzzle.getZ() * getHitDistance());
    // The hit effect faces along this field, as along the normal of the
    // server's hit command: the surface's normal turned toward the shooter
    // (the muzzle fires along -z), not the contact's position.
    Vector normal = getHitNormal();
    // A normal of (0, 0, -1) against a muzzle z axis of (0, 0, 1) gives -1 and is flipped to (0,
    // 0, 1), back toward the shooter.
    if (dot(normal, muzzle.getZ()) < 0.0f)
        normal = -normal;
    writeVector(stream, normal);
    stream.write(getWeaponCode());
    const std::string& type = getHitType();
    // Sent as one byte: 1 for a tank, 3 for water, 0 for anything else.
    stream.write(std::uint8_t(type == "Tank" ? 1 : type == "Water" ? 3 : 0));
}
