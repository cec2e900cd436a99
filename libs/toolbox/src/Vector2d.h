#pragma once

#include <iosfwd>

#include "ParseArray.h"

class Vector;
namespace serializer
{
class Serializer;
}

// Two single-precision floats; in the game world the horizontal plane, x and
// z of a Vector (Vector::getXZ, toVector). Zero after default construction.
class Vector2d
{
public:
    Vector2d() = default;
    Vector2d(float x, float y) : x_(x), y_(y) {}

    Vector2d operator+(const Vector2d& o) const { return Vector2d(x_ + o.x_, y_ + o.y_); }
    Vector2d operator-(const Vector2d& o) const { return Vector2d(x_ - o.x_, y_ - o.y_); }
    Vector2d& operator*=(float f);
    // True division, unlike Vector's reciprocal.
    Vector2d& operator/=(float f);

    bool operator==(const Vector2d& o) const { return x_ == o.x_ && y_ == o.y_; }
    bool operator!=(const Vector2d& o) const { return !(*this == o); }

    float length() const;
    // No zero test.
    void normalize();
    // A (near) zero vector gets x = 1 and a debug line of class "N".
    void safeNormalize();

    // (y, -x): a quarter turn.
    Vector2d getPerpendicular() const { return Vector2d(y_, -x_); }
    // (x, 0, y)
    Vector toVector() const;

    void serialize(serializer::Serializer& s) const;
    // Leaves this vector unchanged when the read fails or a component is not finite.
    void deserialize(serializer::Serializer& s);

    float x_ = 0.0f;
    float y_ = 0.0f;
};

inline float dot(const Vector2d& a, const Vector2d& b) { return a.x_ * b.x_ + a.y_ * b.y_; }

// "[x;y]" after setting the field width to 6, so the bracket is padded on the
// left with the stream's fill.
std::ostream& operator<<(std::ostream& out, const Vector2d& v);
// Exactly two numbers, otherwise Exception "Invalid number of elements for
// vector2d."; v is written only on success.
std::istream& operator>>(std::istream& in, Vector2d& v);
