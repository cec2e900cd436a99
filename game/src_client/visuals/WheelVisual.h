#pragma once

#include <memory>

#include <osg/ref_ptr>

#include "Matrix.h"
#include "Vector.h"
#include "physics/ContactGenerationWrapper.h"

namespace osg
{
class MatrixTransform;
class Node;
} // namespace osg
namespace physics
{
class OdeCollisionSpace;
class OdeRayGeom;
struct CollisionInfo;
} // namespace physics
class Tank;

// One drawn wheel of a tank: rolls with the ground speed, steers, and springs
// up by what its own ray (down from the wheel's centre along its outer edge,
// as long as the wheel's radius) finds of the level's static geometry and the
// terrain. The ray follows the tank's proxy body but is in no collision space
// and makes no contacts. Owned by the tank's visual.
class WheelVisual
{
public:
    WheelVisual();
    ~WheelVisual();
    WheelVisual(WheelVisual&&) noexcept;
    WheelVisual& operator=(WheelVisual&&) noexcept;

    // Measures the wheel node (in the model's own frame: the model is still
    // unplaced) and inserts the transform it animates below it.
    void init(Tank& tank, osg::Node* node, float steer_factor, bool handbraked);
    void update(Tank& tank, float dt);
    physics::ContactGenerationWrapper onRayContact(const physics::CollisionInfo& info);

    float getRollAngle() const { return roll_angle_; }
    float getCompression() const { return compression_; }
    // The wheel's radius: the length of its ray.
    float getRadius() const { return radius_; }
    float getSteerFactor() const { return steer_factor_; }
    bool isHandbraked() const { return handbraked_; }
    const Vector& getBottomPoint() const { return bottom_point_; }
    // The ray's pose relative to the tank.
    const Matrix& getRayOffset() const { return ray_offset_; }
    osg::MatrixTransform* getTransform() const { return transform_.get(); }

private:
    osg::ref_ptr<osg::MatrixTransform> transform_;
    float roll_angle_ = 0.0f;  // radians, in [0, 2 pi)
    float compression_ = 0.0f; // metres the wheel is lifted, 0 .. radius
    float radius_ = 0.0f;
    Vector bottom_point_; // tank coordinates
    float steer_factor_ = 0.0f;
    bool handbraked_ = false;
    Matrix ray_offset_;
    std::unique_ptr<physics::OdeRayGeom> ray_;
    physics::OdeCollisionSpace* space_ = nullptr;
};
