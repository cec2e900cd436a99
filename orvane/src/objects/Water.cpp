#include "objects/Water.h"

#include <map>
#include <set>

#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"

namespace
{

// For every body in water the water shapes it touches. A body may touch
// several water shapes at once (overlapping volumes, or one volume made of
// several shapes); it is in water while it touches any of them.
using Touches = std::map<const physics::OdeRigidBody*, std::set<const physics::OdeGeom*>>;

Touches& touches()
{
    static Touches map;
    return map;
}

} // namespace

const char* const Water::SHAPE_NAME = "water";

std::string Water::getType() const { return "Water"; }

void Water::init()
{
    physics::OdeRigidBody* target = getTarget();
    if (!target)
    {
        return;
    }
    for (const std::unique_ptr<physics::OdeGeom>& geom : target->getGeoms())
    {
        geom->setCollisionCallback([this](const physics::CollisionInfo& info) { return onCollision(info); });
        geom->setName(SHAPE_NAME);
    }
}

physics::ContactGenerationWrapper Water::onCollision(const physics::CollisionInfo& info)
{
    physics::OdeRigidBody* body = info.geom2 ? info.geom2->getBody() : nullptr;
    if (!body || info.type == physics::COLLISION_QUERY)
    {
        return false;
    }
    Touches& map = touches();
    if (info.type == physics::COLLISION_STOP)
    {
        auto it = map.find(body);
        if (it != map.end())
        {
            it->second.erase(info.geom1);
            if (it->second.empty())
            {
                map.erase(it);
            }
        }
        body->setInWater(map.count(body) != 0);
    }
    else
    {
        map[body].insert(info.geom1);
        body->setInWater(true);
    }
    return false;
}

void Water::forgetBody(const physics::OdeRigidBody* body) { touches().erase(body); }

void Water::forgetWaterShapesOf(const physics::OdeRigidBody* water_body)
{
    if (!water_body)
    {
        return;
    }
    Touches& map = touches();
    for (auto it = map.begin(); it != map.end();)
    {
        for (const std::unique_ptr<physics::OdeGeom>& geom : water_body->getGeoms())
        {
            it->second.erase(geom.get());
        }
        if (it->second.empty())
        {
            // The body's own flag is left to the stop events of the leaving shapes.
            it = map.erase(it);
        }
        else
        {
            ++it;
        }
    }
}
