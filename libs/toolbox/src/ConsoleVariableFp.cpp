/*
 * Routes the base handle's deregistration to the console's variables.
 */
#include "ConsoleVariableFp.h"

#include "Console.h"

void ConsoleVariableFp::removeFrom(Console& console, const std::string& name) const
{
    console.removeVariable(name);
}
