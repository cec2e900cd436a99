#pragma once

#include "weapons/WeaponSystem.h"

// The shield skill, client half: a use only plays its sound; the shield
// itself arrives with the tank's state from the server.
class ShieldClient : public WeaponSystem
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
