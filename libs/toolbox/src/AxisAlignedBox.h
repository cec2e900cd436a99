#pragma once

#include "Vector.h"

// A box given by its minimum and maximum corner, tested against a Frustum.
class AxisAlignedBox
{
public:
    AxisAlignedBox() = default;
    AxisAlignedBox(const Vector& min, const Vector& max) : min_(min), max_(max) {}

    Vector min_;
    Vector max_;
};
