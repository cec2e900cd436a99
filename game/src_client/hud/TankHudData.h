#pragma once

#include "Matrix.h"
#include "udpeer/SystemAddress.h"

class Score;

// What the tank HUD and its minimap read of the client game logic of a
// match: the score, the player whose view is shown and the camera. The
// game-mode logic that owns the HUD implements it and outlives the HUD.
class TankHudData
{
public:
    virtual ~TankHudData() = default;

    // Null while there is none.
    virtual Score* getScore() = 0;
    // The local player, or the player the spectator camera follows.
    virtual udpeer::SystemAddress getTrackedPlayerAddress() = 0;
    // Third row the camera's z axis, fourth row its position.
    virtual Matrix getCameraTransform() = 0;
};
