#include "ConsoleVariableFp.h"

#include <typeinfo>

#include "Console.h"

bool ConsoleVariableFp::equals(const RegisteredFp& other) const
{
    return typeid(other) == typeid(*this) && static_cast<const ConsoleVariableFp&>(other).name_ == name_;
}

void ConsoleVariableFp::deregister()
{
    if (std::shared_ptr<Console> console = console_.lock())
    {
        console->removeVariable(name_);
    }
}
