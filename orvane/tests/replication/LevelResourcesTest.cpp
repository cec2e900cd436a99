#include <sys/stat.h>

#include <gtest/gtest.h>

#include <tinyxml.h>

#include "FileSizeLimit.h"
#include "logic/GameLogicClient.h"
#include "level/LevelResources.h"
#include "ResourceSetTestSupport.h"

using namespace resource_test;

namespace
{

using Names = std::vector<std::string>;

class LevelLogic : public GameLogicClient
{
public:
    explicit LevelLogic(std::string level) : level_(std::move(level)) {}
    bool handleInput(PlayerInput*) override { return false; }
    Matrix getCameraTransform() override { return Matrix(); }
    const std::string& getLevelName() const override { return level_; }

private:
    std::string level_;
};

class LevelResourcesTest : public ::testing::Test
{
protected:
    void hold(FakeCache& cache, const Names& names)
    {
        for (const std::string& name : names)
            cache.createResource(name);
    }

    LogCapture log;
    LevelsFolder levels;
    FakeCache textures{"textures"}, sounds{"sounds"}, effects{"effect_loader"}, models{"models"};
    LevelResources resources{{&textures, &sounds, &effects, &models}, levels.root()};
};

// Only caches that hold something get a list, in the parameter format, and a
// fresh client that loads the file ends up holding the same names.
TEST_F(LevelResourcesTest, SaveWritesOnlyNonEmptyCachesAndLoadsBack)
{
    hold(textures, {"rock", "grass"});
    hold(effects, {"smoke"});
    const std::string file = levels.makeLevel("arena");
    const LevelLogic logic("arena");

    ASSERT_TRUE(resources.save(&logic));

    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(file));
    const TiXmlDeclaration* declaration = doc.FirstChild()->ToDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->Version(), "1.0");
    EXPECT_STREQ(declaration->Standalone(), "yes");
    const TiXmlElement* root = doc.RootElement();
    ASSERT_EQ(root->ValueStr(), "parameters");
    const TiXmlElement* section = root->FirstChildElement("section");
    ASSERT_NE(section, nullptr);
    EXPECT_STREQ(section->Attribute("name"), "level");
    EXPECT_EQ(section->NextSiblingElement("section"), nullptr);
    std::map<std::string, std::string> written;
    for (const TiXmlElement* v = section->FirstChildElement("variable"); v;
         v = v->NextSiblingElement("variable"))
    {
        EXPECT_STREQ(v->Attribute("type"), "vector<string>");
        written[v->Attribute("name")] = v->Attribute("value");
    }
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written.count("textures"), 1u);
    EXPECT_EQ(written.count("effect_loader"), 1u);

    FakeCache textures2{"textures"}, sounds2{"sounds"}, effects2{"effect_loader"}, models2{"models"};
    hold(sounds2, {"engine"});
    LevelResources fresh({&textures2, &sounds2, &effects2, &models2}, levels.root());
    fresh.load("arena");
    EXPECT_EQ(textures2.getResourceNames(), (Names{"grass", "rock"}));
    EXPECT_TRUE(sounds2.getResourceNames().empty());
    EXPECT_EQ(effects2.getResourceNames(), (Names{"smoke"}));
    EXPECT_TRUE(models2.getResourceNames().empty());
    EXPECT_TRUE(log.contains("Loading resources for level arena"));
    EXPECT_TRUE(log.contains("Could not read sounds resource list."));
}

// The new list replaces the old one and keeps its permissions.
TEST_F(LevelResourcesTest, SavingReplacesTheLevelsFile)
{
    const std::string file =
        levels.write("arena", listFile("level", {{"textures", "[stale]"}, {"models", "[stale]"}}));
    ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
    hold(textures, {"fresh"});
    const LevelLogic logic("arena");
    ASSERT_TRUE(resources.save(&logic));
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    resources.load("arena");
    EXPECT_EQ(textures.getResourceNames(), (Names{"fresh"}));
    EXPECT_TRUE(models.getResourceNames().empty());
    EXPECT_EQ(levels.files(), (std::vector<std::string>{"arena/resources.xml"}));
}

// A write that fails part-way (a full disk) leaves the old list whole and
// nothing beside it, so the next load still preloads what it named.
TEST_F(LevelResourcesTest, AWriteThatFailsPartWayKeepsTheOldList)
{
    const std::string file = levels.write("arena", listFile("level", {{"textures", "[old]"}}));
    for (int i = 0; i < 400; ++i)
        textures.createResource("texture_with_a_long_name_" + std::to_string(i));
    const LevelLogic logic("arena");

    bool saved = true;
    {
        const FileSizeLimit limit(200);
        saved = resources.save(&logic);
    }

    EXPECT_FALSE(saved);
    EXPECT_TRUE(log.contains("Couldn't save " + file + "."));
    EXPECT_EQ(levels.files(), (std::vector<std::string>{"arena/resources.xml"}));
    FakeCache fresh_textures{"textures"};
    LevelResources fresh({&fresh_textures}, levels.root());
    fresh.load("arena");
    EXPECT_EQ(fresh_textures.getResourceNames(), (Names{"old"}));
}

// Leaving with no game logic, or one without a level, writes nothing.
TEST_F(LevelResourcesTest, NothingIsSavedWithoutALevel)
{
    hold(textures, {"rock"});
    const LevelLogic no_level("");
    EXPECT_TRUE(resources.save(nullptr));
    EXPECT_TRUE(resources.save(&no_level));
    EXPECT_TRUE(levels.files().empty());
}

// A data folder that cannot be written must not stop a level change or a
// reset: the failure is logged and reported, never thrown.
TEST_F(LevelResourcesTest, AFailedWriteIsLoggedNotThrown)
{
    hold(textures, {"rock"});
    const LevelLogic logic("nowhere"); // the level's folder does not exist
    bool saved = true;
    EXPECT_NO_THROW(saved = resources.save(&logic));
    EXPECT_FALSE(saved);
    EXPECT_TRUE(log.contains("Couldn't save " + levels.root() + "nowhere/resources.xml."));
    EXPECT_TRUE(levels.files().empty());
}

// The level name comes from the server and becomes a path: only one plain
// folder name is accepted, for reading and for writing.
TEST_F(LevelResourcesTest, LevelNamesMustBeOnePlainFolderName)
{
    // 256 characters: longer than any file name may be.
    const std::string bad[] = {"",
                               ".",
                               "..",
                               "../arena",
                               "arena/..",
                               "a/b",
                               "/etc",
                               "a\\b",
                               std::string("a\0b", 3),
                               std::string(256, 'a')};
    levels.makeLevel("arena");
    hold(textures, {"rock"});
    for (const std::string& name : bad)
    {
        SCOPED_TRACE(name);
        EXPECT_THROW(resources.getResourceFile(name), Exception);
        EXPECT_THROW(resources.load(name), Exception);
        EXPECT_EQ(textures.getResourceNames(), (Names{"rock"}));
        if (!name.empty())
        {
            const LevelLogic logic(name);
            EXPECT_FALSE(resources.save(&logic));
        }
    }
    EXPECT_TRUE(levels.files().empty());

    for (const std::string& good : {std::string("arena"), std::string("level.2"), std::string("my level"),
                                    std::string("..arena"), std::string(255, 'a')})
        EXPECT_EQ(resources.getResourceFile(good), levels.root() + good + "/resources.xml");
}

// The caches load in order; one that fails ends the sequence and leaves the
// later ones as they were.
// The caller's hook runs after each resource made, across the caches, and
// not for one a cache keeps: the client services its connection there.
TEST_F(LevelResourcesTest, TheHookRunsAfterEachResourceMade)
{
    hold(textures, {"rock"});
    levels.write("arena", listFile("level", {{"textures", "[rock;grass;sand]"}, {"models", "[tree;crate]"}}));
    std::vector<std::size_t> held_at_each;
    resources.load("arena", [&] {
        held_at_each.push_back(textures.getResourceNames().size() + models.getResourceNames().size());
    });
    // The kept rock counts from the start; the hook sees each new one held.
    EXPECT_EQ(held_at_each, (std::vector<std::size_t>{2, 3, 4, 5}));
}

TEST_F(LevelResourcesTest, ACacheThatFailsEndsTheLoad)
{
    hold(models, {"tank"});
    levels.write("arena",
                 listFile("level", {{"textures", "[rock]"}, {"sounds", "[broken]"}, {"models", "[tree]"}}));
    EXPECT_THROW(resources.load("arena"), Exception);
    EXPECT_EQ(textures.getResourceNames(), (Names{"rock"}));
    EXPECT_EQ(models.getResourceNames(), (Names{"tank"}));
}

} // namespace
