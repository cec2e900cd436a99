/*
 * Matches console registrations by kind and name and removes them through the subclass.
 */
#include "ConsoleEntryFp.h"

#include <typeinfo>

bool ConsoleEntryFp::equals(const RegisteredFp& other) const
{
    // The typeid test comes first because it makes the static_cast valid.
    return typeid(other) == typeid(*this) && static_cast<const ConsoleEntryFp&>(other).name_ == name_;
}

void ConsoleEntryFp::deregister()
{
    if (std::shared_ptr<Console> console = console_.lock())
    {
        removeFrom(*console, name_);
    }
}
