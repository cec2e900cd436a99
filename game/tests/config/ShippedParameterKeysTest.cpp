// Every setting the programs' code names must be given by a file the game
// ships: a key no file defines throws where it is read, in the middle of a
// match. The code is read as text: every string literal that has the form of
// a key and starts like one of the shipped keys is taken for a read of the
// global parameters. That finds the keys of every path, also of those no
// test or short play reaches (a lost tank, an error path), which a record of
// the keys asked for while tests run would miss; keys the code puts together
// from parts (a weapon's section and ".fire_sound") are checked by the tests
// of the data that names the parts.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParameterManager.h"

namespace
{

namespace fs = std::filesystem;

fs::path sourceDir()
{
    const char* root = std::getenv("OMBREL_SOURCE_DIR");
    return root && *root ? fs::path(root) : fs::current_path();
}

// The keys the code may read without any file giving them, and why.
const std::map<std::string, std::string> OPTIONAL_KEYS = {
    {"dev.disable_shaders", "a developer's switch, off unless a developer's own settings set it"},
    {"dev.disable_statesets", "a developer's switch, off unless a developer's own settings set it"},
    {"dev.disable_texturing", "a developer's switch, off unless a developer's own settings set it"},
};

// Literals of a key's form that name files, not settings.
const std::set<std::string> FILE_EXTENSIONS = {"bin",    "dds",    "font", "frag", "glsl", "hm",
                                               "jpg",    "layout", "ogg",  "osg",  "ovm",  "png",
                                               "scheme", "tga",    "txt",  "vert", "wav",  "xml"};

// Every key of the files the client and the server load into the global
// parameters; the user settings' template with its super section "config",
// as the client reads the player's copy of it.
std::set<std::string> shippedKeys()
{
    std::set<std::string> keys;
    ParameterManager parameters;
    const auto collect = [&keys](const std::string& key, const std::string&) { keys.insert(key); };
    const fs::path root = sourceDir();
    for (const char* file : {"config_client.xml", "config_common.xml", "config_server.xml"})
        EXPECT_TRUE(parameters.loadParameters((root / file).string(), std::string(), collect)) << file;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "data/config"))
    {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".xml")
            continue;
        const std::string super_section = name == "user_config_template.xml" ? "config" : "";
        EXPECT_TRUE(parameters.loadParameters(entry.path().string(), super_section, collect)) << name;
    }
    return keys;
}

struct Read
{
    std::string key;
    std::string where;
};

// Every string literal of the programs' sources (not the tests') whose first
// part is the first part of a shipped key, with where it stands.
std::vector<Read> literalReads(const std::set<std::string>& firsts)
{
    static const std::regex literal("\"([a-z_][a-z0-9_]*(\\.[a-z0-9_]+)+)\"");
    std::vector<fs::path> folders;
    const fs::path root = sourceDir();
    for (const char* folder :
         {"game/src", "game/src_client", "orvane/src", "orvane/src_client", "dedicated/src"})
        folders.push_back(root / folder);
    for (const fs::directory_entry& library : fs::directory_iterator(root / "libs"))
        if (fs::is_directory(library.path() / "src"))
            folders.push_back(library.path() / "src");
    std::vector<Read> reads;
    for (const fs::path& folder : folders)
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h")
                continue;
            std::ifstream in(entry.path());
            unsigned number = 0;
            for (std::string line; std::getline(in, line);)
            {
                ++number;
                const std::size_t text = line.find_first_not_of(" \t");
                if (text != std::string::npos && line.compare(text, 2, "//") == 0)
                    continue;
                for (std::sregex_iterator it(line.begin(), line.end(), literal), end; it != end; ++it)
                {
                    const std::string key = (*it)[1];
                    if (!firsts.count(key.substr(0, key.find('.'))) ||
                        FILE_EXTENSIONS.count(key.substr(key.rfind('.') + 1)))
                        continue;
                    reads.push_back(
                        {key, fs::relative(entry.path(), root).string() + ":" + std::to_string(number)});
                }
            }
        }
    return reads;
}

bool namesSection(const std::set<std::string>& keys, const std::string& prefix)
{
    const auto it = keys.lower_bound(prefix + ".");
    return it != keys.end() && it->compare(0, prefix.size() + 1, prefix + ".") == 0;
}

TEST(ShippedParameterKeysTest, EverySettingTheCodeNamesIsGivenByAShippedFile)
{
    const std::set<std::string> keys = shippedKeys();
    ASSERT_GT(keys.size(), 100u);
    std::set<std::string> firsts;
    for (const std::string& key : keys)
        firsts.insert(key.substr(0, key.find('.')));

    const std::vector<Read> reads = literalReads(firsts);
    // The scan sees the code: these are read in every game.
    std::set<std::string> seen;
    for (const Read& read : reads)
        seen.insert(read.key);
    for (const char* known : {"server.logic.spawn_delay", "sfx.need_assistance", "client.app.player_name"})
        EXPECT_EQ(seen.count(known), 1u) << known;

    for (const Read& read : reads)
    {
        // A section's name is a prefix the code puts keys together from.
        if (keys.count(read.key) || namesSection(keys, read.key) || OPTIONAL_KEYS.count(read.key))
            continue;
        ADD_FAILURE() << read.key << " (" << read.where << ") is defined by no shipped configuration file";
    }
    // The list of optional keys stays that of keys the code reads.
    for (const auto& [key, reason] : OPTIONAL_KEYS)
        EXPECT_EQ(seen.count(key), 1u) << key << " is no longer read: " << reason;
}

} // namespace
