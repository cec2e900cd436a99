/*
 * Shows a value as opacity: whenever the value changes, the quad's single overall colour is
 * replaced by one with that value as its alpha.
 */
#include "hud/HudAlphaBar.h"

#include <algorithm>

#include "Color.h"
#include "GlobalParameters.h"

// value_ starts at 1, so this 0 passes the equality test in setValue and does set the colour.
HudAlphaBar::HudAlphaBar(const std::string& name) : HudTextureElement(name) { setValue(0.0f); }

void HudAlphaBar::setValue(float value)
{
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == value_)
        return;
    value_ = value;
    const Color& c = *GlobalParameters::instance().get<Color>("hud." + getElementName() + ".color");
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(c.r_, c.g_, c.b_, value_));
    setColorArray(colours.get(), osg::Array::BIND_OVERALL);
}
