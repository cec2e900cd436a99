#pragma once

#include <memory>
#include <string>

#include "RegisteredFp.h"

class Console;

// Handle of a function registered with a Console, by its registered name.
// Deregistering it after the console is gone does nothing.
class ConsoleFunFp : public RegisteredFp
{
public:
    ConsoleFunFp(std::string name, std::weak_ptr<Console> console)
        : name_(std::move(name)), console_(std::move(console))
    {}

    std::string name() const override { return name_; }
    // Same kind of handle and same name.
    bool equals(const RegisteredFp& other) const override;
    void deregister() override;

private:
    std::string name_;
    std::weak_ptr<Console> console_;
};
