#pragma once

class Matrix;

// Four floats x, y, z, w: the rotation part of a Matrix in a form whose
// difference gives a distance between two orientations.
class Quaternion
{
public:
    Quaternion() = default;
    Quaternion(float x, float y, float z, float w) : x_(x), y_(y), z_(z), w_(w) {}

    // From the rotation part of m (assumed orthonormal).
    void fromMatrix(const Matrix& m);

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
