#pragma once

#include "Vector.h"

class Matrix;

// An oriented plane: the points p with normal . p + d = 0. Used by the physics
// plane shapes and the terrain's local planes.
class Plane
{
public:
    Plane() = default;
    // The normal as given (not normalised).
    Plane(float a, float b, float c, float d) : normal_(a, b, c), d_(d) {}
    // The normal is normalised (no zero test).
    Plane(const Vector& point, const Vector& normal);

    void setPointAndNormal(const Vector& point, const Vector& normal);
    // Keeps the normal; the plane passes through point.
    void setPoint(const Vector& point) { d_ = -dot(point, normal_); }

    // Signed; scaled by the normal's length when that is not 1.
    float getDistance(const Vector& p) const { return dot(normal_, p) + d_; }

    // Moves the plane with m; exact for rigid transforms.
    void transform(const Matrix& m);

    const Vector& getNormal() const { return normal_; }
    float getD() const { return d_; }

    Vector normal_;
    float d_ = 0.0f;
};
