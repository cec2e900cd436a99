/*
 * Poses one wheel of a tank each frame from ground contact, speed and steering. Set-up measures
 * the node and builds a ray and a bottom point in tank coordinates. Each update carries both along
 * with the drawn body and lets first the static geometry, then the terrain, set the compression.
 * That value lifts the wheel and also decides whether it may roll.
 */
#include "visuals/WheelVisual.h"

#include <algorithm>
#include <cmath>

#include <ode/ode.h>
#include <osg/MatrixTransform>

#include "scene/FindMaxAabbVisitor.h"
#include "scene/OsgConversions.h"
#include "scene/SceneManager.h"
#include "physics/CollisionCategories.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"

namespace
{
constexpr float TWO_PI = 6.28318531f;

// The body the drawn tank follows: the proxy on a client, else the target.
physics::OdeRigidBody* drawnBody(const Tank& tank)
{
    return tank.getProxy() ? tank.getProxy() : tank.getTarget();
}
} // namespace

// Defined here, where OdeRayGeom is complete, because the header only forward-declares the type
// its unique_ptr deletes.
WheelVisual::WheelVisual() = default;
WheelVisual::~WheelVisual() = default;
WheelVisual::WheelVisual(WheelVisual&&) noexcept = default;
WheelVisual& WheelVisual::operator=(WheelVisual&&) noexcept = default;

void WheelVisual::init(Tank& tank, osg::Node* node, float steer_factor, bool handbraked)
{
    steer_factor_ = steer_factor;
    handbraked_ = handbraked;
    physics::OdeRigidBody* body = drawnBody(tank);
    physics::OdeSimulator* simulator = body ? body->getSimulator() : nullptr;
    // Without a simulator this stays null, and update then tests the terrain alone.
    space_ = simulator ? simulator->getStaticSpace() : nullptr;

    FindMaxAabbVisitor aabb;
    node->accept(aabb);
    const osg::BoundingBox& box = aabb.getBoundingBox();
    // An invalid box gives radius 0: update then clamps the lift to 0 and never divides by the
    // radius.
    const float width = box.valid() ? box.xMax() - box.xMin() : 0.0f;
    radius_ = box.valid() ? (box.yMax() - box.yMin()) * 0.5f : 0.0f;

    // Set-up runs while the freshly placed model has the identity transform,
    // so the world matrix is the wheel's place in the tank's own frame.
    const osg::Vec3d centre = SceneManager::instance().getWorldMatrix(node).getTrans();
    // The shift goes away from the tank's middle: with width 0.4, a wheel at x = 1.0 moves to 1.2,
    // one at -1.0 to -1.2.
    Vector position(float(centre.x()), float(centre.y()), float(centre.z()));
    // Along the outer edge of the wheel.
    position.x_ += (position.x_ > 0.0f ? 1.0f : -1.0f) * width * 0.5f;
    ray_offset_.loadCoordRotation(-TWO_PI / 4.0f, 0);
    ray_offset_.setTranslation(position);

    ray_ = std::make_unique<physics::OdeRayGeom>(radius_, true);
    ray_->setName("wheelvisual " + node->getName());
    ray_->setSensor(true);
    // Outside any space, the ray is tested only when update passes it to collide2.
    ray_->setSpace(nullptr);
    ray_->setCollisionCallback([this](const physics::CollisionInfo& info) { return onRayContact(info); });
    if (simulator)
        ray_->setCategory(physics::CCC_WHEEL, simulator);

    bottom_point_ = position - Vector(0.0f, radius_, 0.0f);
    transform_ = SceneManager::instance().insertLocalTransform(node);
}

physics::ContactGenerationWrapper WheelVisual::onRayContact(const physics::CollisionInfo& info)
{
    if (info.type == physics::COLLISION_STOP || (info.geom2 && info.geom2->getName() == "water"))
        return physics::ContactGenerationWrapper(false);
    // Depth is the distance along the ray, so the nearest hit wins: with radius 0.4, hits at 0.3
    // and 0.1 give 0.1 and 0.3, and 0.3 stays.
    compression_ = std::max(compression_, radius_ - info.depth);
    return physics::ContactGenerationWrapper(false);
}

void WheelVisual::update(Tank& tank, float dt)
{
    // Contacts only ever raise this value, so without the reset a wheel would never sink back.
    compression_ = 0.0f;
    physics::OdeRigidBody* body = drawnBody(tank);
    if (!body || !ray_)
        return;
    const Matrix pose = body->getTransform();

    // The ray follows the drawn body: it is attached to no body of its own,
    // so that it can never outlive the one it would hang on.
    Matrix ray_pose;
    pose.multiply(ray_pose, ray_offset_);
    ray_->setTransform(ray_pose);
    if (space_)
        space_->collide2(ray_.get(),
                         [this](const physics::CollisionInfo& info) { return onRayContact(info); });

    if (const terrain::TerrainData* terrain = Tank::getTerrainData())
    {
        dContactGeom contact{};
        // Starts from the static geometry's result; the terrain replaces it only when the segment
        // test succeeds.
        contact.depth = compression_;
        const Vector up = pose.getY();
        if (terrain->intersectSegment(contact, pose.transformPoint(bottom_point_), up, 0.0f, false))
            compression_ = float(contact.depth);
    }
    compression_ = std::min(compression_, radius_);

    // The handbrake locks only the wheels marked for it, braking locks all, and a wheel without
    // ground contact keeps its angle.
    const bool handbrake_held = tank.getPlayerInput().handbrake_ != PlayerInput::KS_UP && handbraked_;
    if (!handbrake_held && !tank.isBraking() && compression_ != 0.0f && radius_ > 0.0f)
    {
        // Forward is -z, hence the sign.
        const float forward_speed = -tank.getTarget()->getLocalLinearVel().z_;
        // At 5 m/s, 0.02 s and radius 0.4 the wheel turns 0.25 rad. Reversing from 0 gives -0.25,
        // as fmod keeps the sign, and adding a full turn makes it about 6.03.
        roll_angle_ = std::fmod(roll_angle_ + forward_speed * dt / radius_, TWO_PI);
        if (roll_angle_ < 0.0f)
            roll_angle_ += TWO_PI;
    }

    if (!transform_)
        return;
    Matrix roll;
    roll.loadCoordRotation(roll_angle_, 0);
    Matrix steer;
    steer.loadCoordRotation(tank.getSteerAngle() * steer_factor_, 1);
    steer.setTranslation(Vector(0.0f, compression_, 0.0f));
    // Row vectors: roll first, then steering, then the lift.
    Matrix wheel;
    steer.multiply(wheel, roll);
    transform_->setMatrix(toOsgMatrix(wheel));
}
