#include "Quaternion.h"

#include <cmath>

#include "Matrix.h"

namespace
{
float halfRoot(float value) { return value > 0.0f ? std::sqrt(value) * 0.5f : 0.0f; }
float withSignOf(float magnitude, float s) { return s < 0.0f ? -magnitude : magnitude; }
} // namespace

void Quaternion::fromMatrix(const Matrix& m)
{
    const float* e = m.m_;
    w_ = halfRoot(1.0f + e[0] + e[5] + e[10]);
    x_ = withSignOf(halfRoot(1.0f + e[0] - e[5] - e[10]), e[6] - e[9]);
    y_ = withSignOf(halfRoot(1.0f - e[0] + e[5] - e[10]), e[8] - e[2]);
    z_ = withSignOf(halfRoot(1.0f - e[0] - e[5] + e[10]), e[1] - e[4]);
}

float Quaternion::length() const { return std::sqrt(x_ * x_ + y_ * y_ + z_ * z_ + w_ * w_); }
