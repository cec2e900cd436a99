/*
 * Console handlers that turn one typed argument into a camera setting. Each handler parses through
 * readNumber, so the camera is reached only by a finite number; anything else is answered with the
 * usage text and changes nothing. The field of view is converted from degrees to radians, while
 * the plane distances pass through as typed.
 */
#include "logic/CameraCommands.h"

#include <cmath>
#include <cstdlib>

#include "AngleHelpers.h"
#include "logic/ClientCamera.h"
#include "Console.h"

namespace
{
// The one argument as a finite number; a word that is not wholly a number
// would otherwise become 0 and put the camera into a useless state.
bool readNumber(const std::vector<std::string>& args, float& value)
{
    // An empty word is caught here because strtof would consume nothing and leave end at the
    // terminator, which the check below would accept as 0.
    if (args.size() != 1 || args[0].empty())
        return false;
    char* end = nullptr;
    const float v = std::strtof(args[0].c_str(), &end);
    // "12abc" stops at the "a" and fails the first test; "nan" and an overflowing "1e99" are
    // consumed whole but are not finite. value stays untouched on failure.
    if (*end != '\0' || !std::isfinite(v))
        return false;
    value = v;
    return true;
}
} // namespace

void CameraCommands::registerCommands(Console& console, RegisteredFpGroup& group)
{
    // The lambdas capture this, so the object has to live as long as the registrations in group.
    console.addFunction(
        "fov", [this](const ConsoleArguments& args) { return fov(args); }, emptyCompletionList, group);
    console.addFunction(
        "hither", [this](const ConsoleArguments& args) { return hither(args); }, emptyCompletionList, group);
    console.addFunction(
        "yon", [this](const ConsoleArguments& args) { return yon(args); }, emptyCompletionList, group);
}

std::string CameraCommands::fov(const std::vector<std::string>& args)
{
    float degrees = 0.0f;
    if (!readNumber(args, degrees))
        return "Specify new field of view in degrees.";
    camera_.setFov(deg2Rad(degrees));
    return "";
}

std::string CameraCommands::hither(const std::vector<std::string>& args)
{
    float distance = 0.0f;
    if (!readNumber(args, distance))
        return "Specify new near plane distance.";
    camera_.setNearPlane(distance);
    return "";
}

std::string CameraCommands::yon(const std::vector<std::string>& args)
{
    float distance = 0.0f;
    if (!readNumber(args, distance))
        return "Specify new far plane distance.";
    camera_.setFarPlane(distance);
    return "";
}
