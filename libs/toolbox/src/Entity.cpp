/*
 * Moves a pose by blending it toward a target or by integrating velocities and turn rates, which
 * rebuilds the rotation from yaw and pitch.
 */
#include "Entity.h"

void Entity::setTransform(const Matrix& pose)
{
    Matrix::operator=(pose);
    (-getZ()).getYawPitch(yaw_, pitch_);
}

void Entity::resetMotion()
{
    (-getZ()).getYawPitch(yaw_, pitch_);
    interpolating_ = false;
    local_velocity_ = Vector(0.0f, 0.0f, 0.0f);
    world_velocity_ = Vector(0.0f, 0.0f, 0.0f);
    yaw_rate_ = 0.0f;
    pitch_rate_ = 0.0f;
}

void Entity::frameMove(float seconds)
{
    if (interpolating_)
    {
        const float f = interpolation_rate_ * seconds;
        for (unsigned i = 0; i < 16; ++i)
            m_[i] += (target_.m_[i] - m_[i]) * f;
        // Blending element by element distorts the axes.
        orthonormalize();
        m_[15] = 1.0f;
        // yaw_ and pitch_ keep their values from before the glide; resetMotion rereads them from
        // the pose.
        return;
    }

    const Vector v = transformVector(local_velocity_) + world_velocity_;
    setTranslation(getTranslation() + v * seconds);
    yaw_ += seconds * yaw_rate_;
    pitch_ += seconds * pitch_rate_;
    loadYawPitch(yaw_, pitch_);
}
