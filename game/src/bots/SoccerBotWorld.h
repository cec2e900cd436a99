#pragma once

// What the soccer bot needs of the soccer rules beyond the common server
// logic: the ball, the two goals and the own respawn position. The soccer
// mode implements it; the bot keeps a pointer to it, not owned.

#include "Matrix.h"
#include "Vector.h"
#include "udpeer/SystemAddress.h"

class SoccerBotWorld
{
public:
    // Goal positions by index: the sensor "g_blue_s" and the sensor "g_red_s".
    enum GOAL_INDEX
    {
        GOAL_BLUE = 0,
        GOAL_RED = 1
    };

    virtual ~SoccerBotWorld() = default;

    // False while there is no ball; otherwise its world position.
    virtual bool getBallPosition(Vector& position) const = 0;
    virtual Vector getGoalPosition(unsigned index) const = 0;
    // Where the player would respawn at the stage.
    virtual Matrix getBotRespawnPos(const udpeer::SystemAddress& player, unsigned stage) = 0;
};
