#pragma once

#include <iosfwd>

#include "ParseArray.h"
#include "Vector.h"

namespace serializer
{
class Serializer;
}

// The system's one transform type: a 4x4 single-precision matrix used with row
// vectors. Stored row by row in m_[0..15]; row 0 is the x axis, row 1 the y
// axis, row 2 the z axis, row 3 the translation. A point p maps to p*R + t, so
// the product A*B applies A first, then B. Building from the scene graph's
// double matrix lives in the client: this library links no scene graph.
class Matrix
{
public:
    // Identity.
    Matrix();
    // The sixteen entries in storage order.
    explicit Matrix(const float* entries);

    bool operator==(const Matrix& o) const;
    bool operator!=(const Matrix& o) const { return !(*this == o); }

    // The first three entries of rows 0..3. Returned by value: writes go
    // through the setters (the rows are not Vector objects in memory).
    const Vector getX() const { return Vector(m_[0], m_[1], m_[2]); }
    const Vector getY() const { return Vector(m_[4], m_[5], m_[6]); }
    const Vector getZ() const { return Vector(m_[8], m_[9], m_[10]); }
    const Vector getTranslation() const { return Vector(m_[12], m_[13], m_[14]); }
    void setX(const Vector& v) { setRow(0, v); }
    void setY(const Vector& v) { setRow(1, v); }
    void setZ(const Vector& v) { setRow(2, v); }
    void setTranslation(const Vector& v) { setRow(3, v); }

    void loadIdentity();
    // Axis 0, 1 or 2; any other axis leaves the identity. Axis 1 is the
    // transpose of loadRotation about (0, 1, 0).
    void loadCoordRotation(float angle, unsigned axis);
    // A zero axis loads the identity (and logs an error).
    void loadRotation(float angle, const Vector& axis);
    // Writes only the rotation; -row 2 becomes the viewing direction of
    // Vector::getYawPitch.
    void loadYawPitch(float yaw, float pitch);
    // Writes only the rotation: looks along direction, y axis as close to up as
    // possible. A zero direction leaves the matrix unchanged (and logs an error).
    void loadOrientation(const Vector& direction, const Vector& up);
    void scale(float sx, float sy, float sz);

    // out = other * this
    void multiply(Matrix& out, const Matrix& other) const;
    // this = other * this
    void leftMultiply(const Matrix& other);
    // out's rotation = R(other) * R(this); the rest copied from this.
    void leftMultiplyRotation(Matrix& out, const Matrix& other) const;
    // out's rotation = R(this) * R(other); the rest copied from this.
    void rightMultiplyRotation(Matrix& out, const Matrix& other) const;

    // Inverse of a rigid transform.
    void getOrthoInverse(Matrix& out) const;
    void orthoInvert();
    // General affine inverse by cofactors; m3, m7, m11, m15 of this are ignored.
    // A singular matrix yields non-finite entries.
    void getInverse(Matrix& out) const;
    // Rebuilds an orthonormal rotation from rows 0 and 1. Degenerate rows
    // (zero or parallel) leave the matrix unchanged (and log an error).
    void orthonormalize();

    Matrix& operator+=(const Matrix& o);
    Matrix operator-(const Matrix& o) const;
    Matrix& operator*=(float f);
    Matrix operator*(float f) const;

    Vector transformPoint(const Vector& p) const;
    Vector transformVector(const Vector& v) const;
    // Inverse for a rigid transform: (p - t) * R^T.
    Vector inverseTransformPoint(const Vector& p) const;
    Vector inverseTransformVector(const Vector& v) const;

    void getEulerAngles(float& a, float& b, float& c) const;

    // The sixteen entries in storage order as float values.
    void serialize(serializer::Serializer& s) const;
    // Leaves this matrix unchanged when the read fails or an entry is not finite.
    void deserialize(serializer::Serializer& s);

    float m_[16];

private:
    void setRow(unsigned row, const Vector& v)
    {
        m_[row * 4] = v.x_;
        m_[row * 4 + 1] = v.y_;
        m_[row * 4 + 2] = v.z_;
    }
};

// False when any of the 16 entries is NaN or infinite.
bool isFinite(const Matrix& m);

// "[ " row0 "; " row1 "; " row2 "; " row3 " ]", each as a Vector; m3, m7, m11
// and m15 are not written.
std::ostream& operator<<(std::ostream& out, const Matrix& m);
// One inner list: the diagonal; three: rows 0..2; four: rows 0..2 and the
// translation. Inner lists need at least three numbers. Any other shape throws
// Exception; list grammar errors leave m unchanged, a wrong count leaves the
// identity.
std::istream& operator>>(std::istream& in, Matrix& m);
