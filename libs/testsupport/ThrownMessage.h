#pragma once

#include <functional>
#include <string>

#include "Exception.h"

// The message of the E that action throws, or "(nothing thrown)" so that a
// comparison with the expected message fails. An exception of another type
// escapes and fails the test.
template<class E = Exception>
std::string thrownMessage(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const E& e)
    {
        return e.getMessage();
    }
    return "(nothing thrown)";
}
