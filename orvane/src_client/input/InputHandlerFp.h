#pragma once

// The handle of one registered input action, kept in the registering object's
// RegisteredFpGroup: deregistering it removes the action and every key bound
// to it. Deregistering it after its handler is gone does nothing.

#include <memory>
#include <string>

#include "RegisteredFp.h"

namespace input_handler
{
class InputHandler;

class InputHandlerFp : public RegisteredFp
{
public:
    InputHandlerFp(std::string action, std::weak_ptr<InputHandler> handler)
        : action_(std::move(action)), handler_(std::move(handler))
    {}

    std::string name() const override { return action_; }
    // Another input action handle with the same action name.
    bool equals(const RegisteredFp& other) const override;
    void deregister() override;

private:
    std::string action_;
    std::weak_ptr<InputHandler> handler_;
};
} // namespace input_handler
