#pragma once

#include <memory>
#include <string>
#include <vector>

class Tank;

namespace udpeer
{
class BitStream;
}

// What the client halves of the weapons ask of the tank's visual, the client
// game logic and the sound and particle systems: the hooks through which a
// weapon is seen and heard. The client's visuals implement it and install it
// with setWeaponEffects for the life of a client game; while none is
// installed the client halves keep their state and play nothing. Not owned by
// the weapons.
class WeaponEffects
{
public:
    // A looping sound attached to a tank's visual; releasing the handle ends
    // the loop after its current pass.
    class LoopingSound
    {
    public:
        virtual ~LoopingSound() = default;
    };

    // One emitter of a tracer particle effect of a tank's model.
    class TracerEmitter
    {
    public:
        virtual ~TracerEmitter() = default;
        // The mean of the shooter's initial speed range (m/s).
        virtual float getMeanSpeed() const = 0;
        // Of the particles of the emitter's particle system (s).
        virtual void setParticleLifetime(float seconds) = 0;
    };

    virtual ~WeaponEffects() = default;

    // Whether the tank has a visual with its model; without one nothing below
    // is asked.
    virtual bool hasVisual(const Tank& tank) const = 0;
    // Whether the visual is the local player's own view of its tank.
    virtual bool isOwnView(const Tank& tank) const = 0;
    // The named sound at the muzzle, with the muzzle effects.
    virtual void playFireEffect(Tank& tank, const std::string& sound) = 0;
    // The named sound at the tank's position.
    virtual void playSound(Tank& tank, const std::string& sound) = 0;
    // Switches the named effect group of the tank's model and the visual's
    // firing flag.
    virtual void setFiringEffects(Tank& tank, const std::string& group, bool on) = 0;
    // Switches the boost's effect of the tank's model.
    virtual void setBoostEffect(Tank& tank, bool on) = 0;
    virtual std::unique_ptr<LoopingSound> startLoopingSound(Tank& tank, const std::string& sound,
                                                            float gain) = 0;
    // The emitters of every particle effect node of that name below the
    // tank's visual; not owned, valid while the visual lives.
    virtual std::vector<TracerEmitter*> findTracerEmitters(Tank& tank, const std::string& node_name) = 0;

    // The client game logic: shows the firing tank on the minimap.
    virtual void revealTank(Tank& tank) = 0;
    // The client game logic: a hit message in the layout of the server's hit
    // command (game command 0), shown as the hit effect.
    virtual void showHit(udpeer::BitStream& payload) = 0;
};

// Null while no client game shows weapons.
void setWeaponEffects(WeaponEffects* effects);
WeaponEffects* getWeaponEffects();
