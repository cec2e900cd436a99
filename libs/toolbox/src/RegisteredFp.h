#pragma once

#include <string>

// Handle of one registration (an observer, a scheduler task, a console entry,
// a key handler). Deregistering it removes the callback from its owner;
// destroying it alone does not. Owned by the subscriber's RegisteredFpGroup.
class RegisteredFp
{
public:
    virtual ~RegisteredFp() = default;

    // Text naming what is registered (for logs and listings).
    virtual std::string name() const = 0;
    // True when the other handle stands for the same registration.
    virtual bool equals(const RegisteredFp& other) const = 0;
    // Removes the registration from its owner.
    virtual void deregister() = 0;
};
