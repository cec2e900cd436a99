#pragma once

// The client's per-level resource lists: when the client leaves a level it
// records what its resource caches hold in the level's "resources.xml", and
// when it loads the level again each cache preloads exactly that list. Owned
// by the client-side replication manager; the caches are the client's
// process-wide ones and are not owned.

#include <functional>
#include <string>
#include <utility>
#include <vector>

class GameLogicClient;
class ResourceCache;

class LevelResources
{
public:
    // caches in the order textures, sounds, effect groups, models;
    // levels_folder ends with a slash.
    explicit LevelResources(std::vector<ResourceCache*> caches, std::string levels_folder = "data/levels/");

    // levels_folder + level + "/resources.xml". Throws Exception for a level
    // name that is not one plain path component (ovm::isPlainPathComponent).
    std::string getResourceFile(const std::string& level_name) const;

    // Writes the names every non-empty cache holds into the file of the
    // logic's level; nothing without a logic or without a level name. Never
    // throws: it runs on every level change and reset (and so in destructors),
    // and a data folder that cannot be written must not stop the game. A
    // failure is logged as "Couldn't save <path>." and returns false.
    bool save(const GameLogicClient* logic) const;

    // One list per kind name, in the order given.
    using Lists = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // Writes the lists as a level's resource file at path, leaving out the
    // empty ones: what save writes, and what the data tools ship with each
    // level. Throws Exception when the file cannot be written.
    static void writeLists(const Lists& lists, const std::string& path);

    // Brings every cache to the level's list, in cache order; afterEach
    // runs after each resource created. Throws Exception for an invalid
    // level name and when a resource cannot be created; the caches after
    // the failing one are left as they were.
    void load(const std::string& level_name, const std::function<void()>& afterEach = {}) const;

private:
    std::vector<ResourceCache*> caches_;
    std::string levels_folder_;
};
