// Writes a level's resource list "resources.xml", which the client preloads
// when it loads the level, so that a first play creates nothing while the
// match runs (a texture or model made in the middle of play stalls frames).
// The client rewrites the file with what it held whenever it leaves the
// level; this is the list a fresh install starts from.
// The list is everything of the game's data the client may ask its caches
// for on any level, in any mode, plus the level's own textures:
// - textures: the models', the particles', the HUD's, the team borders', the
//   water's (below data/textures/), and the level's detail textures (its
//   objects.xml names them) and its minimap;
// - models: data/models/*.ovm;
// - effect groups: data/effects/*.xml;
// - sounds: data/sounds/*.ogg.
// The whole data set is small, and a choice by mode would repeat the
// client's rules of which tank, weapon or effect shows where, which would
// drift. The models and textures of the rendering tests (named "scene_...")
// are no game data and stay out.
// Usage: make_level_resources <top folder> <level>
// <top folder> holds "data/"; the names in the list are relative to it, as
// the client reads them from the top of its install.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Exception.h"
#include "XmlHelpers.h"
#include "level/LevelResources.h"
#include "ovm/DataPaths.h"

namespace
{
namespace fs = std::filesystem;

const char* const TEST_DATA_PREFIX = "scene_";

bool hasExtension(const fs::path& file, const std::vector<std::string>& extensions)
{
    return std::find(extensions.begin(), extensions.end(), file.extension().string()) != extensions.end();
}

// The files below top/folder (recursively or not) with one of the
// extensions, as names relative to that folder. Test data stays out.
std::vector<std::string> filesIn(const fs::path& top, const std::string& folder,
                                 const std::vector<std::string>& extensions, bool recursive)
{
    std::vector<std::string> names;
    const fs::path root = top / folder;
    if (!fs::is_directory(root))
        throw Exception("No folder ") << root.string();
    auto take = [&](const fs::directory_entry& entry) {
        if (!entry.is_regular_file() || !hasExtension(entry.path(), extensions))
            return;
        if (entry.path().filename().string().rfind(TEST_DATA_PREFIX, 0) == 0)
            return;
        names.push_back(fs::relative(entry.path(), root).generic_string());
    };
    if (recursive)
        for (const auto& entry : fs::recursive_directory_iterator(root))
            take(entry);
    else
        for (const auto& entry : fs::directory_iterator(root))
            take(entry);
    return names;
}

// The files as the client names them: "folder/name".
std::vector<std::string> pathsIn(const fs::path& top, const std::string& folder,
                                 const std::vector<std::string>& extensions, bool recursive)
{
    std::vector<std::string> names = filesIn(top, folder, extensions, recursive);
    for (std::string& name : names)
        name = folder + "/" + name;
    return names;
}

// The file names without their extension: an effect group's name.
std::vector<std::string> stems(std::vector<std::string> names)
{
    for (std::string& name : names)
        name = fs::path(name).stem().string();
    return names;
}

// The level's own textures: the terrain's detail textures its description
// names ("DetailTex<k>" elements) and the minimap.
std::vector<std::string> levelTextures(const fs::path& top, const std::string& level)
{
    const std::string folder = "data/levels/" + level + "/";
    TiXmlDocument doc;
    const TiXmlElement* root = loadXmlFile((top / folder / "objects.xml").string(), doc);
    std::vector<std::string> names;
    auto add = [&](const std::string& file) {
        if (!ovm::isPlainPathComponent(file))
            throw Exception("The level ")
                << level << " names the texture \"" << file << "\", which is not a file of its folder.";
        if (!fs::is_regular_file(top / folder / file))
            throw Exception("The level ") << level << " has no texture " << file;
        names.push_back(folder + file);
    };
    for (const TiXmlElement* element = root->FirstChildElement(); element;
         element = element->NextSiblingElement())
    {
        const std::string tag = element->Value();
        if (tag.rfind("DetailTex", 0) == 0 && element->Attribute("name"))
            add(element->Attribute("name"));
    }
    add("minimap.dds");
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return sorted(std::move(all));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <top folder> <level>\n", argv[0]);
        return 2;
    }
    try
    {
        const fs::path top = argv[1];
        const std::string level = argv[2];
        if (!ovm::isPlainPathComponent(level))
            throw Exception("Invalid level name \"") << level << "\": it must be one plain folder name.";

        const std::vector<std::string> images = {".tga", ".dds", ".png"};
        const LevelResources::Lists lists = {
            {"textures", join({pathsIn(top, "data/textures/models", images, false),
                               pathsIn(top, "data/textures/particles", images, false),
                               pathsIn(top, "data/textures/hud", images, true),
                               pathsIn(top, "data/textures/border", images, false),
                               pathsIn(top, "data/textures", {".dds"}, false), levelTextures(top, level)})},
            // A sound is named by its file below data/sounds/, an effect
            // group by its file's name below data/effects/ without ".xml".
            {"sounds", sorted(filesIn(top, "data/sounds", {".ogg"}, false))},
            {"effect_loader", sorted(stems(filesIn(top, "data/effects", {".xml"}, false)))},
            {"models", sorted(pathsIn(top, "data/models", {".ovm"}, false))},
        };
        LevelResources::writeLists(lists, (top / "data/levels" / level / "resources.xml").string());
    }
    catch (Exception& e)
    {
        std::fprintf(stderr, "make_level_resources: %s\n", e.getMessage().c_str());
        return 1;
    }
    catch (std::exception& e)
    {
        std::fprintf(stderr, "make_level_resources: %s\n", e.what());
        return 1;
    }
    return 0;
}
