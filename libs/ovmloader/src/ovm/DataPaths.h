#pragma once

#include <string>

namespace ovm
{

// Level and model names reach the file system from the network (the server
// names the level a client loads), so a name is accepted only when it is one
// plain path component: not empty, not "." or "..", no slash, backslash or
// control byte (NUL, line feed, ...: no file of the data tree has one, and a
// line feed in a name would start a line of its own in the log).
bool isPlainPathComponent(const std::string& name);

// Model names may name a part inside a model's folder ("vase-a/left"): plain
// path components joined by single slashes, so the path stays below the
// folder it is appended to.
bool isPlainRelativePath(const std::string& path);

// "data/levels/" + name + "/". Throws Exception naming the level when the name
// is not one plain path component.
std::string getLevelFolder(const std::string& levelName);

} // namespace ovm
