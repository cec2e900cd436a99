#pragma once

#include "ConsoleEntryFp.h"

// Handle of a variable registered with a Console, by its registered name.
class ConsoleVariableFp : public ConsoleEntryFp
{
public:
    using ConsoleEntryFp::ConsoleEntryFp;

private:
    void removeFrom(Console& console, const std::string& name) const override;
};
