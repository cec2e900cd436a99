#pragma once

#include <array>

// The rotation matrix of a unit quaternion, row by row as the bit stream's
// matrix writer takes it.
inline std::array<float, 9> rotationRows(double w, double x, double y, double z)
{
    return {float(1 - 2 * (y * y + z * z)), float(2 * (x * y - z * w)),     float(2 * (x * z + y * w)),
            float(2 * (x * y + z * w)),     float(1 - 2 * (x * x + z * z)), float(2 * (y * z - x * w)),
            float(2 * (x * z - y * w)),     float(2 * (y * z + x * w)),     float(1 - 2 * (x * x + y * y))};
}
