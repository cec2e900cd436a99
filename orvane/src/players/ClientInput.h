#pragma once

// The local player's input record as the key and mouse actions write it
// between two sends: key presses shorter than one send period survive as
// "tapped", mouse motion adds up and is turned into movement per second when
// the record is sent. Owned by the client-side replication manager, whose
// handle group holds the action bindings; it must outlive that group.

#include <string>

#include "players/PlayerInput.h"

class InputActions;
class RegisteredFpGroup;
class Vector2d;

class ClientInput
{
public:
    // Binds "view", the four driving actions and the seven action keys, in
    // that order.
    void registerActions(InputActions& handler, RegisteredFpGroup& group);

    // Mouse motion: the first axis turns against x, the second follows y.
    void onView(const Vector2d& movement);
    void onDriving(bool PlayerInput::*flag, bool pressed);
    void onKey(std::int32_t PlayerInput::*state, bool pressed);

    // Turns the motion gathered over the period (seconds) into movement per
    // second with the mouse sensitivity settings, read on every call, and
    // returns a copy of the record to offer, apply and send. Throws
    // ParamNotFoundException when a sensitivity setting is missing.
    PlayerInput prepareSend(float period);
    // After a send (or a run without controllable): pressed keys become held,
    // tapped ones up, and the motion starts again from 0.
    void endPeriod();

    const PlayerInput& getInput() const { return input_; }

private:
    PlayerInput input_;
};
