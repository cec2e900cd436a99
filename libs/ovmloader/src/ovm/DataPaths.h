#pragma once

#include <string>

namespace ovm
{

// Level and model names reach the file system from the network (the server
// names the level a client loads), so a name is accepted only when it is one
// plain path component: not empty, not "." or "..", no slash, backslash or NUL.
bool isPlainPathComponent(const std::string& name);

// "data/levels/" + name + "/". Throws Exception naming the level when the name
// is not one plain path component.
std::string getLevelFolder(const std::string& levelName);

} // namespace ovm
