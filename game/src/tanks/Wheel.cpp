#include "tanks/Wheel.h"

#include "tanks/Tank.h"
#include "physics/OdeGeom.h"
#include "profiler/Profiler.h"

physics::ContactGenerationWrapper Wheel::collisionCallback(const physics::CollisionInfo& info)
{
    profiler::ProfileScope profile("Wheel::collisionCallback");
    const physics::OdeGeom* other = info.geom2;
    // The terrain is probed analytically by the tyre model, which is smoother
    // than the heightfield's triangles.
    if (!other || other->getType() == physics::GT_HEIGHTFIELD)
        return false;
    if (info.type == physics::COLLISION_STOP || other->getName() == "void" || other->getName() == "water")
        return false;
    if (!tank_)
        return false;
    const float compression = tank_->getWheelCompression(*this, info);
    if (compression > contact_.depth)
    {
        contact_ = info;
        contact_.depth = compression;
    }
    return false;
}
