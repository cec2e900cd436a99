#pragma once

// What the level resource sets need of one of the client's resource caches
// (textures, sounds, effect groups, models): its kind name, the names it
// holds, and bringing it to exactly the set listed for a level. The caches are
// client-only singletons; the engine core reaches them only through this.

#include <functional>
#include <string>
#include <vector>

class ResourceCache
{
public:
    virtual ~ResourceCache() = default;

    // "textures", "sounds", "effect_loader", "models": the list key in a
    // level's resource file is "level." + kind name.
    virtual const std::string& getKindName() const = 0;
    // In ascending order.
    virtual std::vector<std::string> getResourceNames() const = 0;
    // Keeps the listed resources it holds, creates the missing ones and
    // unloads all others. An unreadable file or list means an empty list.
    // Throws Exception when a resource cannot be created. afterEach, when
    // set, runs after each resource created: a level's set takes long, and
    // the caller has its connection to keep meanwhile.
    virtual void loadResourceSet(const std::string& file, const std::function<void()>& afterEach = {}) = 0;
};
