/*
 * Implements the Vector operations that need maths, logging, parsing or serialization. Both
 * readers, deserialize and operator>>, collect and check all the components before they assign.
 */
#include "Vector.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "AngleHelpers.h"
#include "Log.h"
#include "ParseArray.h"
#include "Vector2d.h"
#include "serializer/Serializer.h"

Vector Vector::operator/(float f) const
{
    // May differ from true division in the last bit. With f = 0 the reciprocal is infinite, and a
    // zero component then becomes NaN.
    const float inv = 1.0f / f;
    return Vector(x_ * inv, y_ * inv, z_ * inv);
}

Vector& Vector::operator+=(const Vector& o)
{
    x_ += o.x_;
    y_ += o.y_;
    z_ += o.z_;
    return *this;
}

Vector& Vector::operator-=(const Vector& o)
{
    x_ -= o.x_;
    y_ -= o.y_;
    z_ -= o.z_;
    return *this;
}

Vector& Vector::operator*=(float f)
{
    x_ *= f;
    y_ *= f;
    z_ *= f;
    return *this;
}

Vector& Vector::operator/=(float f)
{
    const float inv = 1.0f / f;
    x_ *= inv;
    y_ *= inv;
    z_ *= inv;
    return *this;
}

float Vector::length() const { return std::sqrt(length2()); }

void Vector::normalize() { *this /= length(); }

float Vector::normalizeChecked()
{
    const float len = length();
    // A NaN length also fails this test, so the vector stays as it is and NaN is returned.
    if (len > 0.0f)
        *this /= len;
    return len;
}

void Vector::safeNormalize()
{
    const float len = length();
    if (equalsZero(len, 1e-4f))
    {
        // y and z keep their tiny values, so the length is only approximately 1.
        x_ = 1.0f;
        s_log << Log::debugClass('N') << "vector has zero length in safeNormalize\n";
        return;
    }
    *this *= 1.0f / len;
}

Vector2d Vector::getXZ() const { return Vector2d(x_, z_); }

void Vector::getYawPitch(float& yaw, float& pitch) const
{
    if (equalsZero(z_, 1e-4f))
    {
        // The division below would blow up near z = 0. A vertical or zero vector also lands here
        // and gets yaw -pi/2, as its x is not greater than 0.
        yaw = x_ > 0.0f ? HALF_PI_F : -HALF_PI_F;
    }
    else
    {
        // atan covers only half a turn, so directions with positive z get pi added: (1, 0, -1)
        // gives pi/4, (-1, 0, 1) gives pi/4 + pi. Yaw therefore runs from -pi/2 to 3pi/2.
        yaw = std::atan(-x_ / z_);
        if (z_ > 0.0f)
            yaw += PI_F;
    }

    const float h = std::sqrt(x_ * x_ + z_ * z_);
    if (equalsZero(h, 1e-4f))
        pitch = y_ > 0.0f ? -HALF_PI_F : HALF_PI_F;
    else
        pitch = std::atan(-y_ / h);
}

void Vector::serialize(serializer::Serializer& s) const
{
    s.writeFloat(x_);
    s.writeFloat(y_);
    s.writeFloat(z_);
}

void Vector::deserialize(serializer::Serializer& s)
{
    // Separate statements fix the order x, y, z; as constructor arguments the reads would have no
    // specified order.
    const float x = s.readFloat();
    const float y = s.readFloat();
    const float z = s.readFloat();
    if (!isFinite(Vector(x, y, z)))
        throw Exception("Vector with a non-finite component in ") << s.getFileName();
    *this = Vector(x, y, z);
}

float cosAngle(const Vector& a, const Vector& b) { return dot(a, b) / (a.length() * b.length()); }

bool isFinite(const Vector& v) { return std::isfinite(v.x_) && std::isfinite(v.y_) && std::isfinite(v.z_); }

std::ostream& operator<<(std::ostream& out, const Vector& v)
{
    out << '[' << v.x_ << ';' << v.y_ << ';' << v.z_ << ']';
    return out;
}

std::istream& operator>>(std::istream& in, Vector& v)
{
    std::vector<float> values;
    parseArray(in, values);
    if (values.size() != 3)
        throw Exception("Invalid number of elements for vector.");
    v = Vector(values[0], values[1], values[2]);
    return in;
}
