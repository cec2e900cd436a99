#pragma once

#include <functional>

#include "Vector.h"
#include "physics/ContactGenerationWrapper.h"

namespace physics
{

class OdeGeom;

enum COLLISION_TYPE
{
    COLLISION_START = 0,    // the pair did not touch in the previous step
    COLLISION_CONTINUE = 1, // it did (always so in a space without start/stop events)
    COLLISION_STOP = 2,     // the pair stopped touching or a shape left
    COLLISION_QUERY = 3     // an answer to collide2 or collideRay
};

// What a collision callback is told. The normal is given relative to geom1, so
// each of the two callbacks of a pair sees it the same way for its own shape.
// A stop has zero position, normal and depth; a ray query's depth is the
// distance from the ray's start.
struct CollisionInfo
{
    OdeGeom* geom1 = nullptr; // the shape whose callback is called
    OdeGeom* geom2 = nullptr; // the other shape
    Vector pos;
    Vector normal;
    float depth = 0.0f;
    int type = COLLISION_START;
};

// For stop events and queries the answer is ignored.
using CollisionCallback = std::function<ContactGenerationWrapper(const CollisionInfo&)>;

} // namespace physics
