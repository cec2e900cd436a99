#pragma once

#include "Matrix.h"
#include "Vector.h"

// A free-flying transform driven by velocities and turn rates, with an optional
// smooth glide toward a target pose. The base of the client's spectator
// camera, which sets the fields below directly and calls frameMove once per
// frame. The Matrix base is the current pose.
class Entity : public Matrix
{
public:
    Entity() = default;

    // Copies the pose; yaw and pitch follow its forward direction (-row 2).
    void setTransform(const Matrix& pose);
    // Yaw and pitch from the current pose; stops interpolating, zeroes
    // velocities and rates.
    void resetMotion();
    void frameMove(float seconds);

    // In the entity's own axes.
    Vector local_velocity_ = Vector(0.0f, 0.0f, 0.0f);
    Vector world_velocity_ = Vector(0.0f, 0.0f, 0.0f);
    // Radians; yaw 0, pitch 0 looks along -z, positive pitch looks down. Not
    // wrapped or limited here.
    float yaw_ = 0.0f;
    float pitch_ = 0.0f;
    // Radians per second.
    float yaw_rate_ = 0.0f;
    float pitch_rate_ = 0.0f;
    Matrix target_;
    bool interpolating_ = false;
    // Fraction of the remaining difference to the target removed per second.
    float interpolation_rate_ = 1.0f;
};
