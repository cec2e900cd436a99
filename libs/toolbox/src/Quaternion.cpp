/*
 * Converts between rotation matrices and quaternions, and composes and blends rotations. Matrix
 * elements are read and written column by column, four floats apart, so both conversions agree on
 * the layout. fromMatrix and blend both deal with q and -q being one rotation: the first returns w
 * non-negative, the second flips its target through nearestTo before interpolating.
 */
#include "Quaternion.h"

#include <algorithm>
#include <cmath>

#include "Matrix.h"

void Quaternion::fromMatrix(const Matrix& m)
{
    const float* e = m.m_;
    // c(i, j): element (i, j) of the column-vector rotation.
    auto c = [e](int i, int j) { return double(e[j * 4 + i]); };
    double x, y, z, w;
    const double trace = c(0, 0) + c(1, 1) + c(2, 2);
    // Each branch divides by s, four times the component it takes from the diagonal, so the
    // largest diagonal term is chosen to keep s away from zero. A half turn about x has diagonal
    // 1, -1, -1: trace -1, s = 4, x = 1, w = 0.
    if (trace > 0.0)
    {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        w = 0.25 * s;
        x = (c(2, 1) - c(1, 2)) / s;
        y = (c(0, 2) - c(2, 0)) / s;
        z = (c(1, 0) - c(0, 1)) / s;
    }
    else if (c(0, 0) > c(1, 1) && c(0, 0) > c(2, 2))
    {
        const double s = std::sqrt(std::max(0.0, 1.0 + c(0, 0) - c(1, 1) - c(2, 2))) * 2.0;
        w = (c(2, 1) - c(1, 2)) / s;
        x = 0.25 * s;
        y = (c(0, 1) + c(1, 0)) / s;
        z = (c(0, 2) + c(2, 0)) / s;
    }
    else if (c(1, 1) > c(2, 2))
    {
        const double s = std::sqrt(std::max(0.0, 1.0 + c(1, 1) - c(0, 0) - c(2, 2))) * 2.0;
        w = (c(0, 2) - c(2, 0)) / s;
        x = (c(0, 1) + c(1, 0)) / s;
        y = 0.25 * s;
        z = (c(1, 2) + c(2, 1)) / s;
    }
    else
    {
        const double s = std::sqrt(std::max(0.0, 1.0 + c(2, 2) - c(0, 0) - c(1, 1))) * 2.0;
        w = (c(1, 0) - c(0, 1)) / s;
        x = (c(0, 2) + c(2, 0)) / s;
        y = (c(1, 2) + c(2, 1)) / s;
        z = 0.25 * s;
    }
    // q and -q are the same rotation; one sign keeps distances meaningful.
    const double sign = w < 0.0 ? -1.0 : 1.0;
    x_ = float(sign * x);
    y_ = float(sign * y);
    z_ = float(sign * z);
    w_ = float(sign * w);
}

void Quaternion::toMatrix(Matrix& m) const
{
    double x = x_, y = y_, z = z_, w = w_;
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    // The negated test also catches NaN; m then keeps its old content.
    if (!(n > 0.0) || !std::isfinite(n))
        return;
    x /= n, y /= n, z /= n, w /= n;
    const double c[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
        {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
        {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
    };
    // Only the 3x3 part is written; the other elements of m stay.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.m_[j * 4 + i] = static_cast<float>(c[i][j]);
}

Quaternion Quaternion::operator*(const Quaternion& o) const
{
    // In the column-vector convention the product applies o first, then this.
    return Quaternion(
        w_ * o.x_ + x_ * o.w_ + y_ * o.z_ - z_ * o.y_, w_ * o.y_ - x_ * o.z_ + y_ * o.w_ + z_ * o.x_,
        w_ * o.z_ + x_ * o.y_ - y_ * o.x_ + z_ * o.w_, w_ * o.w_ - x_ * o.x_ - y_ * o.y_ - z_ * o.z_);
}

Quaternion Quaternion::nearestTo(const Quaternion& o) const
{
    return dot(o) < 0.0f ? Quaternion(-x_, -y_, -z_, -w_) : *this;
}

Quaternion Quaternion::blend(const Quaternion& from, const Quaternion& to, float t)
{
    const Quaternion near = to.nearestTo(from);
    Quaternion q(from.x_ + (near.x_ - from.x_) * t, from.y_ + (near.y_ - from.y_) * t,
                 from.z_ + (near.z_ - from.z_) * t, from.w_ + (near.w_ - from.w_) * t);
    // Linear interpolation shortens the result: halfway between perpendicular unit quaternions the
    // length is about 0.707. A zero or non-finite result is returned undivided.
    const float n = q.length();
    if (n > 0.0f && std::isfinite(n))
        q = Quaternion(q.x_ / n, q.y_ / n, q.z_ / n, q.w_ / n);
    return q;
}

float Quaternion::length() const { return std::sqrt(x_ * x_ + y_ * y_ + z_ * z_ + w_ * w_); }
