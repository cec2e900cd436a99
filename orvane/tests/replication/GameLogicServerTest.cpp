/*
 * Checks how GameLogicServer::getObjectPartNames turns an object name and a string of appendix
 * characters into model part names. Each test lays out files under data/models, calls the lookup
 * through parts() and compares the whole list, so order counts too.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "WorldTestSupport.h"
#include "logic/GameLogicServer.h"

namespace
{

// A models folder of its own: entries are files unless they end in "/".
class GameLogicServerTest : public ::testing::Test
{
protected:
    // A directory must be listed before the files in it, since std::ofstream creates no folders
    // and its failure goes unnoticed here.
    void make(const std::vector<std::string>& entries)
    {
        for (const std::string& entry : entries)
        {
            const std::string path = "data/models/" + entry;
            if (!entry.empty() && entry.back() == '/')
                boost::filesystem::create_directories(path);
            else
                std::ofstream(path) << "x";
        }
    }
    static std::vector<std::string> parts(const std::string& name, const std::string& appendix)
    {
        // The leftover entry shows that the lookup replaces the vector's contents, even when it
        // finds nothing.
        std::vector<std::string> out{"stale"};
        GameLogicServer::getObjectPartNames(out, name, appendix);
        return out;
    }

    world_test::WorldFolder folder_;
};

} // namespace

TEST_F(GameLogicServerTest, PartNamesFollowDirectoriesFilesAndPrefixModels)
{
    make({"hornet-d/", "hornet-d/turret.xml", "hornet-d/chassis.xml", "hornet-d/readme.txt", "rock.xml",
          "empty/", "empty-b.xml", "x-b.xml", "tree+.xml", "bush+/", "bush+/leaf.xml"});
    struct Case
    {
        std::string name;
        std::string appendix;
        std::vector<std::string> expected;
    };
    // Appendix characters are tried in turn, a space meaning the bare name: "x" with "ab" finds no
    // x-a, then x-b.xml. Failing those, "tree-big-3" falls back to tree+.xml.
    const Case cases[] = {
        {"hornet", "d", {"hornet-d/chassis", "hornet-d/turret"}},
        {"rock", " ", {"rock"}},
        // A directory without descriptions ends the search.
        {"empty", " b", {}},
        {"x", "ab", {"x-b"}},
        {"tree-big-3", " ", {"tree+"}},
        {"bush-small", " ", {"bush+/leaf"}},
        {"shrub-big", " ", {}},
        {"-tree", " ", {}},
        {"tree", "d", {"tree+"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parts(c.name, c.appendix), c.expected) << c.name << " [" << c.appendix << "]";
}

TEST_F(GameLogicServerTest, MissingModelsFolderGivesNoPartsAndAWarning)
{
    boost::filesystem::remove_all("data/models");
    world_test::LogCapture log;
    EXPECT_TRUE(parts("rock", " ").empty());
    EXPECT_TRUE(log.contains("GameLogicServer::getObjectPartNames(rock,  : "));
}
