#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "RegisteredFpGroup.h"
#include "visuals/WeaponEffects.h"
#include "weapons/InstantHitWeapon.h"

namespace udpeer
{
class BitStream;
}

// The instant-hit weapons, client half: fires nothing itself. While the
// weapon fires (the own player's key, or another tank's replicated state) it
// loops the firing sound, switches the muzzle effects on, keeps the tracer
// particles ending at the first obstacle and shows a hit effect every
// ".feedback_interval" seconds from a hit message it makes itself.
class InstantHitWeaponClient : public InstantHitWeapon
{
public:
    // Refresh of the tracer length while firing (s).
    static constexpr float TRACER_PERIOD = 0.2f;

    ~InstantHitWeaponClient() override;

    std::string getType() const override;
    void init(Controllable* tank, const std::string& section) override;
    bool startFiring() override;
    bool stopFiring() override;

    // The hit message of the last cast, in the layout of the server's hit
    // command: shooter, victim, the point on the ray, the contact, the weapon
    // code and the target kind.
    void writeHitMessage(udpeer::BitStream& stream) const;
    // 5 "mg", 6 "flamethrower", 7 "laser", 8 "tractor_beam"; 5 with a warning
    // for any other section.
    std::uint8_t getWeaponCode() const;
    // Seconds a tracer particle of that speed lives to end at the distance;
    // none for a speed that is not a positive finite number.
    static std::optional<float> tracerLifetime(float distance, float mean_speed);

    void handleTracerDistance(float);
    void handleHitFeedback();

    bool hasTracerTask() const { return task_tracer_ != INVALID_TASK_HANDLE; }
    bool hasHitFeedback() const { return task_hitfeedback_ != INVALID_TASK_HANDLE; }
    bool hasFiringSound() const { return snd_firing_ != nullptr; }
    std::size_t getNumTracerEmitters() const { return tracer_effects_.size(); }

protected:
    void onOverheated() override;

private:
    void castFromTank();
    // Once per init, as soon as the carrying tank's model is there.
    void findTracers();

    int task_tracer_ = INVALID_TASK_HANDLE;
    int task_hitfeedback_ = INVALID_TASK_HANDLE;
    std::unique_ptr<WeaponEffects::LoopingSound> snd_firing_;
    // Not owned: they belong to the tank's visual.
    std::vector<WeaponEffects::TracerEmitter*> tracer_effects_;
    bool tracers_looked_up_ = false;
    RegisteredFpGroup fp_group_;
};
