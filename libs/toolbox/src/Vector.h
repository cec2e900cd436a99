#pragma once

#include <iosfwd>

#include "ParseArray.h"

class Vector2d;
namespace serializer
{
class Serializer;
}

// Three single-precision floats: positions, directions and velocities
// everywhere in the system. A plain value type, copied by value. Components are
// zero after default construction so that no uninitialised value ever leaks;
// code that needs zero still says so with the three-float constructor.
class Vector
{
public:
    Vector() = default;
    Vector(float x, float y, float z) : x_(x), y_(y), z_(z) {}

    Vector operator-() const { return Vector(-x_, -y_, -z_); }
    Vector operator+(const Vector& o) const { return Vector(x_ + o.x_, y_ + o.y_, z_ + o.z_); }
    Vector operator-(const Vector& o) const { return Vector(x_ - o.x_, y_ - o.y_, z_ - o.z_); }
    Vector operator*(float f) const { return Vector(x_ * f, y_ * f, z_ * f); }
    // Multiplies by the single-precision reciprocal, computed once.
    Vector operator/(float f) const;

    Vector& operator+=(const Vector& o);
    Vector& operator-=(const Vector& o);
    Vector& operator*=(float f);
    Vector& operator/=(float f);

    bool operator==(const Vector& o) const { return x_ == o.x_ && y_ == o.y_ && z_ == o.z_; }
    bool operator!=(const Vector& o) const { return !(*this == o); }

    float length() const;
    float length2() const { return x_ * x_ + y_ * y_ + z_ * z_; }

    // No zero test: a zero vector becomes non-finite. Use normalizeChecked or
    // safeNormalize where zero is possible.
    void normalize();
    // Divides only when the length is greater than 0; returns the length.
    float normalizeChecked();
    // A (near) zero vector gets x = 1 and a debug line of class "N".
    void safeNormalize();

    Vector2d getXZ() const;

    // Yaw and pitch of the vector read as a viewing direction (yaw 0, pitch 0
    // look along -z; positive pitch looks down); need not be normalised.
    void getYawPitch(float& yaw, float& pitch) const;

    void serialize(serializer::Serializer& s) const;
    // Leaves this vector unchanged when the read fails or a component is not finite.
    void deserialize(serializer::Serializer& s);

    float x_ = 0.0f;
    float y_ = 0.0f;
    float z_ = 0.0f;
};

inline Vector operator*(float f, const Vector& v) { return v * f; }

inline float dot(const Vector& a, const Vector& b) { return a.x_ * b.x_ + a.y_ * b.y_ + a.z_ * b.z_; }
inline Vector cross(const Vector& a, const Vector& b)
{
    return Vector(a.y_ * b.z_ - a.z_ * b.y_, a.z_ * b.x_ - a.x_ * b.z_, a.x_ * b.y_ - a.y_ * b.x_);
}
// No zero test.
float cosAngle(const Vector& a, const Vector& b);
// False when a component is NaN or infinite: what every reader of a vector
// from a file or the network checks before using it.
bool isFinite(const Vector& v);

// "[x;y;z]" with the stream's float formatting.
std::ostream& operator<<(std::ostream& out, const Vector& v);
// Exactly three numbers, otherwise Exception "Invalid number of elements for
// vector."; v is written only on success.
std::istream& operator>>(std::istream& in, Vector& v);
