#pragma once

#include "ConsoleEntryFp.h"

// Handle of a function registered with a Console, by its registered name.
class ConsoleFunFp : public ConsoleEntryFp
{
public:
    using ConsoleEntryFp::ConsoleEntryFp;

private:
    void removeFrom(Console& console, const std::string& name) const override;
};
