/*
 * The two-component counterpart of Vector, with the same read-then-check-then-assign pattern in
 * both of its readers. Its y_ corresponds to the z of a Vector.
 */
#include "Vector2d.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "AngleHelpers.h"
#include "Log.h"
#include "ParseArray.h"
#include "Vector.h"
#include "serializer/Serializer.h"

Vector2d& Vector2d::operator*=(float f)
{
    x_ *= f;
    y_ *= f;
    return *this;
}

Vector2d& Vector2d::operator/=(float f)
{
    x_ /= f;
    y_ /= f;
    return *this;
}

float Vector2d::length() const { return std::sqrt(x_ * x_ + y_ * y_); }

void Vector2d::normalize() { *this /= length(); }

void Vector2d::safeNormalize()
{
    const float len = length();
    if (equalsZero(len, 1e-4f))
    {
        // y keeps its tiny value, so the result is only approximately of unit length.
        x_ = 1.0f;
        s_log << Log::debugClass('N') << "vector has zero length in Vector2d::safeNormalize\n";
        return;
    }
    *this *= 1.0f / len;
}

Vector Vector2d::toVector() const { return Vector(x_, 0.0f, y_); }

void Vector2d::serialize(serializer::Serializer& s) const
{
    s.writeFloat(x_);
    s.writeFloat(y_);
}

void Vector2d::deserialize(serializer::Serializer& s)
{
    // Both reads finish before the check, so a refused vector has still consumed its two floats
    // from the serializer.
    const float x = s.readFloat();
    const float y = s.readFloat();
    if (!std::isfinite(x) || !std::isfinite(y))
        throw Exception("Vector2d with a non-finite component in ") << s.getFileName();
    *this = Vector2d(x, y);
}

std::ostream& operator<<(std::ostream& out, const Vector2d& v)
{
    // The width applies to the next output only, the bracket, and then resets to 0. With default
    // alignment, (1, 2) prints as five fill characters followed by "[1;2]".
    out.width(6);
    out << '[' << v.x_ << ';' << v.y_ << ']';
    return out;
}

std::istream& operator>>(std::istream& in, Vector2d& v)
{
    // Starts empty and so sets no minimum length for parseArray; the count test below decides.
    std::vector<float> values;
    parseArray(in, values);
    if (values.size() != 2)
        throw Exception("Invalid number of elements for vector2d.");
    v = Vector2d(values[0], values[1]);
    return in;
}
