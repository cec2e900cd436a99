#pragma once

#include "weapons/WeaponSystem.h"

class Tank;

// The boost skill, server half: while its key is held and it has not
// overheated, the tank drives with the boost's top speed and forward grip.
// Costs heat per second of firing and fires no shots.
class BoostServer : public WeaponSystem
{
public:
    std::string getType() const override;

    bool startFiring() override;
    bool stopFiring() override;

protected:
    void onOverheated() override;

    // Null (and an error logged) when the owner is not a tank.
    Tank* getBoostedTank() const;
};
