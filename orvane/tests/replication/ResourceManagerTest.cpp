/*
 * Checks how a resource cache follows the resource list of a level. A test fills the cache by
 * name, writes a parameter file into a scratch folder, loads the set from it, then compares the
 * held names, the made and destroyed counts and the log with what the list asks for. The cache
 * under test builds counted fakes, so a resource that was kept can be told from one that was
 * destroyed and built again.
 */
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "level/ResourceManager.h"
#include "ResourceSetTestSupport.h"

using namespace resource_test;

namespace
{

using Names = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so counts and folder start empty. Members are
// destroyed in reverse order: the cache goes first, while the folder and the log capture still
// exist.
class ResourceManagerTest : public ::testing::Test
{
protected:
    // Creates directly, without a list file; these creations count in census.made too.
    void hold(const Names& names)
    {
        for (const std::string& name : names)
            cache.createResource(name);
    }

    LogCapture log;
    LevelsFolder levels;
    // The kind is also the variable name looked up in the file's "level" section.
    FakeCache cache{"textures"};
};

TEST_F(ResourceManagerTest, KeepsListedCreatesMissingAndUnloadsTheRest)
{
    hold({"a", "b", "c"});
    // Taken before the load: the same pointer afterwards shows that b was kept, not rebuilt.
    FakeResource* const b = cache.findResource("b");
    const std::string file = levels.write("arena", listFile("level", {{"textures", "[d;b]"}}));

    cache.loadResourceSet(file);

    // The file lists d before b; the names are expected in sorted order.
    EXPECT_EQ(cache.getResourceNames(), (Names{"b", "d"}));
    EXPECT_EQ(cache.findResource("b"), b);
    EXPECT_EQ(cache.census.made, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}));
    EXPECT_EQ(cache.census.destroyed, (std::map<std::string, int>{{"a", 1}, {"c", 1}}));
    EXPECT_TRUE(log.contains("Loading textures resource set from " + file));
    EXPECT_TRUE(log.contains("Creating d"));
    EXPECT_TRUE(log.contains("Unloading textures resource a"));
    EXPECT_FALSE(log.contains("Unloading textures resource b"));
}

// Every way of not finding the cache's list gives an empty list: the cache
// unloads everything and warns.
TEST_F(ResourceManagerTest, UnreadableListEmptiesTheCache)
{
    struct Case
    {
        const char* what;
        std::string text; // empty: no file at all
    };
    const Case cases[] = {
        {"no file", ""},
        {"not XML", "<parameters><section name=\"level\">"},
        {"other kind only", listFile("level", {{"sounds", "[a]"}})},
        {"other section only", listFile("textures_other", {{"textures", "[a]"}})},
        {"the key of another section", listFile("level.extra", {{"textures", "[a]"}})},
        {"wrong type",
         "<parameters><section name=\"level\"><variable name=\"textures\" value=\"a\" type=\"string\"/>"
         "</section></parameters>"},
        {"not a list", listFile("level", {{"textures", "x"}})},
        {"no value",
         "<parameters><section name=\"level\"><variable name=\"textures\" type=\"vector<string>\"/>"
         "</section></parameters>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The previous case left the cache empty, so without this refill the emptiness check would
        // prove nothing.
        hold({"a"});
        // One capture per case, so a warning from an earlier case cannot satisfy the check.
        LogCapture local_log;
        const std::string file =
            c.text.empty() ? levels.root() + "missing/resources.xml" : levels.write("level", c.text);
        cache.loadResourceSet(file);
        EXPECT_TRUE(cache.getResourceNames().empty());
        EXPECT_TRUE(local_log.contains("Could not read textures resource list."));
    }
}

// The list of one level never leaks into another: a file without the key
// gives an empty list even after a level that had one, and the process-wide
// settings are left alone.
TEST_F(ResourceManagerTest, ListsAreReadApartFromTheGlobalParameters)
{
    const std::string first = levels.write("first", listFile("level", {{"textures", "[grass;rock]"}}));
    const std::string second = levels.write("second", listFile("level", {{"models", "[tree]"}}));

    cache.loadResourceSet(first);
    EXPECT_EQ(cache.getResourceNames(), (Names{"grass", "rock"}));
    // The list just loaded must not have become a process-wide setting.
    EXPECT_THROW(GlobalParameters::instance().get<std::vector<std::string>>("level.textures"), Exception);

    cache.loadResourceSet(second);
    EXPECT_TRUE(cache.getResourceNames().empty());
}

TEST_F(ResourceManagerTest, ARepeatedNameIsLoadedOnce)
{
    const std::string file = levels.write("arena", listFile("level", {{"textures", "[a;b;a]"}}));
    cache.loadResourceSet(file);
    EXPECT_EQ(cache.getResourceNames(), (Names{"a", "b"}));
    EXPECT_EQ(cache.census.made["a"], 1);
    EXPECT_TRUE(log.contains("listed twice"));
}

// A resource that cannot be made ends the load with its exception; what the
// cache held stays loaded, so nothing in use disappears.
TEST_F(ResourceManagerTest, AFailedCreationThrowsAndKeepsWhatWasHeld)
{
    hold({"old", "kept"});
    // The load keeps "kept", makes "new" and throws at "broken", so "later" is never tried. "old"
    // is unlisted yet survives, which requires unloading to wait until every creation has
    // succeeded.
    const std::string file =
        levels.write("arena", listFile("level", {{"textures", "[kept;new;broken;later]"}}));

    EXPECT_THROW(cache.loadResourceSet(file), Exception);

    EXPECT_EQ(cache.getResourceNames(), (Names{"kept", "new", "old"}));
    EXPECT_TRUE(cache.census.destroyed.empty());
    // Uses count, since operator[] would insert the name it asks about.
    EXPECT_EQ(cache.census.made.count("later"), 0u);
}

TEST_F(ResourceManagerTest, CreatingAHeldNameKeepsTheHeldOne)
{
    FakeResource* const first = cache.createResource("a");
    EXPECT_EQ(cache.createResource("a"), first);
    EXPECT_EQ(cache.census.made["a"], 1);
    EXPECT_EQ(cache.findResource("missing"), nullptr);
}

} // namespace
