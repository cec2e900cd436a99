/*
 * Turns a perspective opening into six outward-facing planes and tests boxes against them.
 * setProjection keeps the normals in camera space; update carries them into world space and places
 * them at the eye, near and far distances. Both must therefore run, in that order, before testBox
 * gives a meaningful answer.
 */
#include "Frustum.h"

#include <cmath>

#include "AxisAlignedBox.h"
#include "Matrix.h"

Frustum::Frustum()
{
    for (Plane& p : planes_)
        p = Plane(0.0f, 0.0f, 0.0f, 0.0f);
}

void Frustum::setProjection(float fov, float aspect, float nearDist, float farDist)
{
    const float t = std::tan(fov * 0.5f);
    const float w = t * aspect;
    camera_normals_[0] = Vector(0.0f, 0.0f, 1.0f);
    // With a fov of 90 degrees and aspect 2, t is 1 and w is 2: the camera-space point (-3, 0, -1)
    // gives 3 - 2 = 1, positive, so it lies outside the left plane.
    camera_normals_[1] = Vector(-1.0f, 0.0f, w);
    camera_normals_[2] = Vector(1.0f, 0.0f, w);
    camera_normals_[3] = Vector(0.0f, 1.0f, t);
    camera_normals_[4] = Vector(0.0f, -1.0f, t);
    camera_normals_[5] = Vector(0.0f, 0.0f, -1.0f);
    near_ = nearDist;
    far_ = farDist;
}

void Frustum::update(const Matrix& camera)
{
    eye_ = camera.getTranslation();
    for (unsigned i = 0; i < 6; ++i)
        planes_[i].normal_ = camera.transformVector(camera_normals_[i]);

    planes_[0].setPoint(eye_ - near_ * planes_[0].normal_);
    for (unsigned i = 1; i < 5; ++i)
        planes_[i].setPoint(eye_);
    planes_[5].setPoint(eye_ + far_ * planes_[5].normal_);

    const float w = camera_normals_[1].z_;
    const float t = camera_normals_[3].z_;
    corners_[0] = camera.transformVector(Vector(-w, t, -1.0f));
    corners_[1] = camera.transformVector(Vector(-w, -t, -1.0f));
    corners_[2] = camera.transformVector(Vector(w, -t, -1.0f));
    corners_[3] = camera.transformVector(Vector(w, t, -1.0f));
}

Frustum::TestResult Frustum::testBox(const AxisAlignedBox& box) const
{
    for (const Plane& plane : planes_)
    {
        const Vector& n = plane.normal_;
        // The corner lying furthest against the normal: if even this one is in front of the plane,
        // the whole box is.
        const Vector inner(n.x_ >= 0.0f ? box.min_.x_ : box.max_.x_, n.y_ >= 0.0f ? box.min_.y_ : box.max_.y_,
                           n.z_ >= 0.0f ? box.min_.z_ : box.max_.z_);
        const Vector outer(n.x_ >= 0.0f ? box.max_.x_ : box.min_.x_, n.y_ >= 0.0f ? box.max_.y_ : box.min_.y_,
                           n.z_ >= 0.0f ? box.max_.z_ : box.min_.z_);
        if (plane.getDistance(inner) > 0.0f)
            return OUTSIDE;
        if (plane.getDistance(outer) > 0.0f)
            return INTERSECTING;
    }
    return INSIDE;
}
