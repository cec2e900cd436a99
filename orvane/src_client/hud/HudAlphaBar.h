#pragma once

#include "hud/HudTextureElement.h"

// A HUD quad whose opacity follows a value in [0, 1]; the colour's red,
// green and blue come from the key ".color". Transparent until its owner
// raises the value.
class HudAlphaBar : public HudTextureElement
{
public:
    explicit HudAlphaBar(const std::string& name);

    const char* className() const override { return "HudAlphaBar"; }

    // Clamped to [0, 1]; an unchanged value changes nothing.
    void setValue(float value);
    float getValue() const { return value_; }

protected:
    ~HudAlphaBar() override = default;

private:
    float value_ = 1.0f;
};
