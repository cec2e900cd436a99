#pragma once

#include <loki/Singleton.h>

#include "ParameterManager.h"

// The process-wide parameter set: every configuration file is loaded into it
// at start, and all code reads its settings from it. Created empty on first
// use; destroyed at exit after the log and before the console, whose
// variables point into it.
class GlobalParameters : public ParameterManager
{
public:
    GlobalParameters() = default;
    ~GlobalParameters() override = default;

    GlobalParameters(const GlobalParameters&) = delete;
    GlobalParameters& operator=(const GlobalParameters&) = delete;

    // Throws std::logic_error "Dead Reference Detected" after destruction.
    static GlobalParameters& instance();
};

// 10: after the log (9), before the console (11).
unsigned GetLongevity(GlobalParameters*);

using GlobalParametersSingleton =
    Loki::SingletonHolder<GlobalParameters, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
