#pragma once

#include "visuals/ProjectileVisual.h"

// The drawing of a cannon shell.
class BallisticProjectileVisual : public ProjectileVisual
{
public:
    std::string getType() const override;

protected:
    ~BallisticProjectileVisual() override = default;
};
