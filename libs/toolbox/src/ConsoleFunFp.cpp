#include "ConsoleFunFp.h"

#include <typeinfo>

#include "Console.h"

bool ConsoleFunFp::equals(const RegisteredFp& other) const
{
    return typeid(other) == typeid(*this) && static_cast<const ConsoleFunFp&>(other).name_ == name_;
}

void ConsoleFunFp::deregister()
{
    if (std::shared_ptr<Console> console = console_.lock())
    {
        console->removeFunction(name_);
    }
}
