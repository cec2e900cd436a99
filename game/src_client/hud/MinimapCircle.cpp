/*
 * Builds a filled disc once, in the constructor, as vertices, one colour and a single triangle
 * fan.
 */
#include "hud/MinimapCircle.h"

#include <cmath>

MinimapCircle::MinimapCircle(float centre_x, float centre_y, float radius)
    : centre_x_(centre_x), centre_y_(centre_y), radius_(radius)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(centre_x_, centre_y_, 0.0f));
    // The last rim vertex repeats the first and closes the fan.
    for (unsigned c = 0; c <= NUM_SEGMENTS; ++c)
    {
        // With 40 segments each step is 9 degrees, so the loop adds 41 rim vertices; with the
        // centre, which must come first, that makes the 42 the fan draws.
        const float angle = static_cast<float>(c) * 2.0f * static_cast<float>(M_PI) / NUM_SEGMENTS;
        vertices->push_back(
            osg::Vec3(centre_x_ + radius_ * std::cos(angle), centre_y_ + radius_ * std::sin(angle), 0.0f));
    }
    setVertexArray(vertices.get());
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::TRIANGLE_FAN, 0, NUM_SEGMENTS + 2));
}
