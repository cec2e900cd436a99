/*
 * Checks that saving a parameter set puts its values into an XML file that already exists and
 * leaves everything else there alone. A test writes a file through the fixture, fills a
 * LocalParameters by loading or by set, saves, and then reads the result as raw text, as an XML
 * tree or through a second LocalParameters. The variables in the file decide which keys and types
 * are looked up in the set. Unusable files and failed writes give false and a log line, a missing
 * key or wrong type throws, and the file on disk stays unchanged in each of these cases. The last
 * test goes the other way and builds a new tree from the set with writeToXml.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "Color.h"
#include "Exception.h"
#include "FileSizeLimit.h"
#include "ThrownMessage.h"
#include "LocalParameters.h"
#include "Matrix.h"
#include "ParameterFileFixture.h"
#include "Vector.h"
#include "Vector2d.h"

namespace
{
using ParameterSaveTest = ParameterFileFixture;
using StringList = std::vector<std::string>;
using FloatList = std::vector<float>;
using UnsignedList = std::vector<unsigned>;

// One variable for each type, with start values that differ from those set by the test, so a type
// skipped in saving is noticed. The nested vector types need the space between their closing
// brackets: without it the type is unknown, as the entry "odd" in a later test shows. The comment
// and the attributes "console" and "note" are there to be found again after the save.
const char* const ALL_TYPES = R"(<?xml version="1.0"?>
<parameters>
  <!-- kept as it is -->
  <section name="t">
    <variable name="b" value="0" type="bool" console="0" note="kept"/>
    <variable name="i" value="1" type="int"/>
    <variable name="u" value="1" type="unsigned"/>
    <variable name="f" value="1" type="float"/>
    <variable name="s" value="x" type="string"/>
    <variable name="vb" value="[]" type="vector&lt;bool&gt;"/>
    <variable name="vf" value="[]" type="vector&lt;float&gt;"/>
    <variable name="vs" value="[]" type="vector&lt;string&gt;"/>
    <variable name="vu" value="[]" type="vector&lt;unsigned&gt;"/>
    <variable name="vvs" value="[]" type="vector&lt;vector&lt;string&gt; &gt;"/>
    <variable name="vvf" value="[]" type="vector&lt;vector&lt;float&gt; &gt;"/>
    <variable name="vvu" value="[]" type="vector&lt;vector&lt;unsigned&gt; &gt;"/>
    <variable name="v" value="[0;0;0]" type="Vector"/>
    <variable name="v2" value="[0;0]" type="Vector2d"/>
    <variable name="c" value="[0;0;0]" type="Color"/>
    <variable name="m" value="[[1;1;1]]" type="Matrix"/>
  </section>
</parameters>
)";

} // namespace

TEST_F(ParameterSaveTest, LoadChangeSaveReloadKeepsAllTypes)
{
    const std::string file = write("all.xml", ALL_TYPES);
    LocalParameters set;
    ASSERT_TRUE(set.loadParameters(file));

    Matrix m;
    m.loadYawPitch(0.5f, -0.25f);
    set.set<bool>("t.b", true);
    set.set<int>("t.i", -7);
    // Larger than the greatest 32-bit int, 2147483647, so the value survives only if it is written
    // and read as unsigned.
    set.set<unsigned>("t.u", 4000000000u);
    // Values are written with six significant digits, giving 0.123457. The reloaded number is
    // therefore compared with 0.123457f and not with the one set here.
    set.set<float>("t.f", 0.12345678f);
    set.set<std::string>("t.s", "two words");
    set.set<std::vector<bool>>("t.vb", {true, false});
    set.set<FloatList>("t.vf", {1.5f, -2});
    set.set<StringList>("t.vs", {"a b", "c"});
    set.set<UnsignedList>("t.vu", {1, 2, 3});
    set.set<std::vector<StringList>>("t.vvs", {{"a", "b"}, {"c"}});
    // The empty inner list has to come back as an element of its own and must not be dropped.
    set.set<std::vector<FloatList>>("t.vvf", {{1, 2}, {}});
    set.set<std::vector<UnsignedList>>("t.vvu", {{7}});
    set.set<Vector>("t.v", Vector(1, 0.5f, -2));
    set.set<Vector2d>("t.v2", Vector2d(3, 4));
    set.set<Color>("t.c", Color(1, 0, 0.5f, 0.25f));
    set.set<Matrix>("t.m", m);
    // Saving fills in variables the file has and adds none, so this key is expected to be missing
    // after the reload.
    set.set<int>("t.not_in_file", 5);
    ASSERT_TRUE(set.saveParameters(file));

    LocalParameters back;
    ASSERT_TRUE(back.loadParameters(file));
    EXPECT_TRUE(*back.get<bool>("t.b"));
    EXPECT_EQ(-7, *back.get<int>("t.i"));
    EXPECT_EQ(4000000000u, *back.get<unsigned>("t.u"));
    EXPECT_EQ(0.123457f, *back.get<float>("t.f"));
    EXPECT_EQ("two words", *back.get<std::string>("t.s"));
    EXPECT_EQ((std::vector<bool>{true, false}), *back.get<std::vector<bool>>("t.vb"));
    EXPECT_EQ((FloatList{1.5f, -2}), *back.get<FloatList>("t.vf"));
    EXPECT_EQ((StringList{"a b", "c"}), *back.get<StringList>("t.vs"));
    EXPECT_EQ((UnsignedList{1, 2, 3}), *back.get<UnsignedList>("t.vu"));
    EXPECT_EQ((std::vector<StringList>{{"a", "b"}, {"c"}}), *back.get<std::vector<StringList>>("t.vvs"));
    EXPECT_EQ((std::vector<FloatList>{{1, 2}, {}}), *back.get<std::vector<FloatList>>("t.vvf"));
    EXPECT_EQ((std::vector<UnsignedList>{{7}}), *back.get<std::vector<UnsignedList>>("t.vvu"));
    EXPECT_EQ(Vector(1, 0.5f, -2), *back.get<Vector>("t.v"));
    EXPECT_EQ(Vector2d(3, 4).x_, back.get<Vector2d>("t.v2")->x_);
    EXPECT_EQ(Vector2d(3, 4).y_, back.get<Vector2d>("t.v2")->y_);
    EXPECT_EQ(Color(1, 0, 0.5f, 0.25f), *back.get<Color>("t.c"));
    // The matrix passes through the file as rounded text, so the two are compared as text rather
    // than by their exact floats.
    EXPECT_EQ(toString(m), toString(*back.get<Matrix>("t.m")));
    EXPECT_THROW(back.get<int>("t.not_in_file"), ParamNotFoundException);

    const std::string text = read(file);
    EXPECT_NE(std::string::npos, text.find("<!-- kept as it is -->"));
    // Only the value has changed, from 0 to 1. The other attributes keep their content and order.
    EXPECT_NE(std::string::npos,
              text.find(R"(<variable name="b" value="1" type="bool" console="0" note="kept" />)"));
    EXPECT_NE(std::string::npos, text.find(R"(value="0.123457")"));
    // No temporary or backup file may remain beside the saved one.
    EXPECT_EQ(1u, filesInDir());
}

TEST_F(ParameterSaveTest, StringsAreWrittenAsLoaded)
{
    // Loading trims the ends and reduces inner runs of blanks to one, so "  a   b " is held as "a
    // b". Saving writes the held form, not the original spelling.
    const std::string file = write("s.xml", R"(<parameters><section name="p">
        <variable name="name" value="  a   b " type="string"/></section></parameters>)");
    LocalParameters set;
    set.loadParameters(file);
    ASSERT_TRUE(set.saveParameters(file));
    EXPECT_NE(std::string::npos, read(file).find(R"(value="a b")"));
}

TEST_F(ParameterSaveTest, FailuresLeaveTheFileAsItWas)
{
    struct Case
    {
        // The name also serves as file name. An empty superSection asks for none, and logged is
        // the part of the message that has to appear.
        const char* name;
        const char* content;
        const char* superSection;
        const char* logged;
    };
    // The first text is not well-formed, the second has a root other than "parameters", and the
    // third lacks the super section asked for. In the fourth the last "s" is the one that counts;
    // it is empty, and the section in the first "s" does not make up for it.
    const Case cases[] = {
        {"broken", "<parameters><section>", "",
         " , either file does not exist or it is an invalid XML file\n"},
        {"other_root",
         R"(<settings><section name="p"><variable name="x" value="1" type="int"/></section></settings>)", "",
         " no section found.\n"},
        {"no_super",
         R"(<parameters><section name="p"><variable name="x" value="1" type="int"/></section></parameters>)",
         "s", " no section found.\n"},
        {"last_super_empty",
         R"(<parameters><super_section name="s"><section name="p"><variable name="x" value="1" type="int"/></section></super_section><super_section name="s"/></parameters>)",
         "s", " no section found.\n"},
    };
    LocalParameters set;
    // Differs from the 1 in the files that contain p.x, so a value written by mistake would change
    // the content.
    set.set<int>("p.x", 2);
    for (const Case& c : cases)
    {
        const std::string file = write(std::string(c.name) + ".xml", c.content);
        // Emptied for each case, so that a message from an earlier one cannot satisfy the check.
        log_.str("");
        EXPECT_FALSE(set.saveParameters(file, c.superSection)) << c.name;
        EXPECT_EQ(c.content, read(file)) << c.name;
        EXPECT_NE(std::string::npos, logged().find(c.logged)) << c.name << ": " << logged();
    }
    // Saving does not create a file. The count below must still equal the number of cases, with
    // neither this file nor a leftover of any save added.
    const std::string missing = (dir_ / "missing.xml").string();
    EXPECT_FALSE(set.saveParameters(missing));
    EXPECT_NE(std::string::npos, logged().find("Unable to load " + missing + " , either"));
    EXPECT_EQ(static_cast<std::size_t>(std::size(cases)), filesInDir());
}

TEST_F(ParameterSaveTest, KeyTheSetLacksThrowsAndWritesNothing)
{
    const char* content = R"(<parameters><section name="p">
        <variable name="a" value="1" type="int"/>
        <variable name="b" value="1" type="int"/></section></parameters>)";
    const std::string file = write("k.xml", content);
    LocalParameters set;
    // The set has p.a but not p.b, which comes later in the file. The file must keep the old 1 for
    // p.a too, so nothing may be written before every key has been found.
    set.set<int>("p.a", 5);
    EXPECT_EQ("Unable to find parameter: p.b\n", thrownMessage([&] { set.saveParameters(file); }));
    // Now the key exists with another type. The file declares int, and the float is not converted.
    set.set<float>("p.b", 1.0f);
    EXPECT_EQ("Parameter 'p.b' found with type: float but used with type: int\n",
              thrownMessage([&] { set.saveParameters(file); }));
    EXPECT_EQ(content, read(file));
    EXPECT_EQ(1u, filesInDir());
}

TEST_F(ParameterSaveTest, LastSuperSectionTakesTheValuesAndOddEntriesStay)
{
    // Two super sections share a name and only the last is to be changed. It also holds a variable
    // of unknown type, one without a type and a section without a name, each marked "keep".
    const std::string file = write("t.xml", R"(<parameters>
        <super_section name="s"><section name="p"><variable name="x" value="1" type="int"/></section></super_section>
        <super_section name="s">
          <section name="p"><variable name="x" value="1" type="int"/>
            <variable name="odd" value="keep" type="vector&lt;vector&lt;float&gt;&gt;"/>
            <variable name="incomplete" value="keep"/></section>
          <section><variable name="x" value="keep" type="int"/></section>
        </super_section></parameters>)");
    LocalParameters set;
    set.set<int>("p.x", 9);
    // Entries that cannot be saved are skipped and do not make the save fail. The unknown type and
    // the nameless section are reported in the log, checked at the end.
    EXPECT_TRUE(set.saveParameters(file, "s"));

    TiXmlDocument doc(file);
    ASSERT_TRUE(doc.LoadFile());
    TiXmlElement* first = doc.RootElement()->FirstChildElement("super_section");
    TiXmlElement* last = first->NextSiblingElement("super_section");
    // The first super section has the same key and must still show its old 1.
    EXPECT_STREQ("1", first->FirstChildElement("section")->FirstChildElement("variable")->Attribute("value"));
    TiXmlElement* x = last->FirstChildElement("section")->FirstChildElement("variable");
    EXPECT_STREQ("9", x->Attribute("value"));
    EXPECT_STREQ("keep", x->NextSiblingElement()->Attribute("value"));
    EXPECT_STREQ("keep", x->NextSiblingElement()->NextSiblingElement()->Attribute("value"));
    // The x in the nameless section must not be taken for p.x.
    EXPECT_STREQ(
        "keep",
        last->FirstChildElement("section")->NextSiblingElement()->FirstChildElement()->Attribute("value"));
    // The log gives the type with its entities resolved and the full key with the section in
    // front.
    EXPECT_NE(
        std::string::npos,
        logged().find(" Unknown Datatype 'vector<vector<float>>' in ParameterManager for key: 'p.odd' !!\n"));
    EXPECT_NE(std::string::npos, logged().find(" Section without name attribute in file: " + file + "\n"));
}

TEST_F(ParameterSaveTest, FailedWriteKeepsTheOldFileWhole)
{
    const std::string file = write("w.xml", ALL_TYPES);
    const std::string before = read(file);
    LocalParameters set;
    ASSERT_TRUE(set.loadParameters(file));
    // Makes the new document far larger than the limit of 100 set below, so it cannot be written
    // completely.
    set.set<std::string>("t.s", std::string(4096, 'y'));

    // A file size limit makes the write fail part-way, as a full disk would.
    bool saved = true;
    {
        // Lives only in this block, so the limit does not extend to the checks that follow.
        const FileSizeLimit limit(100);
        saved = set.saveParameters(file);
    }

    EXPECT_FALSE(saved);
    EXPECT_EQ(before, read(file));
    // The part written before the failure must not stay behind as a second file.
    EXPECT_EQ(1u, filesInDir());
    EXPECT_NE(std::string::npos, logged().find("Unable to save " + file + "\n"));
}

TEST_F(ParameterSaveTest, WrittenTreeLoadsBackToTheSameKeys)
{
    LocalParameters set;
    set.set<bool>("client.app.fullscreen", true);
    set.set<std::string>("client.app.player_name", "me");
    // Here the section name itself contains a dot: "a.b" and "c". Together with "bare", which must
    // not come back as ".bare", it shows that loading joins the names exactly as writing split
    // them.
    set.set<float>("a.b.c", 2.0f);
    set.set<StringList>("bare", {"x"});

    TiXmlDocument doc;
    TiXmlElement* root = new TiXmlElement("parameters");
    // The document takes ownership of the root, so the test must not delete it.
    doc.LinkEndChild(root);
    set.writeToXml(root);
    const std::string file = (dir_ / "new.xml").string();
    ASSERT_TRUE(doc.SaveFile(file));

    LocalParameters back;
    EXPECT_TRUE(back.loadParameters(file));
    EXPECT_TRUE(*back.get<bool>("client.app.fullscreen"));
    EXPECT_EQ("me", *back.get<std::string>("client.app.player_name"));
    EXPECT_EQ(2.0f, *back.get<float>("a.b.c"));
    EXPECT_EQ(StringList{"x"}, *back.get<StringList>("bare"));
}
