#pragma once

#include "weapons/WeaponSystem.h"

// The missile launcher, client half: each launch plays the fire sound, pushes
// the tank as the server's half does and shows the firing tank on the
// minimap. The missile itself arrives from the server.
class MissileLauncherClient : public WeaponSystem
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
