#pragma once

#include "weapons/WeaponSystem.h"

// The cannon, server half: each shot launches a BallisticProjectile of the
// weapon's section from the muzzle, with the muzzle velocity plus the tank's
// own velocity, and kicks the tank back.
class TankCannonServer : public WeaponSystem
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
