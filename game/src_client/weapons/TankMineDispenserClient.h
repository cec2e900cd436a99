#pragma once

#include "weapons/WeaponSystem.h"

// The mine dispenser, client half: the player who lays a mine hears it;
// nobody else does. The mine itself arrives from the server.
class TankMineDispenserClient : public WeaponSystem
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
