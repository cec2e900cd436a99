#pragma once

#include <functional>

#include "visuals/WeaponEffects.h"

class TankVisual;

// The weapons' hooks served by the tanks' visuals: sounds, muzzle flashes,
// firing and boost groups and machine-gun spin go to the tank's TankVisual
// (found through the tank's user data). What belongs to the client game
// logic (revealing a firing tank on the minimap, the hit effect) goes to the
// handlers the logic sets; without them it is dropped. The client game
// installs one with setWeaponEffects for the life of a game.
class TankVisualEffects : public WeaponEffects
{
public:
    using RevealHandler = std::function<void(Tank&)>;
    using HitHandler = std::function<void(udpeer::BitStream&)>;

    // The visual of the tank, or null (no visual, or not a tank visual).
    static TankVisual* getVisual(const Tank& tank);

    bool hasVisual(const Tank& tank) const override;
    bool isOwnView(const Tank& tank) const override;
    void playFireEffect(Tank& tank, const std::string& sound) override;
    void playSound(Tank& tank, const std::string& sound) override;
    void setFiringEffects(Tank& tank, const std::string& group, bool on) override;
    void setBoostEffect(Tank& tank, bool on) override;
    std::unique_ptr<LoopingSound> startLoopingSound(Tank& tank, const std::string& sound,
                                                    float gain) override;
    // The tracers are particle effects of the tank's model.
    std::vector<TracerEmitter*> findTracerEmitters(Tank& tank, const std::string& node_name) override;
    void revealTank(Tank& tank) override;
    void showHit(udpeer::BitStream& payload) override;

    void setRevealHandler(RevealHandler handler) { reveal_ = std::move(handler); }
    void setHitHandler(HitHandler handler) { hit_ = std::move(handler); }

private:
    RevealHandler reveal_;
    HitHandler hit_;
};
