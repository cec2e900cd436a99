#pragma once

#include "weapons/WeaponSystem.h"

// The mine dispenser, server half: each shot lays a TankMine of the weapon's
// section 0.7 m behind the tank's origin, with the layer's team.
class TankMineDispenserServer : public WeaponSystem
{
public:
    // Along the tank's +z axis (backwards), m.
    static constexpr float LAYING_OFFSET = 0.7f;

    std::string getType() const override;

protected:
    void doFire() override;
};
