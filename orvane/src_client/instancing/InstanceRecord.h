#pragma once

#include <map>
#include <vector>

#include <osg/ref_ptr>

class InstanceProxy;
class InstancedPrimitive;

// The per-instance data the instanced shaders read, two vec3 per instance:
// world position, yaw in radians about the vertical axis, and two values
// (1.0 for a new instance) that the instance placer writes.
struct InstanceRecord
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    float value4 = 1.0f;
    float value5 = 1.0f;
};
static_assert(sizeof(InstanceRecord) == 24, "the shaders read two vec3 per instance");

// The instances of one level of detail of an instanced model, contiguous so
// that a batch is one pointer into them, and the primitives that draw them.
struct InstanceLodLevel
{
    std::vector<osg::ref_ptr<InstancedPrimitive>> drawables;
    std::vector<InstanceProxy*> proxies;
    std::vector<InstanceRecord> instance_data_;
    std::map<InstanceProxy*, std::size_t> position_map_;
};
