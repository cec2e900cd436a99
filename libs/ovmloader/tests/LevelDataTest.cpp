/*
 * Checks how a level's objects.xml becomes a LevelData record, and which names may be used to find
 * that file. The level tests write a small document under data/levels in a temporary folder, load
 * it by level name and look at the objects, properties and detail textures, or at the exception.
 * The path checks are also called directly, since load has to refuse a bad name before it builds a
 * path from it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"
#include "Exception.h"
#include "Vector.h"
#include "ovm/DataPaths.h"
#include "ovm/LevelData.h"

using ovm::LevelData;

namespace
{

// Puts a document where LevelData::load looks for it: the level "hills" is read from
// data/levels/hills/objects.xml, relative to the temporary folder.
class LevelDataTest : public InTemporaryFolder
{
protected:
    void writeLevel(const std::string& name, const std::string& xml)
    {
        writeText("data/levels/" + name + "/objects.xml", xml);
    }
};

// Shared property block. The type is vector<string> with its angle brackets escaped, because a
// bare < may not stand in an XML attribute; the value is a bracketed list with semicolons between
// its items.
const char* const PROPERTIES = R"(
  <Properties>
    <section name="metadata">
      <variable name="valid_gamemodes" value="[Soccer;GameLogicServerDeathmatch]" type="vector&lt;string&gt;"/>
    </section>
    <section name="skydome"><variable name="model" value="sky" type="string"/></section>
  </Properties>)";

} // namespace

// The document mixes the element kinds and puts DetailTex1 ahead of DetailTex0, so the test can
// tell document order, which objects keep, from number order, which textures follow. The root is
// called "anything" here and "level" elsewhere, and both load.
TEST_F(LevelDataTest, ReadsObjectsPropertiesDetailTexturesAndGrass)
{
    writeLevel("hills", std::string(R"(<?xml version="1.0"?>
<anything>
  <Object name="crate">
    <Transform _11="1" _21="0" _31="0" _12="0" _22="1" _32="0" _13="0" _23="0" _33="1" _14="5" _24="6" _34="7"/>
    <Properties><section name="logic"><variable name="role" value="start_pos" type="string"/></section></Properties>
  </Object>
  <DetailTex1 name="rock" grass_density="0.5"/>)") +
                            PROPERTIES + R"(
  <Object name="ball"/>
  <DetailTex0 name="meadow" grass_density="2">
    <Transform _11="2" _21="0" _31="0" _12="0" _22="2" _32="0" _13="0" _23="0" _33="2" _14="0" _24="0" _34="0"/>
    <Grass model="tuft" prob="0.75"/>
    <Grass model="flower" prob="0.25"/>
  </DetailTex0>
  <DetailTex3 name="never read" grass_density="1"/>
  <Object name="tree"/>
</anything>)");

    LevelData level;
    level.load("hills");
    EXPECT_EQ("hills", level.getName());

    const auto& objects = level.getObjectInfo();
    ASSERT_EQ(3u, objects.size());
    EXPECT_EQ("crate", objects[0].name_);
    // The translation comes from _14, _24 and _34, the fourth column of the XML attributes.
    EXPECT_EQ(Vector(5, 6, 7), objects[0].transform_.getTranslation());
    EXPECT_EQ("start_pos", *objects[0].properties_.get<std::string>("logic.role"));
    // Objects keep document order across the other elements between them.
    EXPECT_EQ("ball", objects[1].name_);
    // Without a Transform element the matrix is the identity, and without Properties the object's
    // parameters are empty.
    EXPECT_EQ(Matrix(), objects[1].transform_);
    EXPECT_TRUE(objects[1].properties_.getCaches().empty());
    EXPECT_EQ("tree", objects[2].name_);

    EXPECT_EQ(std::vector<std::string>({"Soccer", "GameLogicServerDeathmatch"}),
              *level.getProperties().get<std::vector<std::string>>("metadata.valid_gamemodes"));
    EXPECT_EQ("sky", *level.getProperties().get<std::string>("skydome.model"));

    // Numbered 0, 1 and 3: the gap at 2 ends the list.
    const auto& textures = level.getDetailTextures();
    // Counting up from 0 finds DetailTex0 and DetailTex1 and stops at the missing 2, so "never
    // read" does not make a third entry.
    ASSERT_EQ(2u, textures.size());
    EXPECT_EQ("meadow", textures[0].name_);
    EXPECT_EQ(2.0f, textures[0].grass_density_);
    EXPECT_EQ(2.0f, textures[0].transform_.m_[0]);
    ASSERT_EQ(2u, textures[0].grass_.size());
    EXPECT_EQ("tuft", textures[0].grass_[0].model_);
    EXPECT_EQ(0.75f, textures[0].grass_[0].probability_);
    EXPECT_EQ("flower", textures[0].grass_[1].model_);
    EXPECT_EQ("rock", textures[1].name_);
    EXPECT_EQ(Matrix(), textures[1].transform_);
    EXPECT_TRUE(textures[1].grass_.empty());
}

// Guards against copies that share their parameter storage: setting s.v to 2 in the copy must
// leave the loaded record at 1.
TEST_F(LevelDataTest, CopiedRecordsOwnIndependentParameters)
{
    writeLevel("copy", R"(<level><Properties/>
  <Object name="a"><Properties><section name="s"><variable name="v" value="1" type="float"/></section></Properties></Object>
</level>)");
    LevelData level;
    level.load("copy");
    ovm::ObjectInfo copy = level.getObjectInfo()[0];
    copy.properties_.set<float>("s.v", 2.0f);
    EXPECT_EQ(1.0f, *level.getObjectInfo()[0].properties_.get<float>("s.v"));
}

// Properties is the one element a level must have, so this is the smallest document that loads.
TEST_F(LevelDataTest, EmptyLevelLoadsIntoEmptyRecord)
{
    writeLevel("empty", "<level><Properties/></level>");
    LevelData level;
    level.load("empty");
    EXPECT_TRUE(level.getObjectInfo().empty());
    EXPECT_TRUE(level.getDetailTextures().empty());
    EXPECT_TRUE(level.getProperties().getCaches().empty());
}

// The Object, DetailTex0 and Grass elements carry no attributes at all. Names and models must then
// read as empty and numbers as 0, without an exception.
TEST_F(LevelDataTest, MissingAttributesReadAsZeroOrEmpty)
{
    writeLevel("sparse", R"(<level><Properties/><Object/><DetailTex0><Grass/></DetailTex0></level>)");
    LevelData level;
    level.load("sparse");
    EXPECT_EQ("", level.getObjectInfo()[0].name_);
    EXPECT_EQ(0.0f, level.getDetailTextures()[0].grass_density_);
    EXPECT_EQ("", level.getDetailTextures()[0].grass_[0].model_);
    EXPECT_EQ(0.0f, level.getDetailTextures()[0].grass_[0].probability_);
}

TEST_F(LevelDataTest, FailuresNameWhatWasWrong)
{
    writeLevel("noprops", R"(<level><Object name="a"/></level>)");
    writeLevel("broken", R"(<level><Properties>)");

    struct Case
    {
        const char* level;
        const char* expected;
    };
    // The three ways to fail differ: "noprops" is well-formed but lacks the required element,
    // "unknown" has no file, and "broken" leaves its tags unclosed. The last two must name the
    // path.
    const Case cases[] = {
        {"noprops", "Missing top-lvl element"},
        {"unknown", "data/levels/unknown/objects.xml"},
        {"broken", "data/levels/broken/objects.xml"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        LevelData level;
        try
        {
            level.load(c.level);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        }
        catch (const Exception& e)
        {
            EXPECT_NE(std::string::npos, e.getMessage().find(c.expected)) << e.getMessage();
        }
    }
}

TEST_F(LevelDataTest, IncompleteSettingEndsTheLoadAfterTheObjectsBeforeIt)
{
    // The variable x has no type, which makes the second object malformed. The Properties element
    // at the end is present, so its absence cannot be the cause of the exception.
    writeLevel("malformed", R"(<level>
  <Object name="first"/>
  <Object name="second"><Properties><section name="s"><variable name="x" value="1"/></section></Properties></Object>
  <Object name="third"/>
  <Properties/>
</level>)");
    LevelData level;
    EXPECT_THROW(level.load("malformed"), MalformedEntryException);
    // The record is not rolled back: "first" was complete before the throw and stays, while
    // "second" is not added and "third" is not reached.
    ASSERT_EQ(1u, level.getObjectInfo().size());
    EXPECT_EQ("first", level.getObjectInfo()[0].name_);
}

// Level names arrive from the network and become paths: anything but one
// plain path component is refused before the file system is touched.
TEST_F(LevelDataTest, LevelNameMustBeOnePlainPathComponent)
{
    // A real level file outside data/levels. From there "../secret" and "ok/../../secret" both
    // lead to it, so a load that merely failed to find a file could not pass for a refusal.
    writeText("data/secret/objects.xml", "<level><Properties/></level>");
    writeText("data/levels/ok/objects.xml", "<level><Properties/></level>");
    // The explicit length 4 keeps the zero byte and the x behind it; a plain literal would end at
    // "ok", which is a valid name.
    const std::string names[] = {"", ".", "..", "../secret", "ok/../../secret", "a\\b", "/etc",
                                 std::string("ok\0x", 4),
                                 // No file of the data tree has a control byte in its name; a line
                                 // feed would also start a line of its own in the log.
                                 "ok\nERROR : forged", "ok\r", "tab\tbed", "del\x7f", "\x1b[31m"};
    for (const std::string& name : names)
    {
        // A fresh record for each name below; the check is tried alone and then through load,
        // which must apply it too.
        SCOPED_TRACE(name);
        EXPECT_FALSE(ovm::isPlainPathComponent(name));
        LevelData level;
        try
        {
            level.load(name);
            ADD_FAILURE() << "no exception";
        }
        catch (const Exception& e)
        {
            EXPECT_NE(std::string::npos, e.getMessage().find("Invalid level name")) << e.getMessage();
            // The message may describe the bad name but must not repeat its control bytes, since
            // it can end up in a log or on a terminal.
            EXPECT_EQ(std::string::npos, e.getMessage().find_first_of("\n\r\x1b\x7f")) << e.getMessage();
        }
    }
    // Blanks and dots are fine within a name: "..hidden" passes because just the exact component
    // ".." means the parent folder.
    for (const char* name : {"ok", "two words", "level.v2", "..hidden"})
        EXPECT_TRUE(ovm::isPlainPathComponent(name)) << name;
}

// Model names may name a part in the model's folder, and nothing that leaves
// the folder they are appended to.
TEST(DataPathsTest, RelativePathsOfPlainComponentsOnly)
{
    // Slashes may separate components here, but each component must be plain: a leading, trailing
    // or doubled slash leaves an empty one, and "." or ".." is refused anywhere. Length 5 keeps
    // the zero byte in the last path.
    const struct
    {
        std::string path;
        bool plain;
    } cases[] = {
        {"crate", true},
        {"vase-a/left", true},
        {"a/b/c", true},
        {"", false},
        {"/etc/passwd", false},
        {"vase/", false},
        {"vase//left", false},
        {"vase/../../x", false},
        {"./crate", false},
        {"a\\b", false},
        {std::string("a/b\0c", 5), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovm::isPlainRelativePath(c.path), c.plain) << c.path;
}
