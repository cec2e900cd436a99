#pragma once

// A cache of loaded resources of one kind by name, with the level resource
// set logic shared by all kinds. A client cache derives from it and says how
// one resource is made from its name. The cache owns its resources.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Assert.h"
#include "level/ResourceCache.h"

namespace resource_set
{
// The names listed under "level." + kind in the file's "level" section, read
// apart from the process-wide parameters. Any failure is logged as the
// warning "Could not read <kind> resource list." and gives an empty list.
std::vector<std::string> readList(const std::string& file, const std::string& kind);
void logCreating(const std::string& name);
// The warning "Creating <kind> resource <name>" of a first use.
void logCreatingWarning(const std::string& kind, const std::string& name);
void logUnloading(const std::string& kind, const std::string& name);
void logDuplicate(const std::string& kind, const std::string& name, const std::string& file);
} // namespace resource_set

template<class R>
class ResourceManager : public ResourceCache
{
public:
    explicit ResourceManager(std::string kind_name) : kind_name_(std::move(kind_name)) {}
    ~ResourceManager() override = default;

    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    const std::string& getKindName() const override { return kind_name_; }
    std::vector<std::string> getResourceNames() const override;
    void loadResourceSet(const std::string& file, const std::function<void()>& afterEach = {}) override;

    // Null when not held. The cache keeps the resource.
    R* findResource(const std::string& name) const;
    // The held resource, created on first use (with a warning when warn is
    // set). Throws what makeResource throws; nothing is held then, so the
    // next request tries again. The cache keeps the result.
    R* getResource(const std::string& name, bool warn);
    // The name must not be held yet; if it is, the held one is returned.
    // Throws what makeResource throws. The cache keeps the result.
    R* createResource(const std::string& name);

protected:
    // How one resource of this kind is made from its name.
    virtual std::unique_ptr<R> makeResource(const std::string& name) = 0;

private:
    std::string kind_name_;
    std::map<std::string, std::unique_ptr<R>> resource_;
};

template<class R>
std::vector<std::string> ResourceManager<R>::getResourceNames() const
{
    std::vector<std::string> names;
    names.reserve(resource_.size());
    for (const auto& entry : resource_)
        names.push_back(entry.first);
    return names;
}

template<class R>
R* ResourceManager<R>::findResource(const std::string& name) const
{
    const auto it = resource_.find(name);
    return it == resource_.end() ? nullptr : it->second.get();
}

template<class R>
R* ResourceManager<R>::getResource(const std::string& name, bool warn)
{
    if (R* held = findResource(name))
        return held;
    if (warn)
        resource_set::logCreatingWarning(kind_name_, name);
    return createResource(name);
}

template<class R>
R* ResourceManager<R>::createResource(const std::string& name)
{
    const auto held = resource_.find(name);
    OMBREL_ASSERT(held == resource_.end());
    if (held != resource_.end())
        return held->second.get();
    resource_set::logCreating(name);
    std::unique_ptr<R> resource = makeResource(name);
    R* result = resource.get();
    resource_.emplace(name, std::move(resource));
    return result;
}

template<class R>
void ResourceManager<R>::loadResourceSet(const std::string& file, const std::function<void()>& afterEach)
{
    const std::vector<std::string> names = resource_set::readList(file, kind_name_);

    std::map<std::string, std::unique_ptr<R>> aside;
    aside.swap(resource_);
    try
    {
        for (const std::string& name : names)
        {
            if (resource_.count(name))
            {
                resource_set::logDuplicate(kind_name_, name, file);
                continue;
            }
            const auto old = aside.find(name);
            if (old != aside.end())
            {
                resource_.insert(aside.extract(old));
                continue;
            }
            createResource(name);
            if (afterEach)
                afterEach();
        }
    }
    catch (...)
    {
        // Nothing held is lost to a resource that failed to load: the cache
        // keeps what it had and what it created so far.
        resource_.merge(aside);
        throw;
    }
    for (auto& entry : aside)
    {
        resource_set::logUnloading(kind_name_, entry.first);
        entry.second.reset();
    }
}
