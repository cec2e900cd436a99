/*
 * Gathers key and mouse events into one input record until it is sent. The callbacks bound in
 * registerActions write the record, prepareSend scales its mouse motion to a rate, and endPeriod
 * readies it for the next period. Each prepareSend needs an endPeriod after it, or the scaled axes
 * would be scaled again.
 */
#include "players/ClientInput.h"

#include <cmath>

#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "Vector2d.h"

void ClientInput::registerActions(InputActions& handler, RegisteredFpGroup& group)
{
    handler.registerAction(
        "view",
        InputActions::MotionCallback([this](const Vector2d&, const Vector2d& movement) { onView(movement); }),
        group);

    const struct
    {
        const char* action;
        bool PlayerInput::*flag;
    } driving[] = {
        {"Accelerate", &PlayerInput::accelerate_},
        {"Decelerate", &PlayerInput::decelerate_},
        {"Turn left", &PlayerInput::turn_left_},
        {"Turn right", &PlayerInput::turn_right_},
    };
    for (const auto& d : driving)
    {
        // The lambda copies the member pointer, because the table is local and gone when a key is
        // pressed.
        bool PlayerInput::*flag = d.flag;
        handler.registerAction(
            d.action, InputActions::KeyCallback([this, flag](bool pressed) { onDriving(flag, pressed); }),
            group);
    }

    const struct
    {
        const char* action;
        std::int32_t PlayerInput::*state;
    } keys[] = {
        {"Fire Cannon", &PlayerInput::fire_cannon_},
        {"Fire Secondary Weapon", &PlayerInput::fire_secondary_},
        {"Use First Skill", &PlayerInput::first_skill_},
        {"Use Second Skill", &PlayerInput::second_skill_},
        {"Pickup/Drop Beacon", &PlayerInput::pickup_beacon_},
        {"Handbrake", &PlayerInput::handbrake_},
        {"Flip Tank", &PlayerInput::flip_tank_},
    };
    for (const auto& k : keys)
    {
        std::int32_t PlayerInput::*state = k.state;
        handler.registerAction(
            k.action, InputActions::KeyCallback([this, state](bool pressed) { onKey(state, pressed); }),
            group);
    }
}

void ClientInput::onView(const Vector2d& movement)
{
    input_.axis1_ -= movement.x_;
    input_.axis2_ += movement.y_;
}

void ClientInput::onDriving(bool PlayerInput::*flag, bool pressed) { input_.*flag = pressed; }

// Goes through pressKey and releaseKey rather than storing the bool, so that a press and release
// within one period is not lost.
void ClientInput::onKey(std::int32_t PlayerInput::*state, bool pressed)
{
    if (pressed)
        PlayerInput::pressKey(input_.*state);
    else
        PlayerInput::releaseKey(input_.*state);
}

PlayerInput ClientInput::prepareSend(float period)
{
    GlobalParameters& params = GlobalParameters::instance();
    const float min = *params.get<float>("client.input.mouse_sensitivity_min");
    const float max = *params.get<float>("client.input.mouse_sensitivity_max");
    // The setting blends between the two limits: with limits 1 and 5, a setting of 0.25 gives 1 +
    // 4 * 0.25 = 2.
    const float sensitivity = min + (max - min) * *params.get<float>("client.input.mouse_sensitivity");
    const float pitch_factor = *params.get<float>("client.input.mouse_sensitivity_pitch_factor");

    // A period that is not a positive number would make the axes infinite or
    // not a number; the motion then counts as none.
    if (period > 0.0f && std::isfinite(period))
    {
        // A motion of 10 at sensitivity 2 over 0.1 s becomes 200 per second, so the send rate does
        // not change how fast the view turns.
        input_.axis1_ = input_.axis1_ * sensitivity / period;
        input_.axis2_ = input_.axis2_ * sensitivity * pitch_factor / period;
    }
    else
    {
        input_.axis1_ = 0.0f;
        input_.axis2_ = 0.0f;
    }
    return input_;
}

void ClientInput::endPeriod()
{
    input_.advanceKeyStates();
    input_.axis1_ = 0.0f;
    input_.axis2_ = 0.0f;
}
