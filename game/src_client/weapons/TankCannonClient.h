#pragma once

#include "weapons/WeaponSystem.h"

// The cannon, client half: each shot kicks the tank back as the server's does
// (so that the own tank reacts at once and needs no correction), plays the
// fire sound at the muzzle and shows the firing tank on the minimap.
class TankCannonClient : public WeaponSystem
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
