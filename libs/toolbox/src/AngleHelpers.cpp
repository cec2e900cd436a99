#include "AngleHelpers.h"

#include <cmath>

float normalizeAngle(float angle)
{
    if (!std::isfinite(angle))
        return angle;
    // Far from zero a float step is larger than a turn, so adding or
    // subtracting one would never move the angle; reduce it first.
    if (std::fabs(angle) >= 64.0f * TWO_PI_F)
        angle = std::fmod(angle, TWO_PI_F);
    while (angle < 0.0f)
        angle += TWO_PI_F;
    while (angle >= TWO_PI_F)
        angle -= TWO_PI_F;
    return angle;
}

int log2Int(unsigned u)
{
    int result = -1;
    while (u != 0)
    {
        u >>= 1;
        ++result;
    }
    return result;
}
