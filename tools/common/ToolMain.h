#pragma once

#include <exception>
#include <iostream>

#include "Exception.h"

// The frame of a data generator's main: fewer arguments than it needs print
// its usage line and give 2; a failure while writing is printed with the
// tool's name and gives 1, so that the build stops at that step.
template<typename Body>
int runTool(int argc, char** argv, int arguments, const char* usage, Body body)
{
    if (argc < arguments + 1)
    {
        std::cerr << "usage: " << argv[0] << " " << usage << "\n";
        return 2;
    }
    try
    {
        body();
        return 0;
    }
    catch (const Exception& e)
    {
        std::cerr << argv[0] << ": " << e << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << argv[0] << ": " << e.what() << "\n";
    }
    return 1;
}
