/*
 * Cuts a textured quad down to the filled share of its size, trimming vertices and texture
 * coordinates by the same share so that the picture keeps its scale. The constructor reads the
 * fill direction and then sets a full value; setValue clamps and stores a value, and
 * updateGeometry rebuilds the quad from both. The base class also calls updateGeometry through its
 * scene manager observer.
 */
#include "hud/HudBar.h"

#include <algorithm>

#include "Exception.h"
#include "GlobalParameters.h"

HudBar::HudBar(const std::string& name) : HudTextureElement(name)
{
    fill_direction_ =
        parseFillDirection(*GlobalParameters::instance().get<std::string>("hud." + name + ".fill_direction"));
    // Must follow the fill direction, which the rebuild reads. value_ starts at 0, so 1 passes the
    // equality test; the base constructor could only run its own updateGeometry, not this class's.
    setValue(1.0f);
}

HudBar::FillDirection HudBar::parseFillDirection(const std::string& text)
{
    if (text == "LR")
        return FD_LEFT_RIGHT;
    if (text == "RL")
        return FD_RIGHT_LEFT;
    if (text == "TD")
        return FD_TOP_DOWN;
    if (text == "BU")
        return FD_BOTTOM_UP;
    throw Exception("Fill dir must be RL, LR, TD or BU");
}

void HudBar::setValue(float value)
{
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == value_)
        return;
    value_ = value;
    updateGeometry();
}

void HudBar::updateGeometry()
{
    // Without a texture the base class added no primitive set, so vertices would draw nothing.
    if (!hasTexture())
        return;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> coords = new osg::Vec2Array;
    Vector2d p;
    float s = 1.0f;
    computePlacement(p, s);
    const float w = s * aspect_;
    const float v = value_;

    float left = p.x_, right = p.x_ + w, bottom = p.y_, top = p.y_ + s;
    float s0 = 0.0f, s1 = 1.0f, t0 = 0.0f, t1 = 1.0f;
    switch (fill_direction_)
    {
    case FD_LEFT_RIGHT:
        right = p.x_ + w * v;
        s1 = v;
        break;
    case FD_RIGHT_LEFT:
        // At v = 0.25 the left edge moves three quarters of the width to the right and s0 becomes
        // 0.75: the right quarter of the picture stays in its place.
        left = p.x_ + w * (1.0f - v);
        s0 = 1.0f - v;
        break;
    case FD_TOP_DOWN:
        bottom = p.y_ + s * (1.0f - v);
        t0 = 1.0f - v;
        break;
    case FD_BOTTOM_UP:
        top = p.y_ + v * s;
        t1 = v;
        break;
    }
    vertices->push_back(osg::Vec3(left, bottom, 0.0f));
    vertices->push_back(osg::Vec3(right, bottom, 0.0f));
    vertices->push_back(osg::Vec3(right, top, 0.0f));
    vertices->push_back(osg::Vec3(left, top, 0.0f));
    coords->push_back(osg::Vec2(s0, t0));
    coords->push_back(osg::Vec2(s1, t0));
    coords->push_back(osg::Vec2(s1, t1));
    coords->push_back(osg::Vec2(s0, t1));
    setVertexArray(vertices.get());
    setTexCoordArray(0, coords.get());
    dirtyBound();
}
