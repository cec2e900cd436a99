/*
 * Looks up instanced geometry descriptions by name in a map that holds them. Callers get plain
 * pointers, which must not be used after reset; the destructor calls reset too.
 */
#include "client/InstanceManager.h"

#include "Exception.h"
#include "Log.h"
#include "client/InstancedGeometryDescription.h"

InstanceManager::InstanceManager() = default;

InstanceManager::~InstanceManager() { reset(); }

// Answers null for an unknown name, where getDescription throws an exception naming it.
InstancedGeometryDescription* InstanceManager::findDescription(const std::string& name) const
{
    const auto it = descriptions_.find(name);
    return it == descriptions_.end() ? nullptr : it->second.get();
}

InstancedGeometryDescription* InstanceManager::getDescription(const std::string& name, osg::MatrixTransform*)
{
    if (InstancedGeometryDescription* held = findDescription(name))
        return held;
    throw Exception("Instanced models are not drawn yet: ") << name;
}

void InstanceManager::reset()
{
    s_log << Log::debugClass('d') << "InstanceManager::reset()\n";
    descriptions_.clear();
}
