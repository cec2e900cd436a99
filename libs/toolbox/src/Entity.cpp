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
    localVelocity_ = Vector(0.0f, 0.0f, 0.0f);
    worldVelocity_ = Vector(0.0f, 0.0f, 0.0f);
    yawRate_ = 0.0f;
    pitchRate_ = 0.0f;
}

void Entity::frameMove(float seconds)
{
    if (interpolating_)
    {
        const float f = interpolationRate_ * seconds;
        for (unsigned i = 0; i < 16; ++i)
            m_[i] += (target_.m_[i] - m_[i]) * f;
        orthonormalize();
        m_[15] = 1.0f;
        return;
    }

    const Vector v = transformVector(localVelocity_) + worldVelocity_;
    setTranslation(getTranslation() + v * seconds);
    yaw_ += seconds * yawRate_;
    pitch_ += seconds * pitchRate_;
    loadYawPitch(yaw_, pitch_);
}
