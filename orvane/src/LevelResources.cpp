/*
 * Keeps, for a level, the list of resources it uses in one XML file inside the level's folder.
 * Saving gathers the names held by each cache into one parameter list, keyed by the cache's kind,
 * and replaces the file through a temporary one; loading hands the path of that file to the caches
 * one after another. Both get the path from the same function, which throws on a name that is not
 * a single folder name: saving logs this and returns false, loading lets the exception out.
 */
#include "LevelResources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

#include <tinyxml.h>

#include "Exception.h"
#include "GameLogicClient.h"
#include "LocalParameters.h"
#include "Log.h"
#include "ResourceCache.h"

namespace
{
const char* const RESOURCE_FILE = "/resources.xml";

// Writes beside the target and renames over it, so that a failed write never
// leaves a truncated list behind.
bool writeReplacing(const TiXmlDocument& doc, const std::string& file)
{
    // mkstemp() fills in the six X in place, so the name needs its own writable buffer. Lying in
    // the target's folder keeps the later rename within one file system.
    std::string temp_name = file + ".XXXXXX";
    const int fd = mkstemp(&temp_name[0]);
    if (fd < 0)
    {
        s_log << Log::error << "Cannot create a temporary file for " << file << ": " << std::strerror(errno)
              << "\n";
        return false;
    }
    FILE* out = fdopen(fd, "w");
    if (!out)
    {
        close(fd);
        std::remove(temp_name.c_str());
        return false;
    }
    bool written = doc.SaveFile(out);
    // The flush stands first in the condition so that it runs even after a failed save. A full
    // disk may show up only here or in fclose(), once the buffered text is really written.
    written = std::fflush(out) == 0 && written && !std::ferror(out);
    written = std::fclose(out) == 0 && written;
    if (written && std::rename(temp_name.c_str(), file.c_str()) == 0)
        return true;
    s_log << Log::error << "Cannot write " << file << ": " << std::strerror(errno) << "\n";
    std::remove(temp_name.c_str());
    return false;
}
} // namespace

LevelResources::LevelResources(std::vector<ResourceCache*> caches, std::string levels_folder)
    : caches_(std::move(caches)), levels_folder_(std::move(levels_folder))
{}

bool LevelResources::isValidLevelName(const std::string& level_name)
{
    // The length 3 is given because the set holds a NUL, which would otherwise end it after the
    // backslash.
    return !level_name.empty() && level_name != "." && level_name != ".." &&
           level_name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string LevelResources::getResourceFile(const std::string& level_name) const
{
    if (!isValidLevelName(level_name))
        throw Exception("Invalid level name \"" + level_name + "\": it must be one plain folder name.");
    return levels_folder_ + level_name + RESOURCE_FILE;
}

bool LevelResources::save(const GameLogicClient* logic) const
{
    if (!logic || logic->getLevelName().empty())
        return true;

    std::string path;
    try
    {
        path = getResourceFile(logic->getLevelName());

        LocalParameters lists;
        for (const ResourceCache* cache : caches_)
        {
            const std::vector<std::string> names = cache->getResourceNames();
            if (!names.empty())
                lists.set("level." + cache->getKindName(), names);
        }

        TiXmlDocument doc;
        doc.LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
        TiXmlElement* root = new TiXmlElement("parameters");
        doc.LinkEndChild(root);
        lists.writeToXml(root);
        if (writeReplacing(doc, path))
            return true;
    }
    catch (Exception& e)
    {
        e.addHistory("LevelResources::save");
        s_log << Log::error << e.getMessage() << "\n";
    }
    catch (std::exception& e)
    {
        s_log << Log::error << "LevelResources::save: " << e.what() << "\n";
    }
    // The path is still empty when getResourceFile() threw, so the bare level name is logged then.
    s_log << Log::error << "Couldn't save " << (path.empty() ? logic->getLevelName() : path) << ".\n";
    return false;
}

void LevelResources::load(const std::string& level_name) const
{
    s_log << Log::debugClass('r') << "Loading resources for level " << level_name << "\n";
    const std::string file = getResourceFile(level_name);
    for (ResourceCache* cache : caches_)
        cache->loadResourceSet(file);
}
