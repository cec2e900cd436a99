/*
 * Connects the level name, the path of its resource file and the resource caches. Saving collects
 * each cache's names and writes them as one XML parameter file; loading hands the same path to the
 * caches one after another, and each picks out its own kind. Both directions get the path from
 * getResourceFile, so its name check covers writing as well as reading.
 */
#include "level/LevelResources.h"

#include <exception>

#include <tinyxml.h>

#include "Exception.h"
#include "logic/GameLogicClient.h"
#include "LocalParameters.h"
#include "Log.h"
#include "level/ResourceCache.h"
#include "XmlHelpers.h"
#include "ovm/DataPaths.h"

namespace
{
const char* const RESOURCE_FILE = "/resources.xml";
} // namespace

LevelResources::LevelResources(std::vector<ResourceCache*> caches, std::string levels_folder)
    : caches_(std::move(caches)), levels_folder_(std::move(levels_folder))
{}

std::string LevelResources::getResourceFile(const std::string& level_name) const
{
    if (!ovm::isPlainPathComponent(level_name))
        throw Exception("Invalid level name \"" + level_name + "\": it must be one plain folder name.");
    return levels_folder_ + level_name + RESOURCE_FILE;
}

bool LevelResources::save(const GameLogicClient* logic) const
{
    // True here means there was nothing to save, so callers see false only for a real failure.
    if (!logic || logic->getLevelName().empty())
        return true;

    // Declared outside the try so the final message can use it. It is still empty if
    // getResourceFile threw, and the level name is logged instead.
    std::string path;
    try
    {
        path = getResourceFile(logic->getLevelName());
        Lists lists;
        for (const ResourceCache* cache : caches_)
            lists.emplace_back(cache->getKindName(), cache->getResourceNames());
        writeLists(lists, path);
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
    s_log << Log::error << "Couldn't save " << (path.empty() ? logic->getLevelName() : path) << ".\n";
    return false;
}

void LevelResources::writeLists(const Lists& lists, const std::string& path)
{
    LocalParameters parameters;
    // An empty kind gets no entry at all; readList later reports that as a missing entry and
    // returns an empty list.
    for (const auto& [kind, names] : lists)
        if (!names.empty())
            parameters.set("level." + kind, names);

    TiXmlDocument doc;
    // LinkEndChild passes ownership to the document, which frees the declaration and root with
    // itself.
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
    TiXmlElement* root = new TiXmlElement("parameters");
    doc.LinkEndChild(root);
    parameters.writeToXml(root);
    saveXmlFile(doc, path);
}

void LevelResources::load(const std::string& level_name, const std::function<void()>& afterEach) const
{
    s_log << Log::debugClass('r') << "Loading resources for level " << level_name << "\n";
    // Built before the loop, so an invalid level name throws while every cache is still untouched.
    const std::string file = getResourceFile(level_name);
    for (ResourceCache* cache : caches_)
        cache->loadResourceSet(file, afterEach);
}
