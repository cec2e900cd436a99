#pragma once

#include <cstdint>
#include <vector>

#include "Observable.h"
#include "RegisteredFpGroup.h"
#include "udpeer/SystemAddress.h"

class Matrix;
class Vector;

namespace udpeer
{
class BitStream;
}

// Events of a tracker's event source.
enum HITPOINT_TRACKER_EVENT : std::uint32_t
{
    // Hitpoints (when reported), invincibility, shield or visible healing
    // changed; user data null.
    HTE_CHANGED = 0
};

// Where an attack comes from, relative to the victim's hull.
enum HIT_DIRECTION : int
{
    HD_SIDE = 0,
    HD_FRONT = 1,
    HD_REAR = 2
};

// The health of a destructible object (a tank, a beacon), used as a base class
// by its owner. Damage is dealt on the server only; a client reads the
// replicated state and heals locally between states for display. Remembers
// how much damage each attacker did since the object was last at full health,
// so that the game logic can credit a kill assist.
class HitpointTracker
{
public:
    struct AttackerRecord
    {
        udpeer::SystemAddress attacker;
        std::uint32_t damage;
    };

    // Seconds between two heal steps, and of the lock-out after a collision.
    static constexpr float HEAL_PERIOD = 0.1f;
    static constexpr float COLLISION_DAMAGE_LOCKOUT = 0.1f;
    // Share of weapon damage that passes an active shield.
    static constexpr float SHIELD_DAMAGE_FACTOR = 0.3f;

    HitpointTracker();
    virtual ~HitpointTracker();

    HitpointTracker(const HitpointTracker&) = delete;
    HitpointTracker& operator=(const HitpointTracker&) = delete;

    // Clamps to [0, max]; reaching the maximum forgets the attackers. An
    // unchanged value does nothing, not even notify.
    virtual void setHitpoints(int hp, bool notify);
    std::uint32_t getHitpoints() const { return hitpoints_; }

    // Does not touch the hitpoints; the owner follows with setHitpoints.
    void setMaxHitpoints(std::uint32_t max_hitpoints) { max_hitpoints_ = max_hitpoints; }
    std::uint32_t getMaxHitpoints() const { return max_hitpoints_; }

    // Spawn protection. Turning it on (or repeating it) also restores full health.
    void setInvincible(bool invincible);
    bool isInvincible() const { return invincible_; }

    void setShield(bool shield);
    bool isShieldActive() const { return shield_; }

    void setHealParameters(float start_value, float increment);
    void setCollisionDamage(float speed_threshold, float min_damage, float max_damage);
    void setArmorFactors(float front, float rear);
    void setCollisionDamageEnabled(bool enabled) { collision_damage_enabled_ = enabled; }
    bool isCollisionDamageEnabled() const { return collision_damage_enabled_; }
    // Impacts slower than this (m/s) cost nothing.
    float getCollisionDamageSpeedThreshold() const { return collision_damage_speed_threshold_; }

    // True once the heal value has grown to at least one whole hitpoint per step.
    bool isHealing() const;
    float getHealValue() const { return heal_value_; }

    // Weapon damage; direction is a HIT_DIRECTION. Ignored on an invincible or
    // dead object.
    void dealDamage(int damage, const udpeer::SystemAddress& attacker, int direction);
    // Damage from an impact at speed; full damage is reached at
    // full_damage_speed. Followed by a short lock-out, so that one crash
    // lasting several physics steps is counted once.
    void dealCollisionDamage(float speed, float full_damage_speed, const udpeer::SystemAddress& attacker,
                             float factor);
    float computeCollisionDamage(float speed, float full_damage_speed) const;

    // The attacker, other than the killer, who did the most damage (the
    // earliest on a tie), or UNASSIGNED; ratio receives that damage divided by
    // the killer's (0 when the killer did none).
    udpeer::SystemAddress getAssistant(const udpeer::SystemAddress& killer, float& ratio) const;
    // In order of first damage.
    const std::vector<AttackerRecord>& getAttackers() const { return attackers_; }

    void startHealing();
    void stopHealing();

    // 32-bit hitpoints, then the invincible, shield and healing bits.
    void writeState(udpeer::BitStream& stream) const;
    // Throws Exception on a truncated state, leaving the tracker unchanged.
    void readState(udpeer::BitStream& stream);

    // Fires HTE_CHANGED.
    Observable& getEventSource() { return event_source_; }

private:
    void heal(float dt);
    void bookDamage(const udpeer::SystemAddress& attacker, std::uint32_t damage);
    // Subtracts damage (already booked) and notifies.
    void takeDamage(int damage);

    Observable event_source_;
    std::uint32_t max_hitpoints_ = 0;
    std::uint32_t hitpoints_ = 0;
    // Added per heal step; grows while healing. A console variable points here.
    float heal_value_ = 0.0f;
    int heal_task_id_ = -1;
    int lockout_event_id_ = -1;
    bool invincible_ = true;
    bool shield_ = false;
    bool collision_damage_enabled_ = true;
    float collision_damage_speed_threshold_ = 0.0f;
    float collision_min_damage_ = 0.0f;
    float collision_max_damage_ = 0.0f;
    float front_armor_factor_ = 1.0f;
    float rear_armor_factor_ = 1.0f;
    float heal_start_value_ = 0.0f;
    float heal_increment_ = 0.0f;
    std::vector<AttackerRecord> attackers_;
    // Last, so that it is destroyed first: the heal task and the lock-out
    // event reach into this object.
    RegisteredFpGroup fp_group_;
};

// Whether a point that marks where an attack comes from lies in the front or
// rear armour cone of a hull with the given transform (whose z row points
// backwards), else HD_SIDE. The cone is "server.logic.armor_cone_cos".
int calcHitDirection(const Matrix& transform, const Vector& point);
