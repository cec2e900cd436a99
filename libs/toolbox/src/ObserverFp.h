#pragma once

#include "RegisteredFp.h"

#include <cstdint>

class Observable;
class RegisteredFpGroup;

// Handle of one observer registration (Observable::addObserver). Two handles
// of the same group, observable and event are equal; each deregistration
// removes one of the registered entries.
class ObserverFp : public RegisteredFp
{
public:
    ObserverFp(const RegisteredFpGroup* group, Observable* observable, std::uint32_t event)
        : group_(group), observable_(observable), event_(event)
    {}

    std::string name() const override { return "ObserverFp"; }
    bool equals(const RegisteredFp& other) const override;
    void deregister() override;

private:
    const RegisteredFpGroup* group_;
    Observable* observable_;
    std::uint32_t event_;
};
