#pragma once

#include "weapons/WeaponSystem.h"

// The server half of the dummy weapon: the base mechanics under its section
// and no shot. The tank puts one into every slot that has no weapon, on the
// server and on clients alike.
class WeaponSystemServer : public WeaponSystem
{
public:
    std::string getType() const override;
};
