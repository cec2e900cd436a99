#pragma once

#include <exception>
#include <filesystem>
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

// The frame of a tool that writes models and their textures: both folders
// are made before the body gets them.
template<typename Body>
int runModelTool(int argc, char** argv, Body body)
{
    return runTool(argc, argv, 2, "<model folder> <texture folder>", [&] {
        const std::filesystem::path models(argv[1]);
        const std::filesystem::path textures(argv[2]);
        std::filesystem::create_directories(models);
        std::filesystem::create_directories(textures);
        body(models, textures);
    });
}
