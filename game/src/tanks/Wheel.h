#pragma once

#include "Vector.h"
#include "physics/CollisionInfo.h"

class Tank;

// One wheel of a tank: a downward ray of the hull model. The ray's collision
// callback keeps the deepest contact of the current physics step; the tank's
// tyre model turns it into one contact joint and clears it again. Owned by
// its tank, in a vector that is sized once when the wheels are built, because
// the ray callbacks reach the record by its index.
class Wheel
{
public:
    // Keeps the contact when it compresses the wheel more than the one kept
    // so far. Never lets ODE generate contacts for the ray itself.
    physics::ContactGenerationWrapper collisionCallback(const physics::CollisionInfo& info);

    Tank* tank_ = nullptr;
    // Half the ray's length (m); 0 while the record is bound to no ray.
    float half_ray_length_ = 0.0f;
    // The deepest contact of this step, world coordinates; its depth is the
    // wheel's compression (m), 0 for none.
    physics::CollisionInfo contact_;
    // The ray's end in the hull model's frame.
    Vector ray_lower_end_;
    float prev_compression_ = 0.0f;
    // The rolling direction turns by the steer angle times this.
    float steer_factor_ = 0.0f;
    bool driven_ = false;
    bool handbraked_ = false;
};
