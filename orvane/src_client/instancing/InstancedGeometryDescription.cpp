/*
 * Keeps the records of one model's instances grouped by level of detail, next to the primitives
 * that draw them. Instance operations ask the proxy for its level, let levelFor turn that into a
 * record set, and find the instance there through position_map_. Within a set, proxies and
 * instance_data_ run in parallel and position_map_ holds the index into both, so the three must
 * change together. A proxy's level may change only between removeInstance and addInstance, or its
 * record is looked up in the wrong set. Geometry has to be in place before instances are added at
 * its level.
 */
#include "instancing/InstancedGeometryDescription.h"

#include <algorithm>

#include "Assert.h"
#include "Log.h"
#include "scene/DeleteNodeVisitor.h"
#include "instancing/InstanceProxy.h"
#include "instancing/InstancedPrimitive.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneManager.h"

InstancedGeometryDescription::InstancedGeometryDescription(const std::string& name) : name_(name)
{
    lod_info_.reserve(3);
    geode_ = new osg::Geode;
    geode_->setName("Instance Geode for " + name);
    osg::ref_ptr<RootNodeUserData> user_data = new RootNodeUserData;
    // Instanced models receive shadows but cast none.
    user_data->flags_ = RootNodeUserData::RNUDF_RECEIVE_SHADOW | RootNodeUserData::RNUDF_INSTANCED;
    geode_->setUserData(user_data.get());
    SceneManager::instance().insertNode(geode_.get());
}

// The scene graph also references the geode, so it is taken out there first, leaving only the
// reference held here. Surviving proxies, hidden ones included, keep a plain pointer to this
// object and must drop it before it dangles.
InstancedGeometryDescription::~InstancedGeometryDescription()
{
    if (geode_->referenceCount() > 1)
    {
        if (osg::Group* root = SceneManager::instance().getRootNode())
        {
            DeleteNodeVisitor remove(geode_.get());
            root->accept(remove);
        }
    }
    OMBREL_ASSERT(geode_->referenceCount() == 1);
    for (auto& level : lod_info_)
        for (InstanceProxy* proxy : level->proxies)
            proxy->detach();
    for (InstanceProxy* proxy : hidden_.proxies)
        proxy->detach();
}

// A missing level falls back to the last drawn one: with levels 0 and 1 present, level 2 gives
// level 1. With no drawn level the hidden set stands in. Only addInstance asks for the warning;
// later lookups follow the same mapping quietly.
InstanceLodLevel& InstancedGeometryDescription::levelFor(unsigned level, bool warn)
{
    if (level == HIDDEN_LEVEL)
        return hidden_;
    OMBREL_ASSERT(!lod_info_.empty());
    if (lod_info_.empty())
        return hidden_;
    if (level >= lod_info_.size())
    {
        if (warn)
            s_log << Log::warning << "not all LOD levels available for instanced object " << name_ << "\n";
        return *lod_info_.back();
    }
    return *lod_info_[level];
}

const InstanceLodLevel& InstancedGeometryDescription::getLevel(unsigned level) const
{
    return const_cast<InstancedGeometryDescription*>(this)->levelFor(level, false);
}

bool InstancedGeometryDescription::hasInstance(InstanceProxy* proxy)
{
    const InstanceLodLevel& level = levelFor(proxy->getLodLevel(), false);
    return level.position_map_.count(proxy) != 0;
}

void InstancedGeometryDescription::addInstance(InstanceProxy* proxy, const InstanceRecord& record)
{
    InstanceLodLevel& level = levelFor(proxy->getLodLevel(), true);
    OMBREL_ASSERT(!level.position_map_.count(proxy));
    if (level.position_map_.count(proxy))
        return;
    level.position_map_[proxy] = level.instance_data_.size();
    level.instance_data_.push_back(record);
    level.proxies.push_back(proxy);
    for (auto& drawable : level.drawables)
        drawable->dirtyBound();
}

InstanceRecord InstancedGeometryDescription::removeInstance(InstanceProxy* proxy)
{
    InstanceLodLevel& level = levelFor(proxy->getLodLevel(), false);
    const auto pos = level.position_map_.find(proxy);
    OMBREL_ASSERT(pos != level.position_map_.end());
    if (pos == level.position_map_.end())
        return InstanceRecord();
    const std::size_t index = pos->second;
    OMBREL_ASSERT(index < level.instance_data_.size());
    const InstanceRecord record = level.instance_data_[index];
    const std::size_t last = level.instance_data_.size() - 1;
    // Removing A from A, B, C: index is 0 and last is 2, so C's record and proxy go to place 0,
    // C's map entry becomes 0, and the final place is popped.
    if (index != last)
    {
        // The last record takes the freed place: constant time, order lost.
        InstanceProxy* moved = level.proxies[last];
        const auto last_pos = level.position_map_.find(moved);
        OMBREL_ASSERT(last_pos->second == level.instance_data_.size() - 1);
        level.instance_data_[index] = level.instance_data_[last];
        level.proxies[index] = moved;
        last_pos->second = index;
    }
    level.instance_data_.pop_back();
    level.proxies.pop_back();
    level.position_map_.erase(proxy);
    for (auto& drawable : level.drawables)
        drawable->dirtyBound();
    return record;
}

// The pointer leads into a vector, so adding or removing an instance at this level can invalidate
// it or leave another instance's record there. After writing a position through it, call
// dirtyBound, because the primitives' bounds are cached.
InstanceRecord* InstancedGeometryDescription::getInstanceData(InstanceProxy* proxy)
{
    InstanceLodLevel& level = levelFor(proxy->getLodLevel(), false);
    const auto pos = level.position_map_.find(proxy);
    OMBREL_ASSERT(pos != level.position_map_.end());
    return pos == level.position_map_.end() ? nullptr : &level.instance_data_[pos->second];
}

void InstancedGeometryDescription::dirtyBound(unsigned level)
{
    if (level == HIDDEN_LEVEL || lod_info_.empty())
        return;
    for (auto& drawable : levelFor(level, false).drawables)
        drawable->dirtyBound();
}

void InstancedGeometryDescription::addGeometry(const osg::Geometry& geometry, unsigned level)
{
    // Fills gaps too: level 2 on an empty description creates 0, 1 and 2. The primitive keeps the
    // address of its level, which holds while lod_info_ grows because each level is allocated
    // separately.
    while (lod_info_.size() < level + 1)
        lod_info_.push_back(std::make_unique<InstanceLodLevel>());
    InstanceLodLevel& record = *lod_info_[level];
    osg::ref_ptr<InstancedPrimitive> primitive = new InstancedPrimitive(geometry, &record);
    record.drawables.push_back(primitive);
    geode_->addDrawable(primitive.get());
    radius_ = std::max(radius_, primitive->getRadius());
}
