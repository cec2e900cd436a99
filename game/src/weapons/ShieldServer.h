#pragma once

#include "weapons/WeaponSystem.h"

// The shield skill, server half: each use cuts the tank's weapon damage to a
// share for section + ".duration" seconds. The shield flag lives in the tank's
// hitpoint tracker and reaches the clients with the tank's state.
class ShieldServer : public WeaponSystem
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
