#pragma once

// One registered input action and one key binding to it. A binding holds its
// own copy of the action's callback, so the action name and callback travel
// with the binding.

#include <cstdint>
#include <functional>
#include <string>

#include "players/InputActions.h"

namespace input_handler
{
enum CallbackType
{
    CT_PLAIN = 0,  // no arguments; called on key down
    CT_BUTTON = 1, // true on key down, false on key up
    CT_MOUSE = 2,  // position and motion; called on key down, which for "Mouse" is every motion
};

using PlainCallback = std::function<void()>;
using ButtonCallback = InputActions::KeyCallback;
using MouseCallback = InputActions::MotionCallback;

struct InputCallback
{
    std::string name;
    CallbackType type = CT_PLAIN;
    // Only the slot of the type is set.
    PlainCallback plain;
    ButtonCallback button;
    MouseCallback mouse;
};

struct KeyBinding
{
    // (key code << 16) | modifier mask.
    std::uint32_t code = 0;
    InputCallback callback;
};
} // namespace input_handler
