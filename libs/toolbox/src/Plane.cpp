#include "Plane.h"

#include "Matrix.h"

Plane::Plane(const Vector& point, const Vector& normal) { setPointAndNormal(point, normal); }

void Plane::setPointAndNormal(const Vector& point, const Vector& normal)
{
    normal_ = normal;
    normal_.normalize();
    d_ = -dot(point, normal_);
}

void Plane::transform(const Matrix& m)
{
    // Two points on the normal line one unit apart (for a unit normal).
    const Vector p0 = m.transformPoint(normal_ * (-d_));
    const Vector p1 = m.transformPoint(normal_ * (1.0f - d_));
    normal_ = p1 - p0;
    normal_.normalize();
    d_ = -dot(normal_, p0);
}
