/*
 * Routes the base handle's deregistration to the console's functions.
 */
#include "ConsoleFunFp.h"

#include "Console.h"

void ConsoleFunFp::removeFrom(Console& console, const std::string& name) const
{
    console.removeFunction(name);
}
