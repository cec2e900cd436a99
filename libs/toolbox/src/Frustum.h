#pragma once

#include "Plane.h"
#include "Vector.h"

class AxisAlignedBox;
class Matrix;

// The viewing volume of a perspective camera: six world-space planes (0 near,
// 1 left, 2 right, 3 top, 4 bottom, 5 far) and the four corner rays of the
// image. A point inside has a negative distance to every plane. Only the near
// and far normals are unit length; the side planes are used by sign only.
// The client's camera owns one and updates it whenever it moves.
class Frustum
{
public:
    enum TestResult
    {
        INSIDE = 0,
        OUTSIDE = 1,
        INTERSECTING = 2
    };

    Frustum();

    // fov: full vertical opening in radians; aspect: width / height. The world
    // planes change only with the next update.
    void setProjection(float fov, float aspect, float nearDist, float farDist);
    // camera: the camera's world matrix (looks along its -z axis).
    void update(const Matrix& camera);

    // Planes tried in order; the first that decides answers, so a box that
    // straddles one plane and lies outside a later one is INTERSECTING.
    TestResult testBox(const AxisAlignedBox& box) const;

    const Plane* getPlanes() const { return planes_; }
    // Top left, bottom left, bottom right, top right at unit distance along
    // the view axis, in world axes.
    const Vector* getCornerDirections() const { return corners_; }
    float getNear() const { return near_; }
    float getFar() const { return far_; }
    const Vector& getEyePosition() const { return eye_; }

private:
    Vector camera_normals_[6];
    Plane planes_[6];
    Vector eye_;
    Vector corners_[4];
    float far_ = 0.0f;
    float near_ = 0.0f;
};
