#pragma once

#include "visuals/ProjectileVisual.h"

// The drawing of a missile: a projectile with its own smoke.
class MissileVisual : public ProjectileVisual
{
public:
    std::string getType() const override;

protected:
    ~MissileVisual() override = default;
    const char* getSmokeEffect() const override { return "missile_smoke"; }
};
