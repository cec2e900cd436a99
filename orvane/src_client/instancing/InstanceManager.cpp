/*
 * Keeps one geometry description per model name and hands out plain pointers to it, while the map
 * stays the owner. Both building methods look the name up first, so whichever is called first for
 * a name decides what later calls get, until reset empties the map.
 */
#include "instancing/InstanceManager.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "instancing/InstancedGeometryDescription.h"
#include "scene/NodeUserData.h"
#include "scene/RootNodeUserData.h"

InstanceManager::InstanceManager() = default;

InstanceManager::~InstanceManager() { reset(); }

InstancedGeometryDescription* InstanceManager::findDescription(const std::string& name) const
{
    const auto it = descriptions_.find(name);
    return it == descriptions_.end() ? nullptr : it->second.get();
}

InstancedGeometryDescription* InstanceManager::getEmptyDescription(const std::string& name)
{
    if (InstancedGeometryDescription* held = findDescription(name))
        return held;
    auto created = std::make_unique<InstancedGeometryDescription>(name);
    InstancedGeometryDescription* description = created.get();
    descriptions_[name] = std::move(created);
    return description;
}

InstancedGeometryDescription* InstanceManager::getDescription(const std::string& name,
                                                              osg::MatrixTransform* node)
{
    if (InstancedGeometryDescription* held = findDescription(name))
        return held;
    OMBREL_ASSERT(node->getNumChildren() != 0);

    auto created = std::make_unique<InstancedGeometryDescription>(name);
    InstancedGeometryDescription* description = created.get();
    // Moving the unique_ptr passes on ownership but leaves the object where it is, so the plain
    // pointer taken before stays valid.
    descriptions_[name] = std::move(created);

    auto* ud = dynamic_cast<RootNodeUserData*>(node->getUserData());
    OMBREL_ASSERT(ud);
    if (ud)
        description->setLodDists(ud->lod_dists_);

    for (unsigned i = 0; i < node->getNumChildren(); ++i)
    {
        const osg::Geode* src_geode = dynamic_cast<const osg::Geode*>(node->getChild(i));
        if (!src_geode)
            throw Exception("Model ") << name << " is instanced but hasn't got a geode child.\n";
        OMBREL_ASSERT(src_geode->getNumDrawables());
        const auto* user_data = dynamic_cast<const NodeUserData*>(src_geode->getUserData());
        OMBREL_ASSERT(user_data);
        // One geode can serve several levels: if its user data carries the group names of levels 1
        // and 2, its geometries are added to both.
        std::vector<unsigned> levels;
        for (unsigned k = 0; k < NUM_LOD_LVLS; ++k)
            if (user_data && user_data->hasName(LOD_GROUP_NAME[k]))
                levels.push_back(k);
        // A geode without a level name counts as the finest level, 0.
        if (levels.empty())
            levels.push_back(0);
        for (unsigned k : levels)
            for (unsigned d = 0; d < src_geode->getNumDrawables(); ++d)
            {
                const osg::Geometry* geometry = src_geode->getDrawable(d)->asGeometry();
                OMBREL_ASSERT(geometry);
                if (geometry)
                    description->addGeometry(*geometry, k);
            }
    }
    return description;
}

void InstanceManager::reset()
{
    s_log << Log::debugClass('d') << "InstanceManager::reset()\n";
    // Instances must go first because the destructor of InstanceProxy calls removeInstance on its
    // description, which would be deleted by then.
    descriptions_.clear();
}
