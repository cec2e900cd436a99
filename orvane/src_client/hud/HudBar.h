#pragma once

#include "hud/HudTextureElement.h"

// A HUD quad that fills from one side with a value in [0, 1]; the texture is
// cut, not squeezed. The side is the key ".fill_direction": "LR", "RL", "TD"
// or "BU".
class HudBar : public HudTextureElement
{
public:
    enum FillDirection
    {
        FD_LEFT_RIGHT = 0,
        FD_RIGHT_LEFT = 1,
        FD_TOP_DOWN = 2,
        FD_BOTTOM_UP = 3
    };

    // Throws ParamNotFoundException without ".texture" or ".fill_direction",
    // Exception for another fill direction.
    explicit HudBar(const std::string& name);

    const char* className() const override { return "HudBar"; }
    void updateGeometry() override;

    // Clamped to [0, 1]; an unchanged value rebuilds nothing.
    void setValue(float value);
    float getValue() const { return value_; }
    FillDirection getFillDirection() const { return fill_direction_; }

    static FillDirection parseFillDirection(const std::string& text);

protected:
    ~HudBar() override = default;

private:
    float value_ = 0.0f;
    FillDirection fill_direction_ = FD_LEFT_RIGHT;
};
