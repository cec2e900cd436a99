#pragma once

class Matrix;

// Four floats x, y, z, w: the rotation part of a Matrix as a unit quaternion,
// in the usual right-handed column-vector sense (a Matrix stores the transpose
// of that rotation: its rows are the axes). The difference of two gives a
// distance between orientations; the product composes rotations.
class Quaternion
{
public:
    Quaternion() = default;
    Quaternion(float x, float y, float z, float w) : x_(x), y_(y), z_(z), w_(w) {}

    // From the rotation part of m (assumed orthonormal), with w >= 0 so that
    // two nearby orientations give nearby quaternions. Starts from the largest
    // component, so no rotation (half turns included) divides by a small
    // number.
    void fromMatrix(const Matrix& m);
    // Writes the rotation part of m (normalising first); leaves m as it was
    // for a zero or non-finite quaternion.
    void toMatrix(Matrix& m) const;

    // The rotation that applies o first, then this.
    Quaternion operator*(const Quaternion& o) const;
    // q and -q are the same rotation: this one with the sign that lies
    // closest to o, so that differences and blends take the short way.
    Quaternion nearestTo(const Quaternion& o) const;
    // The share t (0: from, 1: to) of the short way from `from` to `to`,
    // normalised; a blend of matrix elements would collapse the axes when the
    // two are half a turn apart.
    static Quaternion blend(const Quaternion& from, const Quaternion& to, float t);
    float dot(const Quaternion& o) const { return x_ * o.x_ + y_ * o.y_ + z_ * o.z_ + w_ * o.w_; }
    Quaternion operator-(const Quaternion& o) const
    {
        return Quaternion(x_ - o.x_, y_ - o.y_, z_ - o.z_, w_ - o.w_);
    }
    float length() const;

    float x_ = 0.0f;
    float y_ = 0.0f;
    float z_ = 0.0f;
    float w_ = 1.0f;
};
