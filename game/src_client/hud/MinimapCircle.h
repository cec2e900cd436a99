#pragma once

#include <osg/Geometry>

// The filled circle that masks the round minimap: a fan of 40 rim segments
// around the centre, black, in the minimap's unit square.
class MinimapCircle : public osg::Geometry
{
public:
    static constexpr unsigned NUM_SEGMENTS = 40;

    MinimapCircle(float centre_x, float centre_y, float radius);

    const char* className() const override { return "MinimapCircle"; }

protected:
    ~MinimapCircle() override = default;

private:
    float centre_x_;
    float centre_y_;
    float radius_;
};
