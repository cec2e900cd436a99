// The tank's turret and barrel: aiming from the input axes, stabilisation of
// the barrel's world elevation, the world transforms the weapons shoot from,
// and the smoothing of the angles a client draws.
//
// Frames use row vectors: the hull looks along -z with +y up. The turret frame
// is the hull's rotated about y by the yaw (a positive yaw turns it toward -x);
// the barrel frame is the turret's rotated about x by -pitch, so the barrel
// points along (0, sin pitch, -cos pitch) in turret coordinates.

#include <algorithm>
#include <cmath>

#include "AngleHelpers.h"
#include "Assert.h"
#include "Exception.h"
#include "tanks/Tank.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"

namespace
{

// The rotation about y by the yaw with the turret position as translation:
// turret frame to hull frame.
Matrix turretFrame(float yaw, const Vector& position)
{
    Matrix m;
    m.loadCoordRotation(yaw, 1);
    m.setTranslation(position);
    return m;
}

// Row-vector product a * b: a is applied first.
Matrix concatenate(const Matrix& a, const Matrix& b)
{
    Matrix out;
    b.multiply(out, a);
    return out;
}

} // namespace

void Tank::getTurretAngles(float& yaw, float& pitch) const
{
    yaw = turret_yaw_;
    pitch = barrel_pitch_;
}

void Tank::getProxyTurretAngles(float& yaw, float& pitch) const
{
    yaw = proxy_turret_yaw_;
    pitch = proxy_barrel_pitch_;
}

void Tank::takeTurretGeoms()
{
    physics::OdeRigidBody* body = getTarget();
    if (!body)
        throw Exception("Tank ") << *this << " has no body to take its turret from";
    physics::OdeRigidBody* proxy = getProxy();
    bool has_turret = false;
    bool has_barrel = false;
    bool has_launcher = false;
    for (std::size_t i = 0; i < body->getGeoms().size();)
    {
        const physics::OdeGeom& geom = *body->getGeoms()[i];
        if (geom.getName() == "turret")
        {
            turret_pos_ = geom.getOffset().getTranslation();
            has_turret = true;
        }
        else if (geom.getName() == "barrel")
        {
            barrel_pos_ = geom.getOffset().getTranslation();
            has_barrel = true;
        }
        else if (geom.getName() == "launcher")
        {
            launcher_transform_ = geom.getOffset();
            has_launcher = true;
        }
        else
        {
            ++i;
            continue;
        }
        // The markers only say where the parts sit; they must not collide.
        body->deleteGeom(i);
        if (proxy && i < proxy->getGeoms().size())
            proxy->deleteGeom(i);
    }
    if (!has_turret || !has_barrel || !has_launcher)
        throw Exception("Tank model is missing turret and/or barrel and/or launcher geom");

    launcher_transform_.setTranslation(launcher_transform_.getTranslation() - turret_pos_);
    barrel_pos_ -= turret_pos_;
    turret_pos_ += body->getCogOffset();
}

void Tank::updateTurret(float dt, bool proxy)
{
    OMBREL_ASSERT(!proxy || getProxy());
    physics::OdeRigidBody* body = proxy ? getProxy() : getTarget();
    if (!body)
        return;
    float& yaw = proxy ? proxy_turret_yaw_ : turret_yaw_;
    float& pitch = proxy ? proxy_barrel_pitch_ : barrel_pitch_;
    float& elevation = proxy ? proxy_stabilized_elevation_ : stabilized_elevation_;

    Matrix to_turret;
    to_turret.loadCoordRotation(-yaw, 1);
    const Vector w = to_turret.transformVector(body->vectorFromWorld(Vector(0.0f, 1.0f, 0.0f)));

    if (w.y_ >= turret_stabilization_threshold_ && stabilization_enabled_)
    {
        doing_stabilization_ = true;
        // Solve w.y * sin(pitch) - w.z * cos(pitch) = sin(elevation) for the
        // root that keeps the barrel pointing forward.
        const float c = std::cos(HALF_PI_F - elevation);
        const float k = 1.0f / (w.y_ * w.y_);
        const float a = k * w.z_ * w.z_ + 1.0f;
        const float b = k * (-2.0f * w.z_ * c);
        const float cc = k * c * c - 1.0f;
        const float d = b * b - 4.0f * a * cc;
        if (d > 0.0001f)
        {
            const float u = (-b - std::sqrt(d)) * 0.5f / a;
            const float s = (c - w.z_ * u) / w.y_;
            pitch = std::atan2(s, -u);
        }
    }
    else
    {
        doing_stabilization_ = false;
        const Vector in_turret(0.0f, std::sin(pitch), -std::cos(pitch));
        const Vector d = body->vectorToWorld(turretFrame(yaw, Vector()).transformVector(in_turret));
        elevation = std::atan2(d.y_, std::sqrt(d.x_ * d.x_ + d.z_ * d.z_));
    }

    const float old_pitch = pitch;
    PlayerInput& input = getPlayerInput();
    if (input.axis1_ != 0.0f || input.axis2_ != 0.0f)
    {
        input.axis1_ = std::clamp(input.axis1_, -max_yaw_speed_, max_yaw_speed_);
        input.axis2_ = std::clamp(input.axis2_, -max_pitch_speed_, max_pitch_speed_);
        yaw = normalizeAngle(yaw + input.axis1_ * dt);
        pitch += input.axis2_ * dt;
        if (max_barrel_yaw_ != 0.0f)
        {
            if (yaw > PI_F)
                yaw -= TWO_PI_F;
            yaw = std::clamp(yaw, -max_barrel_yaw_, max_barrel_yaw_);
        }
    }
    pitch = std::clamp(pitch, min_barrel_pitch_, max_barrel_pitch_);
    elevation += pitch - old_pitch;
}

void Tank::handleProxyInterpolation()
{
    Controllable::handleProxyInterpolation();
    const float f = *params_.get<float>("tank.turret_proxy_interpolation_factor");
    if (isLocallyControlled() && doing_stabilization_)
        proxy_stabilized_elevation_ += (stabilized_elevation_ - proxy_stabilized_elevation_) * f;
    else
        proxy_barrel_pitch_ += (barrel_pitch_ - proxy_barrel_pitch_) * f;

    if (turret_yaw_ - proxy_turret_yaw_ > PI_F)
        proxy_turret_yaw_ += TWO_PI_F;
    else if (proxy_turret_yaw_ - turret_yaw_ > PI_F)
        proxy_turret_yaw_ -= TWO_PI_F;
    proxy_turret_yaw_ += (turret_yaw_ - proxy_turret_yaw_) * f;

    proxy_steer_angle_ += (steer_angle_ - proxy_steer_angle_) * f;
}

Matrix Tank::getBarrelTransform() const
{
    Matrix barrel;
    barrel.loadCoordRotation(-barrel_pitch_, 0);
    barrel.setTranslation(barrel_pos_);
    const Matrix body = getTarget() ? getTarget()->getTransform() : Matrix();
    return concatenate(concatenate(barrel, turretFrame(turret_yaw_, turret_pos_)), body);
}

Matrix Tank::getLauncherTransform() const
{
    const Matrix body = getTarget() ? getTarget()->getTransform() : Matrix();
    return concatenate(concatenate(launcher_transform_, turretFrame(turret_yaw_, turret_pos_)), body);
}
