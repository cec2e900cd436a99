#pragma once

#include "weapons/WeaponSystem.h"

class Tank;

// The cannon, server half: each shot launches a BallisticProjectile of the
// weapon's section from the muzzle, with the muzzle velocity plus the tank's
// own velocity, and kicks the tank back.
class TankCannonServer : public WeaponSystem
{
public:
    std::string getType() const override;

    // Kicks the tank back by the section's ".recoil" along its barrel's z
    // axis at the muzzle; both halves of the cannon do it alike.
    static void applyRecoil(Tank& tank, const std::string& section);

protected:
    void doFire() override;
};
