#pragma once

#include <memory>
#include <string>

#include "RegisteredFp.h"

class Console;

// Handle of an entry registered with a Console, by its registered name; the
// subclass says which kind of entry it removes. Deregistering it after the
// console is gone does nothing. Two handles are equal when they are of the
// same kind and name the same entry.
class ConsoleEntryFp : public RegisteredFp
{
public:
    ConsoleEntryFp(std::string name, std::weak_ptr<Console> console)
        : name_(std::move(name)), console_(std::move(console))
    {}

    std::string name() const override { return name_; }
    bool equals(const RegisteredFp& other) const override;
    void deregister() override;

private:
    virtual void removeFrom(Console& console, const std::string& name) const = 0;

    std::string name_;
    std::weak_ptr<Console> console_;
};
