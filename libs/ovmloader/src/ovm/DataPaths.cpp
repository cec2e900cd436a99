/*
 * Checks names before they become part of a file path: the relative-path check splits at slashes
 * and puts each piece through the component check, and a level folder is built only from a name
 * that passed it.
 */
#include "ovm/DataPaths.h"

#include <algorithm>

#include "Exception.h"
#include "LogText.h"
#include "StringHelpers.h"

namespace ovm
{

namespace
{
// Longer names cannot be file names on the systems we run on.
constexpr std::size_t MAX_COMPONENT_LENGTH = 255;
} // namespace

bool isPlainPathComponent(const std::string& name)
{
    if (name.empty() || name.size() > MAX_COMPONENT_LENGTH || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\\' || isControlByte(c); });
}

bool isPlainRelativePath(const std::string& path)
{
    std::size_t begin = 0;
    while (true)
    {
        // "vase-a/left" gives the pieces "vase-a" and "left". A leading, trailing or doubled slash
        // gives an empty piece, which the component check refuses.
        const std::size_t slash = path.find('/', begin);
        const std::string component =
            path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        if (!isPlainPathComponent(component))
            return false;
        if (slash == std::string::npos)
            return true;
        begin = slash + 1;
    }
}

std::string getLevelFolder(const std::string& levelName)
{
    if (!isPlainPathComponent(levelName))
        throw Exception("Invalid level name \"")
            << logText(levelName) << "\": a level name must be one plain path component.";
    return "data/levels/" + levelName + "/";
}

} // namespace ovm
