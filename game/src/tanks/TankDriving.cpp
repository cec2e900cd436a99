// The tank's wheels, suspension and tyres. A tank has no wheel bodies: every
// step the deepest contact of each wheel ray becomes one contact joint between
// the hull and the world, whose softness is the suspension, whose friction is
// the tyre grip and whose surface motion is the engine.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ode/ode.h>

#include "Console.h"
#include "Exception.h"
#include "tanks/Tank.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "terrain/TerrainData.h"

namespace
{

const std::string WHEEL_PREFIX = "s_wheel";

// Forward speeds within this many m/s of 0 count as standing still.
constexpr float STANDSTILL_SPEED = 0.05f;

// Sign with sign(0) = -1, so that an angle of exactly 0 decays as well.
float steerSign(float x) { return x > 0.0f ? 1.0f : -1.0f; }

// The wheel number after the prefix; 0 for anything that is not a plain
// decimal number, which then fails as a wheel without parameters.
unsigned wheelNumber(const std::string& name)
{
    const std::string digits = name.substr(WHEEL_PREFIX.size());
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return 0;
    return static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
}

} // namespace

bool& Tank::calcTirePhysics()
{
    static bool calc = true;
    static const bool registered = [] {
        Console& console = Console::instance();
        console.addVariable("calc_tire_physics", &calc, console.getGlobalFpGroup());
        return true;
    }();
    (void)registered;
    return calc;
}

void Tank::setupWheels()
{
    const std::vector<float>& steer_factor = *params_.get<std::vector<float>>("tank.steer_factor");
    const std::vector<bool>& driven = *params_.get<std::vector<bool>>("tank.wheel_driven");
    const std::vector<bool>& handbraked = *params_.get<std::vector<bool>>("tank.wheel_handbraked");
    if (steer_factor.size() != driven.size() || driven.size() != handbraked.size())
        throw Exception(
            "Params steer_factor, wheel_driven, wheel_handbraked, calc_wheel_physics have different length");
    for (float factor : steer_factor)
        if (!std::isfinite(factor))
            throw Exception("Parameter tank.steer_factor of tank ") << getName() << " is not a finite number";

    physics::OdeRigidBody* body = getTarget();
    if (!body)
        throw Exception("Tank ") << *this << " has no body to put wheels on";
    wheels_.assign(steer_factor.size(), Wheel());

    const std::size_t count = wheels_.size();
    for (const std::unique_ptr<physics::OdeGeom>& geom : body->getGeoms())
    {
        if (geom->getName().compare(0, WHEEL_PREFIX.size(), WHEEL_PREFIX) != 0)
            continue;
        const std::size_t index = std::size_t(wheelNumber(geom->getName())) - 1;
        if (geom->getType() != physics::GT_RAY)
            throw Exception("Wheels must be of type ray.\n");
        if (index >= count)
            throw Exception("wheel_driven, steer_factor entries don't exist for all wheels.\n");
        Wheel& wheel = wheels_[index];
        if (wheel.half_ray_length_ != 0.0f)
            throw Exception("Wheel exists more than once.\n");

        // The callback finds its record by index: the tank never moves, but
        // the records live in a vector.
        geom->setCollisionCallback([this, index](const physics::CollisionInfo& info) {
            return wheels_[index].collisionCallback(info);
        });
        const float length = static_cast<const physics::OdeRayGeom&>(*geom).getLength();
        wheel.tank_ = this;
        wheel.half_ray_length_ = length * 0.5f;
        wheel.contact_.geom1 = geom.get();
        wheel.ray_lower_end_ = geom->getOffset().getTranslation() + body->getCogOffset();
        wheel.ray_lower_end_.y_ -= length;
        wheel.steer_factor_ = steer_factor[index];
        wheel.driven_ = driven[index];
        wheel.handbraked_ = handbraked[index];
    }
    for (const Wheel& wheel : wheels_)
    {
        if (wheel.half_ray_length_ == 0.0f)
            throw Exception(
                "Number of wheel params doesn't match number of wheels in model, or wheels are not "
                "correctly ordered.");
    }
}

float Tank::getWheelCompression(const Wheel& wheel, const physics::CollisionInfo& info) const
{
    // The hull's up axis: the wheel rays point straight down in the hull's
    // frame, so this is the axis along which the spring is compressed.
    const Vector up = getTarget() ? getTarget()->getTransform().getY() : Vector(0.0f, 1.0f, 0.0f);
    const float compression = dot(info.normal, up) * (2.0f * wheel.half_ray_length_ - info.depth);
    return std::min(compression, 0.3f * wheel.half_ray_length_);
}

void Tank::applyAloftDampening()
{
    for (const Wheel& wheel : wheels_)
        if (wheel.prev_compression_ != 0.0f)
            return;
    physics::OdeRigidBody* body = getTarget();
    if (!body || body->isStatic())
        return;

    const Vector omega = body->getLocalAngularVel();
    const Vector momentum = body->getInertia().transformVector(omega);
    body->addRelTorque(momentum * -stepParameter(aloft_ang_dampening_, params_, "tank.aloft_ang_dampening"));

    const Vector v = body->getLocalLinearVel();
    const Vector drag_point(0.0f, 0.0f, stepParameter(drag_point_offset_, params_, "tank.drag_point_offset"));
    body->addRelForceAtRelPos(v * -stepParameter(aloft_lin_dampening_, params_, "tank.aloft_lin_dampening"),
                              drag_point + body->getCogOffset());
}

void Tank::applyTirePhysics(float dt)
{
    if (!calcTirePhysics())
        return;
    physics::OdeRigidBody* body = getTarget();
    if (!body || body->isStatic())
        return;
    const PlayerInput& input = getPlayerInput();

    const float dir = float(input.turn_left_) - float(input.turn_right_);
    if (steerSign(steer_angle_) != dir)
        steer_angle_ *= steer_retreat_factor_;
    if (dir != 0.0f)
    {
        const float a = steer_angle_ + steer_speed_ * dt * dir;
        steer_angle_ = a;
        if (std::fabs(a) > max_steer_angle_)
            steer_angle_ = steerSign(a) * max_steer_angle_;
    }

    const float forward_speed = -body->getLocalLinearVel().z_;
    const int throttle = int(input.accelerate_) - int(input.decelerate_);
    // Only rolling against the throttle brakes. A tank at rest that
    // something leans on (a slope, a body pushing it) creeps under the braked
    // contacts' softness, a few millimetres a second or less; taken as
    // rolling, that creep kept it braked for as long as the key was held.
    braking_ = (throttle > 0 && forward_speed < -STANDSTILL_SPEED) ||
               (throttle < 0 && forward_speed > STANDSTILL_SPEED);

    const Matrix transform = body->getTransform();
    const Vector forward = -transform.getZ();
    const Vector up = transform.getY();
    // Spring and damper as ODE softness.
    const float g = suspension_k_ * dt;
    const float soft_cfm = 1.0f / (g + suspension_d_);
    const float soft_erp = g * soft_cfm;
    const float slip2 = std::fabs(forward_speed) * force_dependent_slip_;
    const terrain::TerrainData* terrain = getTerrainData();

    for (Wheel& wheel : wheels_)
    {
        const bool handbrake = braking_ || (wheel.handbraked_ && input.handbrake_ != 0);

        if (terrain && terrain->getHeightData())
        {
            dContactGeom probe;
            std::memset(&probe, 0, sizeof(probe));
            probe.depth = wheel.contact_.depth;
            if (terrain->intersectSegment(probe, transform.transformPoint(wheel.ray_lower_end_), up,
                                          wheel.prev_compression_, true))
            {
                wheel.contact_.geom2 = nullptr;
                wheel.contact_.pos = Vector(float(probe.pos[0]), float(probe.pos[1]), float(probe.pos[2]));
                wheel.contact_.normal =
                    Vector(float(probe.normal[0]), float(probe.normal[1]), float(probe.normal[2]));
                wheel.contact_.depth = float(probe.depth);
            }
        }

        wheel.prev_compression_ = wheel.contact_.depth;
        if (wheel.contact_.depth != 0.0f && std::isfinite(wheel.contact_.depth))
        {
            dContact contact;
            std::memset(&contact, 0, sizeof(contact));
            contact.surface.mode = dContactMu2 | dContactFDir1 | dContactSoftERP | dContactSoftCFM |
                                   dContactSlip2 | dContactApprox1;
            contact.surface.mu2 = (handbrake ? static_mu_lat_brake_ : static_mu_lat_) * inv_gravity_;

            const Vector& n = wheel.contact_.normal;
            Vector p = forward - n * dot(forward, n);
            // A contact normal along the hull's forward axis leaves no rolling
            // direction; the wheel then rolls along the hull's forward axis.
            if (p.length2() > 1e-12f)
                p.normalize();
            else
                p = forward;
            const Vector l = cross(n, p);
            const float angle = steer_angle_ * wheel.steer_factor_;
            const Vector fdir = p * std::cos(angle) + l * std::sin(angle);

            float mu = 0.0f;
            if (handbrake)
            {
                mu = static_mu_long_brake_;
            }
            else if (wheel.driven_)
            {
                if (throttle == 0)
                {
                    mu = engine_brake_mu_;
                }
                else
                {
                    mu = static_mu_long_acc_;
                    contact.surface.mode |= dContactMotion1;
                    contact.surface.motion1 = float(throttle) * max_speed_;
                }
            }
            else
            {
                mu = rolling_mu_;
            }
            contact.surface.mu = mu * inv_gravity_;
            contact.surface.soft_erp = soft_erp;
            contact.surface.soft_cfm = soft_cfm;
            contact.surface.slip2 = slip2;

            contact.geom.pos[0] = wheel.contact_.pos.x_;
            contact.geom.pos[1] = wheel.contact_.pos.y_;
            contact.geom.pos[2] = wheel.contact_.pos.z_;
            contact.geom.normal[0] = n.x_;
            contact.geom.normal[1] = n.y_;
            contact.geom.normal[2] = n.z_;
            contact.geom.depth = wheel.contact_.depth;
            contact.geom.g1 = wheel.contact_.geom1 ? wheel.contact_.geom1->getId() : nullptr;
            contact.geom.g2 = nullptr;
            contact.fdir1[0] = fdir.x_;
            contact.fdir1[1] = fdir.y_;
            contact.fdir1[2] = fdir.z_;
            body->getSimulator()->createContactJoint(contact, body, nullptr);
        }
        wheel.contact_.depth = 0.0f;
    }
}

void Tank::updateWheelGeoms(unsigned category)
{
    if (!getTarget())
        return;
    for (const std::unique_ptr<physics::OdeGeom>& geom : getTarget()->getGeoms())
        if (geom->getName().compare(0, WHEEL_PREFIX.size(), WHEEL_PREFIX) == 0)
            geom->setCategory(category);
}
