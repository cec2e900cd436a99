/*
 * Builds, combines, inverts and prints transforms whose rows act on row vectors. The load methods
 * fill the rows through the setters, and the transform methods read them back. Products and
 * inverses are worked out in a local before the output is written, which lets the output be one of
 * the operands. Vectors that are to become rotation rows pass through normalizedOrFail, so one
 * without a direction is logged and not used. Reading from a stream or a serializer throws
 * Exception on bad input instead.
 */
#include "Matrix.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <istream>
#include <ostream>

#include "AngleHelpers.h"
#include "Log.h"
#include "ParseArray.h"
#include "serializer/Serializer.h"

namespace
{
// Unit length, or false when v has no direction (zero, or too small or large
// to normalise into finite components).
bool normalizedOrFail(Vector& v)
{
    // Written as a negated test because NaN compares false with everything: a NaN length is
    // refused here too.
    if (!(v.length2() > 0.0f))
        return false;
    Vector n = v;
    n.normalize();
    if (!isFinite(n))
        return false;
    v = n;
    return true;
}

// R(a) * R(b) into the rotation of out; out may alias either.
void multiplyRotation(Matrix& out, const Matrix& a, const Matrix& b)
{
    // The nine sums are gathered here first: writing straight into out would change entries that
    // later sums still read when out is a or b.
    float r[9];
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            r[i * 3 + j] =
                a.m_[i * 4] * b.m_[j] + a.m_[i * 4 + 1] * b.m_[4 + j] + a.m_[i * 4 + 2] * b.m_[8 + j];
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            out.m_[i * 4 + j] = r[i * 3 + j];
}
} // namespace

Matrix::Matrix() { loadIdentity(); }

Matrix::Matrix(const float* entries) { std::memcpy(m_, entries, sizeof(m_)); }

// Compares exactly, without a tolerance: results that differ by rounding are unequal, and a matrix
// holding a NaN is not even equal to itself.
bool Matrix::operator==(const Matrix& o) const
{
    for (unsigned i = 0; i < 16; ++i)
        if (m_[i] != o.m_[i])
            return false;
    return true;
}

void Matrix::loadIdentity()
{
    for (float& e : m_)
        e = 0.0f;
    m_[0] = m_[5] = m_[10] = m_[15] = 1.0f;
}

// Starts from the identity, so an earlier translation is lost, then writes the two rows the turn
// moves. With axis 0 and a quarter turn, c is 0 and s is 1: y becomes (0, 0, -1) and z becomes (0,
// 1, 0). Axes 0 and 2 agree with loadRotation about the same axis.
void Matrix::loadCoordRotation(float angle, unsigned axis)
{
    loadIdentity();
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    switch (axis)
    {
    case 0:
        setY(Vector(0.0f, c, -s));
        setZ(Vector(0.0f, s, c));
        break;
    case 1:
        setX(Vector(c, 0.0f, -s));
        setZ(Vector(s, 0.0f, c));
        break;
    case 2:
        setX(Vector(c, -s, 0.0f));
        setY(Vector(s, c, 0.0f));
        break;
    default:
        break;
    }
}

void Matrix::loadRotation(float angle, const Vector& axis)
{
    loadIdentity();
    Vector n = axis;
    if (!normalizedOrFail(n))
    {
        // A rotation about no axis is no rotation; non-finite entries would
        // spread into every pose derived from this one.
        s_log << Log::error << "Matrix::loadRotation: axis " << axis
              << " has no direction, using the identity.\n";
        return;
    }
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1.0f - c;
    const float x = n.x_, y = n.y_, z = n.z_;
    // The axis-angle formula for a unit axis; the diagonal term equals c + x * x * t. A quarter
    // turn about (0, 0, 1) gives the rows (0, -1, 0), (1, 0, 0) and (0, 0, 1), so the point (1, 0,
    // 0) lands on (0, -1, 0).
    setX(Vector(x * x + c * (1.0f - x * x), x * y * t - z * s, x * z * t + y * s));
    setY(Vector(x * y * t + z * s, y * y + c * (1.0f - y * y), y * z * t - x * s));
    setZ(Vector(x * z * t - y * s, y * z * t + x * s, z * z + c * (1.0f - z * z)));
}

// Yaw 0 and pitch 0 give the identity. A quarter turn of yaw with pitch 0 gives x = (0, 0, 1) and
// z = (-1, 0, 0), so the viewing direction -z is (1, 0, 0).
void Matrix::loadYawPitch(float yaw, float pitch)
{
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    setX(Vector(cy, 0.0f, sy));
    setY(Vector(sp * sy, cp, -sp * cy));
    setZ(Vector(-cp * sy, sp, cp * cy));
}

void Matrix::loadOrientation(const Vector& direction, const Vector& up)
{
    const Vector& d = direction;
    Vector a = cross(d, up);
    if (equalsZero(a.length2(), 1e-8f))
    {
        // Up is zero or parallel to d here, so some other perpendicular has to serve. For d = (0,
        // 1, 0) the helper is (-1, 0, 0) and a becomes (0, 0, 1).
        a = cross(d, Vector(-d.y_, d.z_, d.x_));
        if (equalsZero(a.length2(), 1e-8f))
        {
            // The auxiliary axis is itself parallel to directions like
            // (1, 1, -1); the coordinate axis least aligned with d never is.
            const float ax = std::fabs(d.x_), ay = std::fabs(d.y_), az = std::fabs(d.z_);
            const Vector e =
                ax <= ay && ax <= az ? Vector(1, 0, 0) : (ay <= az ? Vector(0, 1, 0) : Vector(0, 0, 1));
            a = cross(d, e);
        }
    }
    Vector x = a;
    // Rebuilt from a and d, not taken from up, so the rows are perpendicular even when up is
    // slanted. Direction (0, 0, -1) with up (0, 1, 0) gives the identity.
    Vector y = cross(a, d);
    Vector z = -d;
    // All three are checked before the first row is written, so a failure cannot leave a rotation
    // made of old and new rows.
    if (!normalizedOrFail(x) || !normalizedOrFail(y) || !normalizedOrFail(z))
    {
        s_log << Log::error << "Matrix::loadOrientation: direction " << direction << " and up " << up
              << " give no orientation, rotation left unchanged.\n";
        return;
    }
    setX(x);
    setY(y);
    setZ(z);
}

// Multiplies whole rows, which puts the scaling before the present rotation and leaves the
// translation as it is. With an identity rotation, translation (1, 0, 0) and factors of 2, the
// point (1, 0, 0) maps to (3, 0, 0).
void Matrix::scale(float sx, float sy, float sz)
{
    for (unsigned j = 0; j < 3; ++j)
    {
        m_[j] *= sx;
        m_[4 + j] *= sy;
        m_[8 + j] *= sz;
    }
}

void Matrix::multiply(Matrix& out, const Matrix& other) const
{
    float r[16];
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 4; ++j)
            r[i * 4 + j] = other.m_[i * 4] * m_[j] + other.m_[i * 4 + 1] * m_[4 + j] +
                           other.m_[i * 4 + 2] * m_[8 + j] + other.m_[i * 4 + 3] * m_[12 + j];
    std::memcpy(out.m_, r, sizeof(r));
}

void Matrix::leftMultiply(const Matrix& other) { multiply(*this, other); }

// multiplyRotation writes nine entries only; starting from a copy of this matrix carries its
// translation and last column over.
void Matrix::leftMultiplyRotation(Matrix& out, const Matrix& other) const
{
    Matrix result = *this;
    multiplyRotation(result, other, *this);
    out = result;
}

void Matrix::rightMultiplyRotation(Matrix& out, const Matrix& other) const
{
    Matrix result = *this;
    multiplyRotation(result, *this, other);
    out = result;
}

// Holds only for orthonormal rows, whose transpose is their inverse; rows with a scale need
// getInverse. Rows (0, -1, 0), (1, 0, 0), (0, 0, 1) with translation (1, 0, 0) get the translation
// (0, -1, 0), which takes (1, 0, 0) back to the origin.
void Matrix::getOrthoInverse(Matrix& out) const
{
    Matrix r;
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            r.m_[i * 4 + j] = m_[j * 4 + i];
    const Vector t = getTranslation();
    r.setTranslation(Vector(-dot(t, getX()), -dot(t, getY()), -dot(t, getZ())));
    out = r;
}

void Matrix::orthoInvert() { getOrthoInverse(*this); }

void Matrix::getInverse(Matrix& out) const
{
    const float a = m_[0], b = m_[1], c = m_[2];
    const float d = m_[4], e = m_[5], f = m_[6];
    const float g = m_[8], h = m_[9], i = m_[10];
    // These cofactors serve twice: for the determinant and as the first column of the result. For
    // the diagonal 2, 4, 5, c00 is 20, det is 40 and the first entry becomes 20 / 40 = 0.5.
    const float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    const float det = a * c00 + b * c01 + c * c02;
    const float inv = 1.0f / det;

    Matrix r;
    // R^-1 = adjugate / det; the adjugate is the transposed cofactor matrix.
    r.m_[0] = c00 * inv;
    r.m_[1] = (c * h - b * i) * inv;
    r.m_[2] = (b * f - c * e) * inv;
    r.m_[4] = c01 * inv;
    r.m_[5] = (a * i - c * g) * inv;
    r.m_[6] = (c * d - a * f) * inv;
    r.m_[8] = c02 * inv;
    r.m_[9] = (b * g - a * h) * inv;
    r.m_[10] = (a * e - b * d) * inv;
    // Has to follow the nine entries above, because transformVector reads them: p = q * R + t
    // gives q = p * R^-1 - t * R^-1.
    const Vector t = getTranslation();
    r.setTranslation(-r.transformVector(t));
    out = r;
}

// Keeps the direction of row 0 and turns row 1 until it is perpendicular. The old row 2 is not
// read, so a mirrored matrix comes out right-handed. Rows (2, 0, 0) and (1, 1, 0) give z = (0, 0,
// 2) and y = (0, 4, 0), which normalise to the identity.
void Matrix::orthonormalize()
{
    Vector x = getX();
    Vector z = cross(x, getY());
    Vector y = cross(z, x);
    if (!normalizedOrFail(x) || !normalizedOrFail(y) || !normalizedOrFail(z))
    {
        s_log << Log::error << "Matrix::orthonormalize: degenerate rotation " << *this
              << ", left unchanged.\n";
        return;
    }
    setX(x);
    setY(y);
    setZ(z);
}

Matrix& Matrix::operator+=(const Matrix& o)
{
    for (unsigned i = 0; i < 16; ++i)
        m_[i] += o.m_[i];
    return *this;
}

Matrix Matrix::operator-(const Matrix& o) const
{
    Matrix r;
    for (unsigned i = 0; i < 16; ++i)
        r.m_[i] = m_[i] - o.m_[i];
    return r;
}

Matrix& Matrix::operator*=(float f)
{
    for (float& e : m_)
        e *= f;
    return *this;
}

Matrix Matrix::operator*(float f) const
{
    Matrix r = *this;
    r *= f;
    return r;
}

Vector Matrix::transformPoint(const Vector& p) const { return transformVector(p) + getTranslation(); }

Vector Matrix::transformVector(const Vector& v) const
{
    return Vector(v.x_ * m_[0] + v.y_ * m_[4] + v.z_ * m_[8], v.x_ * m_[1] + v.y_ * m_[5] + v.z_ * m_[9],
                  v.x_ * m_[2] + v.y_ * m_[6] + v.z_ * m_[10]);
}

Vector Matrix::inverseTransformPoint(const Vector& p) const
{
    return inverseTransformVector(p - getTranslation());
}

// Dot products with the rows multiply v by the transpose, which undoes transformVector only while
// the rows are orthonormal.
Vector Matrix::inverseTransformVector(const Vector& v) const
{
    return Vector(dot(v, getX()), dot(v, getY()), dot(v, getZ()));
}

void Matrix::getEulerAngles(float& a, float& b, float& c) const
{
    // With b at a quarter turn either way, the entry pairs that give a and c in the general case
    // are all zero. Only a combined turn is left to read from m_[4] and m_[5]; a takes all of it
    // and c is set to 0.
    if (equalsZero(1.0f - m_[2], 1e-8f))
    {
        a = std::atan2(-m_[4], m_[5]);
        b = -HALF_PI_F;
        c = 0.0f;
    }
    else if (equalsZero(m_[2] + 1.0f, 1e-8f))
    {
        a = std::atan2(m_[4], m_[5]);
        b = HALF_PI_F;
        c = 0.0f;
    }
    else
    {
        a = std::atan2(m_[6], m_[10]);
        b = std::asin(-m_[2]);
        c = std::atan2(m_[1], m_[0]);
    }
}

void Matrix::serialize(serializer::Serializer& s) const
{
    for (float e : m_)
        s.writeFloat(e);
}

void Matrix::deserialize(serializer::Serializer& s)
{
    // A read that throws half way has changed only this local, not m_.
    float entries[16];
    for (float& e : entries)
    {
        e = s.readFloat();
        if (!std::isfinite(e))
            throw Exception("Matrix with a non-finite entry in ") << s.getFileName();
    }
    std::memcpy(m_, entries, sizeof(m_));
}

bool isFinite(const Matrix& m)
{
    return std::all_of(std::begin(m.m_), std::end(m.m_), [](float e) { return std::isfinite(e); });
}

std::ostream& operator<<(std::ostream& out, const Matrix& m)
{
    out << "[ " << m.getX() << "; " << m.getY() << "; " << m.getZ() << "; " << m.getTranslation() << " ]";
    return out;
}

std::istream& operator>>(std::istream& in, Matrix& m)
{
    std::vector<std::vector<float>> rows;
    parseArray(in, rows);
    // Supplies what the text does not name: zeros off the diagonal, the translation when there are
    // fewer than four lists, and the last column.
    m.loadIdentity();
    if (rows.size() != 1 && rows.size() != 3 && rows.size() != 4)
        throw Exception(
            "Invalid number of elements for matrix. Specify either 3 diagonal or 3x3 or 3x4 elements.");
    for (const std::vector<float>& row : rows)
        if (row.size() < 3)
            throw Exception("Invalid number of elements for matrix row. Specify 3 elements per row.");

    if (rows.size() == 1)
    {
        m.m_[0] = rows[0][0];
        m.m_[5] = rows[0][1];
        m.m_[10] = rows[0][2];
        return in;
    }
    for (unsigned i = 0; i < rows.size(); ++i)
    {
        // A fourth list lands in entries 12 to 14, the translation. Numbers after the third in a
        // list are ignored.
        m.m_[i * 4] = rows[i][0];
        m.m_[i * 4 + 1] = rows[i][1];
        m.m_[i * 4 + 2] = rows[i][2];
    }
    return in;
}
