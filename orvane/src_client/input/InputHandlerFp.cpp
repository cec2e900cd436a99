/*
 * A deregistration becomes removeAction() on the handler, reached through a weak reference that
 * expires once the handler resets self_.
 */
#include "input/InputHandlerFp.h"

#include "input/InputHandler.h"

namespace input_handler
{
bool InputHandlerFp::equals(const RegisteredFp& other) const
{
    const auto* fp = dynamic_cast<const InputHandlerFp*>(&other);
    return fp && fp->action_ == action_;
}

void InputHandlerFp::deregister()
{
    if (const std::shared_ptr<InputHandler> handler = handler_.lock())
        handler->removeAction(action_);
}
} // namespace input_handler
