#pragma once

#include "models/RigidBodyVisual.h"

// The drawing of the soccer ball: a rigid body like any other, with a class
// of its own so that the registry finds it by the ball's type.
class SoccerBallVisual : public RigidBodyVisual
{
public:
    std::string getType() const override;

protected:
    ~SoccerBallVisual() override = default;
};
