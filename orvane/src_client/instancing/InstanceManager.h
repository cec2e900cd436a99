#pragma once

#include <map>
#include <memory>
#include <string>

namespace osg
{
class MatrixTransform;
}
class InstancedGeometryDescription;

// The instanced models of the scene by model name: one description each,
// built on its first request. Owned by the scene manager, which resets it
// with the scene. Main thread only.
class InstanceManager
{
public:
    InstanceManager();
    ~InstanceManager();

    InstanceManager(const InstanceManager&) = delete;
    InstanceManager& operator=(const InstanceManager&) = delete;

    // The description of the named model, built from the converted model's
    // root on the first request; the manager keeps it. Throws Exception when
    // a child of the root is no geode (the partly built description stays).
    InstancedGeometryDescription* getDescription(const std::string& name, osg::MatrixTransform* root);
    // The description of that name without geometry, built on the first
    // request: instances parked on it are never drawn.
    InstancedGeometryDescription* getEmptyDescription(const std::string& name);
    // Null when none is built for the name.
    InstancedGeometryDescription* findDescription(const std::string& name) const;
    // Deletes every description; their instances must be gone before.
    void reset();

    std::size_t getNumDescriptions() const { return descriptions_.size(); }

private:
    std::map<std::string, std::unique_ptr<InstancedGeometryDescription>> descriptions_;
};
