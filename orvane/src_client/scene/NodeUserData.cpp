/*
 * Decides from two lists of names whether a node is shown: the name sets say what it belongs to,
 * the enabled names what is switched on. Changing a name here touches no node mask; the caller
 * applies match() afterwards.
 */
#include "scene/NodeUserData.h"

#include <algorithm>

const char* const LOD_GROUP_NAME[NUM_LOD_LVLS] = {"lod1", "lod2", "lod3"};

NodeUserData::NodeUserData() : enabled_names_(LOD_GROUP_NAME, LOD_GROUP_NAME + NUM_LOD_LVLS) {}

NodeUserData::NodeUserData(const NodeUserData& other)
    : osg::Referenced(), name_sets_(other.name_sets_), enabled_names_(other.enabled_names_)
{}

// With the sets {lod1, lod2} and {door}, enabling lod2 alone is not enough: door must be enabled
// too.
bool NodeUserData::match() const
{
    auto isEnabled = [this](const std::string& name) {
        return std::find(enabled_names_.begin(), enabled_names_.end(), name) != enabled_names_.end();
    };
    return std::all_of(name_sets_.begin(), name_sets_.end(),
                       [&](const NameSet& set) { return std::any_of(set.begin(), set.end(), isEnabled); });
}

bool NodeUserData::hasName(const std::string& name) const
{
    return std::any_of(name_sets_.begin(), name_sets_.end(), [&](const NameSet& set) {
        return std::find(set.begin(), set.end(), name) != set.end();
    });
}

bool NodeUserData::setNameEnabled(const std::string& name, bool on)
{
    auto it = std::find(enabled_names_.begin(), enabled_names_.end(), name);
    if (on)
    {
        // A name is never added twice, so erasing one entry below is enough to switch it off.
        if (it != enabled_names_.end())
            return false;
        enabled_names_.push_back(name);
        return true;
    }
    if (it == enabled_names_.end())
        return false;
    enabled_names_.erase(it);
    return true;
}

void NodeUserData::addDefaultLodSet()
{
    // One LOD name in any set is enough to leave the node's sets unchanged, which also makes a
    // second call harmless.
    for (const char* lod_name : LOD_GROUP_NAME)
        if (hasName(lod_name))
            return;
    name_sets_.emplace_back(LOD_GROUP_NAME, LOD_GROUP_NAME + NUM_LOD_LVLS);
}
