/*
 * Holds the two failure paths of the class registry: a duplicate registration is only logged and
 * the caller goes on, while an unknown name throws.
 */
#include "dyn_class_loading/ClassLoader.h"

#include "Exception.h"
#include "Log.h"
#include "LogText.h"

namespace dyn_class_loading
{

void reportDuplicateClass(const std::string& name)
{
    s_log << Log::error << "Tried to register a class with an already registered name.\n";
    s_log << Log::error << "Ignoring class " << name << "\n";
}

void throwClassNotRegistered(const std::string& name)
{
    // Class names also come from the network.
    throw Exception("Couldn't load class ") << logText(name) << " because it was not registered.";
}

} // namespace dyn_class_loading
