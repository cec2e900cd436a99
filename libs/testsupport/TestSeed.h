#pragma once

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

// The seed of a test's random choices: fresh on every run, or the one named by
// OMBREL_TEST_SEED, so that a failing run can be replayed exactly. The seed is
// printed and recorded in the test's result either way.
inline unsigned testSeed()
{
    unsigned seed = 0;
    const char* fixed = std::getenv("OMBREL_TEST_SEED");
    if (fixed && *fixed)
    {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(fixed, &end, 10);
        if (*end != '\0' || errno != 0 || value > 0xFFFFFFFFul || fixed[0] == '-')
        {
            ADD_FAILURE() << "OMBREL_TEST_SEED=" << fixed << " is no unsigned 32-bit number";
            return 0;
        }
        seed = static_cast<unsigned>(value);
    }
    else
    {
        seed = std::random_device{}();
    }
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::cout << "random seed " << seed << " (replay with OMBREL_TEST_SEED=" << seed << ")\n";
    return seed;
}
