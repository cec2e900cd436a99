#pragma once

// What the client's replication code needs of the input handler: binding
// callbacks to named actions, and the name of the key bound to an action for
// the texts that tell the player which key to press. The client shell's input
// handler implements it; key codes, bindings and SDL stay there.

#include <functional>
#include <string>

#include "Exception.h"

class RegisteredFpGroup;
class Vector2d;

class InputActions
{
public:
    // true when a key bound to the action is pressed, false when released.
    using KeyCallback = std::function<void(bool pressed)>;
    // Once per mouse motion event; movement is how far the pointer moved.
    using MotionCallback = std::function<void(const Vector2d& position, const Vector2d& movement)>;

    virtual ~InputActions() = default;

    // The handle goes into group, so the binding ends with its owner.
    virtual void registerAction(const std::string& action, KeyCallback callback,
                                RegisteredFpGroup& group) = 0;
    virtual void registerAction(const std::string& action, MotionCallback callback,
                                RegisteredFpGroup& group) = 0;

    // The name of the key bound to the action. Throws Exception when no key is
    // bound to it; a handler without key names (a stand-in that only binds
    // callbacks) knows none.
    virtual std::string getKeyName(const std::string& action) const
    {
        throw Exception("No key is bound to the action \"" + action + "\".");
    }
};
