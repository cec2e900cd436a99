/*
 * Turns hits, crashes, healing and received states into changes of one hitpoint value, which is
 * assigned in setHitpoints alone. A hit is reduced by shield and armour, booked to its attacker
 * and then subtracted. Healing is a scheduled task whose step grows until damage or full health
 * stops it. The network state carries just whether healing is visible, and readState starts or
 * stops the local task to match. getAssistant works from the bookings, which last until the
 * hitpoints climb back to the maximum.
 */
#include "tanks/HitpointTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Matrix.h"
#include "Scheduler.h"
#include "Vector.h"
#include "udpeer/BitStream.h"

namespace
{

// Truncates toward zero. Settings and physics may produce values that do not
// fit an int (or are not numbers); converting those directly is undefined, so
// they saturate, and a non-number counts as nothing.
int truncToInt(float value)
{
    // Has to come first: comparisons with a non-number are false, so it would slip past both
    // limits into the cast.
    if (std::isnan(value))
        return 0;
    // As a float this constant rounds up to 2147483648, the first value that no longer fits an
    // int.
    if (value >= 2147483647.0f)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int clampToInt(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

HitpointTracker::HitpointTracker()
{
    Console::instance().addVariable("heal_increment", &heal_value_, fp_group_);
}

HitpointTracker::~HitpointTracker() { fp_group_.deregisterAll(); }

void HitpointTracker::setHitpoints(int hp, bool notify)
{
    // A negative value becomes 0 before the unsigned comparison; cast directly, it would turn huge
    // and give full health. With a maximum of 100, -5 gives 0 and 130 gives 100.
    const std::uint32_t value = std::min(hp > 0 ? static_cast<std::uint32_t>(hp) : 0u, max_hitpoints_);
    if (value == hitpoints_)
        return;
    hitpoints_ = value;
    if (value == max_hitpoints_)
        attackers_.clear();
    if (notify)
        event_source_.fireEvent(HTE_CHANGED);
}

void HitpointTracker::setInvincible(bool invincible)
{
    invincible_ = invincible;
    if (invincible)
        setHitpoints(clampToInt(max_hitpoints_), true);
    // Fired even when the hitpoints were already full, because setHitpoints stays silent then and
    // the flag may still have changed.
    event_source_.fireEvent(HTE_CHANGED);
}

void HitpointTracker::setShield(bool shield)
{
    shield_ = shield;
    event_source_.fireEvent(HTE_CHANGED);
}

void HitpointTracker::setHealParameters(float start_value, float increment)
{
    heal_start_value_ = start_value;
    heal_increment_ = increment;
}

void HitpointTracker::setCollisionDamage(float speed_threshold, float min_damage, float max_damage)
{
    collision_damage_speed_threshold_ = speed_threshold;
    collision_min_damage_ = min_damage;
    collision_max_damage_ = max_damage;
}

void HitpointTracker::setArmorFactors(float front, float rear)
{
    front_armor_factor_ = front;
    rear_armor_factor_ = rear;
}

bool HitpointTracker::isHealing() const { return truncToInt(heal_value_) > 0; }

void HitpointTracker::dealDamage(int damage, const udpeer::SystemAddress& attacker, int direction)
{
    if (damage <= 0 || invincible_ || hitpoints_ == 0)
        return;

    // Shield and armour each truncate in turn. A hit of 25 on a shield gives 7.5, so 7; a front
    // factor of 0.5 then gives 3.
    if (shield_)
        damage = truncToInt(static_cast<float>(damage) * SHIELD_DAMAGE_FACTOR);
    if (direction == HD_FRONT)
        damage = truncToInt(front_armor_factor_ * static_cast<float>(damage));
    else if (direction == HD_REAR)
        damage = truncToInt(rear_armor_factor_ * static_cast<float>(damage));

    // A hit interrupts healing even when armour reduces its damage to 0.
    stopHealing();
    // A negative armour factor must not turn a hit into healing.
    damage = std::max(damage, 0);
    // Booking comes before subtracting, since bookDamage limits the share to the hitpoints still
    // left.
    bookDamage(attacker, static_cast<std::uint32_t>(damage));
    takeDamage(damage);
}

void HitpointTracker::dealCollisionDamage(float speed, float full_damage_speed,
                                          const udpeer::SystemAddress& attacker, float factor)
{
    if (!collision_damage_enabled_ || invincible_ || hitpoints_ == 0)
        return;

    // An impact that ends up costing nothing still interrupts healing, but it returns before the
    // lock-out starts, so the next contact counts in full.
    stopHealing();
    const int damage = truncToInt(computeCollisionDamage(speed, full_damage_speed) * factor);
    // Negative settings or factors would otherwise heal the object.
    if (damage <= 0)
        return;
    bookDamage(attacker, static_cast<std::uint32_t>(damage));
    takeDamage(damage);

    collision_damage_enabled_ = false;
    // An earlier event can still be pending if the damage was switched on again by hand. Left in
    // place, it would end the new lock-out too soon.
    Scheduler::instance().removeTask(lockout_event_id_, fp_group_);
    lockout_event_id_ = Scheduler::instance().addEvent(
        [this](void*) {
            lockout_event_id_ = -1;
            collision_damage_enabled_ = true;
        },
        COLLISION_DAMAGE_LOCKOUT, nullptr, "HitpointTracker::enableCollisionDamage", fp_group_);
}

float HitpointTracker::computeCollisionDamage(float speed, float full_damage_speed) const
{
    float factor;
    if (full_damage_speed < speed)
        factor = 1.0f;
    else if (collision_damage_speed_threshold_ > speed)
        factor = 0.0f;
    else if (full_damage_speed > collision_damage_speed_threshold_)
        factor = (speed - collision_damage_speed_threshold_) /
                 (full_damage_speed - collision_damage_speed_threshold_);
    else
        // Threshold and full damage speed coincide with the speed: the
        // division would be 0 / 0.
        factor = 0.0f;
    // Linear between the two damages. With a threshold of 5, full damage at 15 and a speed of 10,
    // the factor is 0.5; damages of 10 and 50 then give 30.
    return collision_min_damage_ + (collision_max_damage_ - collision_min_damage_) * factor;
}

void HitpointTracker::bookDamage(const udpeer::SystemAddress& attacker, std::uint32_t damage)
{
    // Overkill earns no credit: a hit of 50 on an object with 20 hitpoints left is booked as 20.
    const std::uint32_t booked = std::min(hitpoints_, damage);
    for (AttackerRecord& record : attackers_)
    {
        if (record.attacker == attacker)
        {
            record.damage += booked;
            return;
        }
    }
    attackers_.push_back(AttackerRecord{attacker, booked});
}

void HitpointTracker::takeDamage(int damage)
{
    // Calculated in 64 bits because the hitpoints are unsigned: 20 minus 50 must reach
    // setHitpoints as -30, to become 0 there, and not wrap around.
    setHitpoints(clampToInt(static_cast<std::int64_t>(hitpoints_) - damage), true);
}

udpeer::SystemAddress HitpointTracker::getAssistant(const udpeer::SystemAddress& killer, float& ratio) const
{
    std::uint32_t killer_damage = 0;
    std::uint32_t assistant_damage = 0;
    udpeer::SystemAddress assistant = udpeer::UNASSIGNED;
    bool found = false;
    for (const AttackerRecord& record : attackers_)
    {
        if (record.attacker == killer)
        {
            killer_damage = record.damage;
        }
        else if (!found || record.damage > assistant_damage)
        {
            found = true;
            assistant = record.attacker;
            assistant_damage = record.damage;
        }
    }

    ratio =
        killer_damage == 0 ? 0.0f : static_cast<float>(assistant_damage) / static_cast<float>(killer_damage);
    s_log << Log::debugClass('l') << "top assistant " << assistant << " has done " << ratio * 100.0f
          << "% of the killer's (" << killer << ") damage.\n";
    return assistant;
}

void HitpointTracker::startHealing()
{
    // Calling this at each step is harmless: a running task keeps the pace it has built up. Dead
    // and fully healed objects get no task.
    if (heal_task_id_ != -1 || hitpoints_ == 0 || hitpoints_ == max_hitpoints_)
        return;
    heal_task_id_ = Scheduler::instance().addTask([this](float dt) { heal(dt); }, HEAL_PERIOD,
                                                  "HitpointTracker::heal", fp_group_);
    heal_value_ = heal_start_value_;
}

void HitpointTracker::stopHealing()
{
    if (heal_task_id_ == -1)
        return;
    if (isHealing())
        event_source_.fireEvent(HTE_CHANGED);
    heal_value_ = heal_start_value_;
    Scheduler::instance().removeTask(heal_task_id_, fp_group_);
    heal_task_id_ = -1;
}

void HitpointTracker::heal(float dt)
{
    const bool visible_before = isHealing();
    // The step itself grows. From 0 with an increment of 5 per second and steps of 0.1 s, the
    // value runs 0.5, 1, 1.5, 2, which heals 0, 1, 1 and 2 hitpoints.
    heal_value_ += heal_increment_ * dt;
    const int amount = truncToInt(heal_value_);
    if (amount > 0)
    {
        if (!visible_before)
            event_source_.fireEvent(HTE_CHANGED);
        // Intermediate steps stay quiet: the replicated state carries the
        // healing bit, and every client heals along by itself.
        setHitpoints(clampToInt(static_cast<std::int64_t>(hitpoints_) + amount), false);
    }
    if (hitpoints_ >= max_hitpoints_)
        stopHealing();
}

void HitpointTracker::writeState(udpeer::BitStream& stream) const
{
    stream.write(hitpoints_);
    stream.write(invincible_);
    stream.write(shield_);
    stream.write(isHealing());
}

void HitpointTracker::readState(udpeer::BitStream& stream)
{
    std::uint32_t hitpoints = 0;
    bool invincible = false;
    bool shield = false;
    bool healing = false;
    if (!stream.read(hitpoints) || !stream.read(invincible) || !stream.read(shield) || !stream.read(healing))
        throw Exception("Truncated hitpoint state");

    // The flags are set before setHitpoints, so that an observer it notifies already finds the new
    // ones.
    invincible_ = invincible;
    shield_ = shield;
    // A state never holds more than the maximum; anything beyond an int is
    // as good as full health and must not wrap to a negative value.
    setHitpoints(clampToInt(hitpoints), true);
    if (healing)
    {
        startHealing();
        // The client heals at its own pace from here on, already visibly.
        heal_value_ = 1.0f;
    }
    else
    {
        stopHealing();
    }
}

int calcHitDirection(const Matrix& transform, const Vector& point)
{
    Vector direction = point - transform.getTranslation();
    // A point exactly at the hull's origin has no direction to normalize.
    if (direction.length2() == 0.0f)
        return HD_SIDE;
    direction.normalize();
    const float d = dot(direction, transform.getZ());
    const float cone_cos = *GlobalParameters::instance().get<float>("server.logic.armor_cone_cos");
    // The z axis points backwards, so an attack from straight ahead gives d = -1. With a cone
    // cosine of 0.7 it is a front hit because 0.7 < 1, while d = 0.2 falls through to the side.
    if (cone_cos < -d)
        return HD_FRONT;
    if (cone_cos < d)
        return HD_REAR;
    return HD_SIDE;
}
