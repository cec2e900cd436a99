#pragma once

// What the bots' tests share.

#include <string>

#include "players/PlayerInput.h"

// The driving buttons as four letters: accelerate, decelerate, left, right,
// each a dash when not pressed.
inline std::string buttons(const PlayerInput& input)
{
    std::string text;
    text += input.accelerate_ ? "A" : "-";
    text += input.decelerate_ ? "D" : "-";
    text += input.turn_left_ ? "L" : "-";
    text += input.turn_right_ ? "R" : "-";
    return text;
}
