#pragma once

#include "logic/ClientCamera.h"
#include "Frustum.h"
#include "Matrix.h"

// The engine's view of the scene: viewport size, world transform (rows x, y,
// z axis and position; it looks along its -z axis with y up), vertical field
// of view, near and far planes and the matching view frustum. The scene
// manager owns exactly one and copies its matrices into the scene graph's
// camera every frame. Main thread; the operations that touch OpenGL need the
// client's context to be current.
class Camera : public ClientCamera
{
public:
    static constexpr float MIN_FOV_DEGREES = 10.0f;
    static constexpr float MAX_FOV_DEGREES = 170.0f;
    // What the settings may ask for; more is taken at start only.
    static constexpr float MAX_INITIAL_FOV_DEGREES = 180.0f;

    // Reads "camera.fov" (degrees), "camera.hither" and "camera.yon"; a field
    // of view outside 10..180 degrees becomes 45, a far plane before the near
    // plane resets both to 1 and 10000. Throws ParamNotFoundException for a
    // missing key.
    Camera();
    ~Camera() override = default;

    // Sets the GL viewport (0, 0, width, height) too.
    void setViewport(unsigned width, unsigned height);
    unsigned getWidth() const { return width_; }
    unsigned getHeight() const { return height_; }

    float getFov() const { return fov_; }
    // Clamped to 10..170 degrees.
    void setFov(float radians) override;
    float getNear() const { return near_; }
    float getFar() const { return far_; }
    // Taken only when not beyond the far plane.
    void setNear(float distance);
    // Taken only when not before the near plane.
    void setFar(float distance);
    void setNearPlane(float distance) override { setNear(distance); }
    void setFarPlane(float distance) override { setFar(distance); }

    void setTransform(const Matrix& transform) { transform_ = transform; }
    const Matrix& getTransform() const { return transform_; }
    Vector getPosition() const { return transform_.getTranslation(); }
    const Frustum& getFrustum() const { return frustum_; }
    bool isProjectionDirty() const { return projection_dirty_; }

    // The perspective for the current field of view, aspect and planes, in
    // OpenGL's element order; the GL projection is left alone.
    Matrix& getProjectionMatrix(Matrix& out) const;
    // Loads the perspective as the GL projection and brings the frustum up to
    // date.
    void applyProjection();
    // Loads the view matrix as the GL model-view matrix, applies a pending
    // projection change and moves the frustum with the transform.
    void applyModelview();

private:
    float getAspect() const;

    unsigned width_ = 100;
    unsigned height_ = 100;
    Matrix transform_;
    bool projection_dirty_ = true;
    float fov_;
    float near_ = 1.0f;
    float far_ = 10000.0f;
    Frustum frustum_;
};
