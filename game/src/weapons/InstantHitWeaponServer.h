#pragma once

#include "weapons/InstantHitWeapon.h"

// The instant-hit weapons, server half: every shot of the fire task casts the
// ray and hands the object it met to the server game logic, which applies
// damage or the weapon's special effect.
class InstantHitWeaponServer : public InstantHitWeapon
{
public:
    std::string getType() const override;

protected:
    void doFire() override;
};
