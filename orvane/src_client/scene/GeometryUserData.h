#pragma once

#include <cstdint>
#include <string>

#include <osg/Referenced>

// What the model converter keeps on each geometry it builds: the mesh flags
// after the quality masks, and the shader pair that draws it. Shared by the
// copies of a model, like the geometry itself.
class GeometryUserData : public osg::Referenced
{
public:
    GeometryUserData() = default;

    std::uint16_t flags_ = 0;
    std::string shader_name_ = "default";

protected:
    ~GeometryUserData() override = default;
};
