/*
 * Keeps the viewing parameters and turns them into GL matrices and the frustum on request. The
 * setters for viewport, field of view and planes only mark the projection as pending;
 * applyModelview() loads it when it next runs, so several changes in one frame cost one update.
 * Setting the transform marks nothing, because the view matrix is rebuilt on each
 * applyModelview().
 */
#include "scene/Camera.h"

#include <cmath>

#include <GL/gl.h>

#include "AngleHelpers.h"
#include "GlobalParameters.h"

namespace
{
const float DEFAULT_FOV_DEGREES = 45.0f;
const float DEFAULT_NEAR = 1.0f;
const float DEFAULT_FAR = 10000.0f;
} // namespace

Camera::Camera() : fov_(deg2Rad(DEFAULT_FOV_DEGREES))
{
    GlobalParameters& p = GlobalParameters::instance();
    float fov = *p.get<float>("camera.fov");
    near_ = *p.get<float>("camera.hither");
    far_ = *p.get<float>("camera.yon");
    // NaN fails both comparisons, so it is tested apart.
    if (!(fov >= MIN_FOV_DEGREES && fov <= MAX_INITIAL_FOV_DEGREES))
        fov = DEFAULT_FOV_DEGREES;
    fov_ = deg2Rad(fov);
    // Negated so that a NaN in either plane also resets the pair.
    if (!(far_ >= near_))
    {
        near_ = DEFAULT_NEAR;
        far_ = DEFAULT_FAR;
    }
}

void Camera::setViewport(unsigned width, unsigned height)
{
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    width_ = width;
    height_ = height;
    projection_dirty_ = true;
}

void Camera::setFov(float radians)
{
    // Tested first because std::max and std::min would pass a NaN through the clamp.
    if (std::isnan(radians))
        return;
    fov_ = std::min(std::max(radians, deg2Rad(MIN_FOV_DEGREES)), deg2Rad(MAX_FOV_DEGREES));
    projection_dirty_ = true;
}

// To move both planes outwards, set the far one first: from 1..10 to 20..30, setNear(20) would be
// refused while the far plane is still at 10.
void Camera::setNear(float distance)
{
    if (!(distance <= far_))
        return;
    near_ = distance;
    projection_dirty_ = true;
}

void Camera::setFar(float distance)
{
    if (!(distance >= near_))
        return;
    far_ = distance;
    projection_dirty_ = true;
}

float Camera::getAspect() const
{
    // A window minimised to nothing still gets a usable projection.
    return height_ == 0 ? 1.0f : static_cast<float>(width_) / static_cast<float>(height_);
}

Matrix& Camera::getProjectionMatrix(Matrix& out) const
{
    // The standard perspective of the GL utility library, built here so that
    // the GL projection stays untouched.
    const double f = 1.0 / std::tan(static_cast<double>(fov_) * 0.5);
    const double n = near_;
    const double fa = far_;
    out.loadIdentity();
    out.m_[0] = static_cast<float>(f / getAspect());
    out.m_[5] = static_cast<float>(f);
    // With planes 1 and 10000 this is about -1.0002 and m_[14] about -2.0002, so a point at z = -1
    // gets depth 1.0002 - 2.0002 = -1, the near end of GL's range.
    out.m_[10] = static_cast<float>((fa + n) / (n - fa));
    out.m_[11] = -1.0f;
    out.m_[14] = static_cast<float>(2.0 * fa * n / (n - fa));
    out.m_[15] = 0.0f;
    return out;
}

void Camera::applyProjection()
{
    Matrix projection;
    getProjectionMatrix(projection);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.m_);
    frustum_.setProjection(fov_, getAspect(), near_, far_);
    glMatrixMode(GL_MODELVIEW);
    projection_dirty_ = false;
}

void Camera::applyModelview()
{
    Matrix view;
    transform_.getOrthoInverse(view);
    // No matrix mode is selected here: the model-view mode must already be current, and
    // applyProjection() returns to it for the same reason.
    glLoadMatrixf(view.m_);
    if (projection_dirty_)
        applyProjection();
    frustum_.update(transform_);
}
