#pragma once

#include <map>
#include <string>

#include <osg/Observer>

namespace osg
{
class StateSet;
}

// The process-wide cache through which meshes with equal material share one
// state set. It holds no reference: an entry lives as long as its state set,
// and leaves the cache when the state set is deleted. Main thread only.
class StateSetCache : public osg::Observer
{
public:
    static StateSetCache& instance();

    // Null when no live state set is cached under the key.
    osg::StateSet* find(const std::string& key) const;
    void add(const std::string& key, osg::StateSet* state_set);
    std::size_t size() const { return entries_.size(); }

    void objectDeleted(void* object) override;

private:
    StateSetCache() = default;
    ~StateSetCache() override;

    std::map<std::string, osg::StateSet*> entries_;
};
