#include "render/StateSetCache.h"

#include <osg/StateSet>

#include "Assert.h"

StateSetCache& StateSetCache::instance()
{
    // Never destroyed: state sets held by the scene graph's own caches may
    // outlive every other static and still report their deletion here.
    static StateSetCache* const cache = new StateSetCache;
    return *cache;
}

StateSetCache::~StateSetCache() = default;

osg::StateSet* StateSetCache::find(const std::string& key) const
{
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

void StateSetCache::add(const std::string& key, osg::StateSet* state_set)
{
    // A key cached twice would leave the older state set's entry dangling.
    if (osg::StateSet* held = find(key))
        held->removeObserver(this);
    entries_[key] = state_set;
    state_set->addObserver(this);
}

void StateSetCache::objectDeleted(void* object)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
    {
        if (static_cast<osg::Referenced*>(it->second) == object)
        {
            entries_.erase(it);
            return;
        }
    }
    OMBREL_ASSERT(false);
}
