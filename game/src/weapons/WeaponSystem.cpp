/*
 * Runs a weapon from the key press to the shot. setFireButton or a received state starts a
 * scheduler task whose handler, fire, calls doFire, then charges heat and ammunition and stops the
 * task once no further shot is possible. Firing, overheated and blocked are not flags but task
 * handles other than INVALID_TASK_HANDLE, so a handle must be reset when its task ends. init has
 * to come before anything that reads a setting, since the keys are built from section_.
 */
#include "weapons/WeaponSystem.h"

#include <algorithm>

#include "Assert.h"
#include "objects/Controllable.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

WeaponLogicServer* WeaponSystem::game_logic_server_ = nullptr;
GameLogicClientCommon* WeaponSystem::game_logic_client_ = nullptr;

WeaponSystem::WeaponSystem() = default;

// The task handlers capture this, so none may stay scheduled once the weapon is gone.
WeaponSystem::~WeaponSystem() { fp_group_.deregisterAll(); }

std::string WeaponSystem::getType() const { return "WeaponSystem"; }

bool& WeaponSystem::debugSwitch()
{
    static bool debug = false;
    return debug;
}

void WeaponSystem::init(Controllable* tank, const std::string& section)
{
    // Read first, so that a section without settings leaves the weapon as it was.
    const unsigned max_ammo = *GlobalParameters::instance().get<unsigned>(section + ".max_ammo");
    tank_ = tank;
    section_ = section;
    // These addresses belong to the previous section's settings; null makes stepParam look them up
    // again under the new one.
    heating_per_sec_ = nullptr;
    cooldown_per_sec_ = nullptr;
    // A weapon with unlimited ammunition holds one unit that is never used up.
    const std::uint32_t ammo = max_ammo > 1 ? max_ammo : 1;
    // A max_ammo of 0 or 1 gives 1 unit, 20 gives 20. Only with 0 does setAmmo refuse every
    // change, which keeps that one unit for good.
    if (ammo != ammo_)
    {
        ammo_ = ammo;
        setTankDirty();
    }
}

void WeaponSystem::frameMove(float dt)
{
    if (isFiring())
    {
        if (!debugSwitch())
        {
            heat_ += dt * stepParam(heating_per_sec_, "heating_per_sec");
            checkHeat();
        }
    }
    else if (!isOverheated())
    {
        // No lower bound here: checkHeat brings the value back into [0, 1].
        heat_ -= dt * stepParam(cooldown_per_sec_, "cooldown_per_sec");
    }
}

float WeaponSystem::getHeat() const { return heat_; }

void WeaponSystem::writeState(udpeer::BitStream& stream)
{
    stream.write(ammo_);
    assertInvariant();
    stream.write(isFiring());
    stream.write(shot_fired_);
    shot_fired_ = false;
    stream.write(overheated_latch_);
    overheated_latch_ = false;
}

void WeaponSystem::readState(udpeer::BitStream& stream)
{
    std::uint32_t ammo = 0;
    if (!stream.read(ammo))
    {
        s_log << Log::error << "Weapon state of " << section_ << " ends before its ammunition; ignored.\n";
        return;
    }
    // Stored directly instead of through setAmmo: the server's count is taken unclamped and does
    // not mark the tank dirty.
    ammo_ = ammo;

    // Flags that a short state lacks count as off.
    bool firing = false;
    bool shot = false;
    bool overheated = false;
    // All three flags are read before the return for local weapons below, so the stream ends up
    // behind this weapon's state in either case.
    if (!stream.read(firing) || !stream.read(shot) || !stream.read(overheated))
    {
        s_log << Log::warning << "Weapon state of " << section_
              << " ends before its flags; missing flags are off.\n";
    }

    // The local player's own weapons run from its own input.
    if (tank_ && tank_->isLocallyControlled() && tank_->getLocation() == CL_CLIENT)
    {
        return;
    }

    if (firing)
    {
        startFiring();
    }
    else
    {
        // If the weapon was firing here, stopping it also blocks it, and the fire call below then
        // does nothing; the extra shot comes only from a weapon that was idle and unblocked.
        stopFiring();
        // A shot fired and finished between two states still plays once.
        if (shot)
        {
            fire(0.0f);
            blockFiring();
        }
    }

    if (overheated && !isOverheated())
    {
        // checkHeat acts only at exactly 1, so the heat is raised first; it then stops the weapon
        // and starts the cooldown as for a local overheating.
        heat_ = 1.0f;
        checkHeat();
    }
}

bool WeaponSystem::startFiring()
{
    if (isOverheated())
    {
        return false;
    }
    assertInvariant();
    if (isFiring())
    {
        return false;
    }
    const float period = param("fire_dt");
    setTankDirty();
    task_fire_ =
        Scheduler::instance().addTask([this](float p) { fire(p); }, period, "WeaponSystem::fire", fp_group_);
    return true;
}

bool WeaponSystem::stopFiring()
{
    // setFireButton calls this in every frame without a usable press. Returning early for an idle
    // weapon keeps those calls from pushing the end of the block further away.
    if (!isFiring())
    {
        return false;
    }
    setTankDirty();
    Scheduler::instance().removeTask(task_fire_, fp_group_);
    task_fire_ = INVALID_TASK_HANDLE;
    assertInvariant();
    blockFiring();
    return true;
}

bool WeaponSystem::setFireButton(bool pressed)
{
    if (pressed && canFire())
    {
        if (refiresWhileHeld() || !fire_button_pressed_)
        {
            startFiring();
        }
    }
    else
    {
        stopFiring();
    }
    // Stored even when the weapon could not fire. A weapon that needs a fresh press and was
    // pressed during a block must therefore see the key released first.
    fire_button_pressed_ = pressed;
    return isFiring();
}

bool WeaponSystem::canFire() const
{
    if (isOverheated() || ammo_ == 0 || isBlocked())
    {
        return false;
    }
    // The whole heat of the next shot has to fit. With 0.25 per shot, a heat of 0.75 still allows
    // one, which then overheats the weapon; at 0.8 the sum is 1.05 and it must cool first.
    return heat_ + param("heating_per_shot") <= 1.0f;
}

void WeaponSystem::fire(float)
{
    // startFiring does not test the block, so a task started during one is held back here.
    if (isBlocked())
    {
        return;
    }
    doFire();
    if (!debugSwitch())
    {
        heat_ += param("heating_per_shot");
        checkHeat();
    }
    // The test for 0 keeps the unsigned count from wrapping round to a huge value, which setAmmo
    // would clamp to a full magazine.
    setAmmo(ammo_ > 0 ? ammo_ - 1 : 0);
    shot_fired_ = true;
    if (!canFire())
    {
        stopFiring();
    }
}

void WeaponSystem::setAmmo(unsigned ammo)
{
    const unsigned max_ammo = maxAmmo();
    if (max_ammo == 0)
    {
        return;
    }
    const std::uint32_t value = std::min(ammo, max_ammo);
    if (value != ammo_)
    {
        setTankDirty();
        ammo_ = value;
    }
}

float WeaponSystem::getDamage() const
{
    return static_cast<float>(*GlobalParameters::instance().get<unsigned>(section_ + ".damage"));
}

Tank* WeaponSystem::getCarryingTank() const
{
    Tank* tank = dynamic_cast<Tank*>(tank_);
    if (!tank && tank_)
        s_log << Log::error << "Weapon " << section_ << " is not carried by a tank.\n";
    return tank;
}

void WeaponSystem::doFire() {}

void WeaponSystem::onOverheated() {}

bool WeaponSystem::refiresWhileHeld() const { return true; }

void WeaponSystem::setTankDirty()
{
    if (tank_)
    {
        tank_->setDirty();
    }
}

void WeaponSystem::checkHeat()
{
    // The clamp turns any excess into exactly 1, which makes the comparison below reliable: 0.9
    // plus 0.25 becomes 1 and overheats.
    heat_ = std::clamp(heat_, 0.0f, 1.0f);
    if (isOverheated() || heat_ != 1.0f)
    {
        return;
    }
    // Firing ends before the overheat handle is set, as the two must never be held together.
    stopFiring();
    onOverheated();
    setTankDirty();
    overheated_latch_ = true;
    task_reset_overheated_ =
        Scheduler::instance().addEvent([this](void*) { resetOverheated(); }, param("cooldown_time"), nullptr,
                                       "WeaponSystem::resetOverheated", fp_group_);
    assertInvariant();
}

void WeaponSystem::resetOverheated()
{
    OMBREL_ASSERT(isOverheated());
    // The heat is still 1 here, since frameMove does not cool an overheated weapon. With 0.1 per
    // shot and a cooling of 0.2 per second, canFire allows a shot about half a second later.
    task_reset_overheated_ = INVALID_TASK_HANDLE;
}

void WeaponSystem::blockFiring()
{
    const float fire_dt = param("fire_dt");
    if (isBlocked())
    {
        // Each further stop moves the end of the block, so that releasing and
        // pressing again never fires faster than the fire rate.
        Scheduler::instance().rescheduleTask(task_reset_blocked_, fire_dt);
        return;
    }
    task_reset_blocked_ =
        Scheduler::instance().addEvent([this](void*) { task_reset_blocked_ = INVALID_TASK_HANDLE; }, fire_dt,
                                       nullptr, "WeaponSystem::resetBlocked", fp_group_);
}

void WeaponSystem::assertInvariant() const
{
    OMBREL_ASSERT(task_fire_ == INVALID_TASK_HANDLE || task_reset_overheated_ == INVALID_TASK_HANDLE);
}

unsigned WeaponSystem::maxAmmo() const
{
    return *GlobalParameters::instance().get<unsigned>(section_ + ".max_ammo");
}

float WeaponSystem::param(const char* key) const
{
    return *GlobalParameters::instance().get<float>(section_ + "." + key);
}

float WeaponSystem::stepParam(const float*& address, const char* key)
{
    if (!address)
        address = GlobalParameters::instance().get<float>(section_ + "." + key);
    return *address;
}
