#pragma once

// Shared fixtures of the level resource set tests: a cache of counted fake
// resources and a scratch levels folder.

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/filesystem.hpp>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogCapture.h"
#include "level/ResourceManager.h"

namespace resource_test
{

// Counts how often each name was made and destroyed.
struct Census
{
    std::map<std::string, int> made;
    std::map<std::string, int> destroyed;
};

class FakeResource
{
public:
    FakeResource(std::string name, Census& census) : name_(std::move(name)), census_(census)
    {
        ++census_.made[name_];
    }
    ~FakeResource() { ++census_.destroyed[name_]; }

private:
    std::string name_;
    Census& census_;
};

// First base of the cache, so the count outlives the resources.
struct CensusHolder
{
    Census census;
};

// A resource named "broken" cannot be made.
class FakeCache : public CensusHolder, public ResourceManager<FakeResource>
{
public:
    explicit FakeCache(const std::string& kind) : ResourceManager<FakeResource>(kind) {}

protected:
    std::unique_ptr<FakeResource> makeResource(const std::string& name) override
    {
        if (name == "broken")
            throw Exception("Cannot load broken");
        return std::make_unique<FakeResource>(name, census);
    }
};

// A fresh folder standing for "data/levels/", removed with the fixture.
class LevelsFolder
{
public:
    LevelsFolder()
    {
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("ombrel-levels-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~LevelsFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    // The folder with a trailing slash.
    std::string root() const { return path_.string() + "/"; }
    std::string makeLevel(const std::string& level) const
    {
        boost::filesystem::create_directories(path_ / level);
        return root() + level + "/resources.xml";
    }
    std::string write(const std::string& level, const std::string& text) const
    {
        const std::string file = makeLevel(level);
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every file below the folder, relative to it.
    std::vector<std::string> files() const
    {
        std::vector<std::string> result;
        for (boost::filesystem::recursive_directory_iterator it(path_), end; it != end; ++it)
            if (boost::filesystem::is_regular_file(it->path()))
                result.push_back(boost::filesystem::relative(it->path(), path_).string());
        return result;
    }

private:
    boost::filesystem::path path_;
};

// A parameter file with one section of vector<string> lists.
inline std::string listFile(const std::string& section, const std::map<std::string, std::string>& lists)
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<parameters>\n  <section name=\"" << section
      << "\">\n";
    for (const auto& entry : lists)
        s << "    <variable name=\"" << entry.first << "\" value=\"" << entry.second
          << "\" type=\"vector<string>\" />\n";
    s << "  </section>\n</parameters>\n";
    return s.str();
}

} // namespace resource_test
