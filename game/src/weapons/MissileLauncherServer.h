#pragma once

#include "weapons/WeaponSystem.h"

// The missile launcher, server half: each shot launches a Missile of the
// weapon's section from the turret's launcher and pushes the tank.
class MissileLauncherServer : public WeaponSystem
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
