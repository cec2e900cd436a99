/*
 * Runs whole parameter files through LocalParameters and checks what is stored, returned, logged
 * and thrown. A value is found under its section name, a dot and its variable name. Problems with
 * single entries are logged, the load goes on and returns false, while an unreadable file or a
 * value that its type rejects throws. Each test writes its own small file into the fixture's
 * folder, and the log text is read back through logged().
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "Console.h"
#include "Exception.h"
#include "ThrownMessage.h"
#include "LocalParameters.h"
#include "ParameterFileFixture.h"
#include "Vector.h"

namespace
{
using ParameterLoadTest = ParameterFileFixture;

// The two super sections hold the same key with different values, 12 and 20, so a test can tell
// which one was loaded.
const char* const SECTIONS = R"(<?xml version="1.0"?>
<parameters>
  <section name="physics">
    <variable name="gravity" value="9.81" type="float"/>
    <variable name="fps" value="60" type="unsigned"/>
  </section>
  <section name="a.b">
    <variable name="c" value="  two   words " type="string"/>
  </section>
  <section>
    <variable name="bare" value="1" type="bool"/>
  </section>
  <super_section name="tank_a">
    <section name="tank">
      <variable name="speed" value="12" type="float"/>
    </section>
  </super_section>
  <super_section name="tank_b">
    <section name="tank">
      <variable name="speed" value="20" type="float"/>
    </section>
  </super_section>
</parameters>
)";

} // namespace

// Without a super section name only the sections directly under the root are read, and with one
// only the sections inside it. Neither load sees the other's keys.
TEST_F(ParameterLoadTest, RootSectionsOrOneSuperSection)
{
    const std::string file = write("p.xml", SECTIONS);
    LocalParameters root;
    EXPECT_TRUE(root.loadParameters(file));
    EXPECT_FLOAT_EQ(9.81f, *root.get<float>("physics.gravity"));
    EXPECT_EQ(60u, *root.get<unsigned>("physics.fps"));
    // Runs of spaces shrink to one and those at the ends disappear when a string is stored.
    EXPECT_EQ("two words", *root.get<std::string>("a.b.c"));
    EXPECT_TRUE(*root.get<bool>("bare"));
    EXPECT_THROW(root.get<float>("tank.speed"), ParamNotFoundException);

    LocalParameters tank;
    EXPECT_TRUE(tank.loadParameters(file, "tank_b"));
    EXPECT_EQ(20.0f, *tank.get<float>("tank.speed"));
    EXPECT_THROW(tank.get<float>("physics.gravity"), ParamNotFoundException);
}

// Users keep the pointer they get, so a second load has to write into the existing value: *speed
// goes from 12 to 20 at the same address.
TEST_F(ParameterLoadTest, LaterLoadOverridesInPlace)
{
    const std::string file = write("p.xml", SECTIONS);
    LocalParameters set;
    set.loadParameters(file, "tank_a");
    const float* speed = set.get<float>("tank.speed");
    EXPECT_EQ(12.0f, *speed);
    set.loadParameters(file, "tank_b");
    EXPECT_EQ(20.0f, *speed);
    EXPECT_EQ(speed, set.get<float>("tank.speed"));

    const std::string user = write("user.xml", R"(<parameters><section name="physics">
        <variable name="gravity" value="1.5" type="float"/></section></parameters>)");
    set.loadParameters(file);
    const float* gravity = set.get<float>("physics.gravity");
    // The second file holds just this one variable, which is replaced as it would be by a user's
    // own settings.
    set.loadParameters(user);
    EXPECT_EQ(1.5f, *gravity);
}

TEST_F(ParameterLoadTest, MarkedEntriesBecomeOneConsoleVariableEach)
{
    const std::string file = write("c.xml", R"(<parameters><section name="load_test">
        <variable name="one" value="1" type="float" console="1"/>
        <variable name="ten" value="2" type="float" console="10"/>
        <variable name="zero" value="3" type="float" console="0"/>
        <variable name="yes" value="4" type="float" console="true"/>
        <variable name="empty" value="5" type="float" console=""/>
        <variable name="odd" value="6" type="vector&lt;vector&lt;float&gt;&gt;" console="1"/>
      </section></parameters>)");
    Console& console = Console::instance();
    {
        LocalParameters set;
        // False because of the last entry, whose type is not known. It is not stored and therefore
        // gets no console variable either, although it is marked.
        EXPECT_FALSE(set.loadParameters(file));
        EXPECT_GE(console.findVariable("load_test.one"), 0);
        EXPECT_GE(console.findVariable("load_test.ten"), 0);
        for (const char* name : {"load_test.zero", "load_test.yes", "load_test.empty", "load_test.odd"})
            EXPECT_LT(console.findVariable(name), 0) << name;

        // Loading again must not register a second variable under a numbered name.
        set.loadParameters(file);
        EXPECT_LT(console.findVariable("load_test.one(1)"), 0);

        const float* one = set.get<float>("load_test.one");
        // The console variable is bound to the stored value itself, so the change shows through
        // the pointer fetched before.
        EXPECT_EQ("", console.executeCommand("set load_test.one 7.5"));
        EXPECT_EQ(7.5f, *one);
    }
    // The console outlives the parameter set, so the set has to take its variables out when it is
    // destroyed. Otherwise the console would refer to freed values.
    EXPECT_LT(console.findVariable("load_test.one"), 0);
    EXPECT_LT(console.findVariable("load_test.ten"), 0);
}

TEST_F(ParameterLoadTest, IncompleteEntriesAreLoggedAndTheRestIsStored)
{
    const std::string file = write("m.xml", R"(<parameters>
        <section name="s">
          <variable name="a" value="1" type="int"/>
          <variable name="x" value="1"/>
          <variable value="2" type="int"/>
        </section>
        <section name="t"><variable name="b" value="2" type="int"/></section>
      </parameters>)");
    LocalParameters set;
    // Starts as true so that the false checked below can only come from the load.
    bool result = true;
    EXPECT_NO_THROW(result = set.loadParameters(file));
    EXPECT_FALSE(result);
    EXPECT_EQ(1, *set.get<int>("s.a"));
    EXPECT_EQ(2, *set.get<int>("t.b"));
    const std::string log = logged();
    // Missing parts are printed as a single space: the type in the first message, the name in the
    // second.
    EXPECT_NE(
        std::string::npos,
        log.find(
            " Unable to read parameter from section s, either missing [key,value,datatype] [x,1, ]  \n"));
    EXPECT_NE(
        std::string::npos,
        log.find(
            " Unable to read parameter from section s, either missing [key,value,datatype] [ ,2,int]  \n"));
    EXPECT_NE(std::string::npos,
              log.find("Malformed entry in ParameterManager::loadParameters(" + file + ", )\n"));
}

// The callback gets the name and the raw text of an entry in file order, before the value is
// converted. It therefore sees the entry with the unknown type, and the string with its spaces
// intact.
TEST_F(ParameterLoadTest, UnknownTypeIsSkippedButTheCallbackStillSeesIt)
{
    const std::string file = write("u.xml", R"(<parameters><section name="s">
        <variable name="nested" value="[[1]]" type="vector&lt;vector&lt;float&gt;&gt;"/>
        <variable name="name" value="  a   b " type="string"/>
      </section></parameters>)");
    LocalParameters set;
    std::vector<std::pair<std::string, std::string>> seen;
    EXPECT_FALSE(set.loadParameters(
        file, "", [&](const std::string& k, const std::string& v) { seen.emplace_back(k, v); }));
    EXPECT_EQ(
        (std::vector<std::pair<std::string, std::string>>{{"s.nested", "[[1]]"}, {"s.name", "  a   b "}}),
        seen);
    EXPECT_EQ("a b", *set.get<std::string>("s.name"));
    // No cache was made to hold the skipped key.
    EXPECT_EQ(set.getCaches().end(), set.findCacheOfKey("s.nested"));
    EXPECT_NE(std::string::npos,
              logged().find(
                  " Unknown Datatype 'vector<vector<float>>' in ParameterManager for key: 's.nested' !!\n"));
}

TEST_F(ParameterLoadTest, SuperSectionMissingOrTwice)
{
    const std::string file = write("s.xml", R"(<parameters>
        <super_section name="x"><section name="s"><variable name="v" value="1" type="int"/></section></super_section>
        <super_section name="x"><section name="s"><variable name="v" value="2" type="int"/></section></super_section>
      </parameters>)");
    LocalParameters set;
    EXPECT_FALSE(set.loadParameters(file, "x"));
    // The first of two super sections with the same name is loaded, and the duplicate is reported
    // in the log and in the result.
    EXPECT_EQ(1, *set.get<int>("s.v"));
    EXPECT_NE(std::string::npos, logged().find("Super section x exists twice in " + file + "\n"));

    LocalParameters other;
    // A missing super section is not an exception: the load returns false, stores nothing and logs
    // the name.
    EXPECT_FALSE(other.loadParameters(file, "y"));
    EXPECT_TRUE(other.getCaches().empty());
    EXPECT_NE(std::string::npos, logged().find("Could not find supersection y in file " + file + ".\n"));
}

// Whether a super section exists is asked without loading it, and says
// nothing: a name the file lacks is the caller's to report.
TEST_F(ParameterLoadTest, HasSuperSectionNamesOnlyTheFilesSuperSections)
{
    const std::string file = write("h.xml", R"(<parameters>
        <section name="armor2"><variable name="v" value="1" type="int"/></section>
        <super_section name="armor1"><section name="s"/></super_section>
        <super_section><section name="s"/></super_section>
        <super_section name="armor3"/>
      </parameters>)");
    // An empty super section counts as present, and a plain section with a matching name does not.
    // The last two names check that only whole names match: "armor" is the start of an existing
    // name and "armor10" extends one.
    const std::pair<const char*, bool> cases[] = {{"armor1", true}, {"armor3", true}, {"armor2", false},
                                                  {"armor", false}, {"", false},      {"armor10", false}};
    for (const auto& [name, present] : cases)
        EXPECT_EQ(present, ParameterManager::hasSuperSection(file, name)) << name;
    EXPECT_EQ("", logged());
    EXPECT_THROW(ParameterManager::hasSuperSection(file + ".missing", "armor1"), Exception);
}

TEST_F(ParameterLoadTest, RejectedValueStopsTheLoadWithTwoContextLines)
{
    // The middle entry has two elements where a Vector needs three, with a good entry on either
    // side.
    const std::string file = write("r.xml", R"(<parameters><section name="s">
        <variable name="before" value="1" type="int"/>
        <variable name="pos" value="[1;2]" type="Vector"/>
        <variable name="after" value="3" type="int"/>
      </section></parameters>)");
    LocalParameters set;
    const std::string message = thrownMessage([&] { set.loadParameters(file); });
    const std::string sep = Exception::separator();
    // Each level that the exception passes puts its own context in front, so the message runs from
    // the outermost call to the cause.
    EXPECT_EQ("ParameterManager::loadParameters(" + file + ", )" + sep +
                  "ParameterManager::setOnLoad(s.pos)" + sep + "Invalid number of elements for vector.",
              message);
    // The load is not undone: what came before the bad value stays, and what follows it is never
    // reached.
    EXPECT_EQ(1, *set.get<int>("s.before"));
    EXPECT_THROW(set.get<int>("s.after"), ParamNotFoundException);

    // The whole text must be used up, so "12abc" is refused instead of being read as 12.
    const std::string garbage = write("g.xml", R"(<parameters><section name="s">
        <variable name="n" value="12abc" type="int"/></section></parameters>)");
    EXPECT_NE(std::string::npos,
              thrownMessage([&] { set.loadParameters(garbage); }).find("Cannot parse input"));
}

TEST_F(ParameterLoadTest, UnreadableFilesThrowAndAnyRootLoads)
{
    LocalParameters set;
    const std::string missing = (dir_ / "none.xml").string();
    EXPECT_EQ("Can't read xml file " + missing, thrownMessage([&] { set.loadParameters(missing); }));
    // XML that breaks off inside an element gives the same message as a file that does not exist.
    const std::string broken = write("b.xml", "<parameters><section>");
    EXPECT_EQ("Can't read xml file " + broken, thrownMessage([&] { set.loadParameters(broken); }));

    // The root element is called settings here, and its name makes no difference.
    const std::string other = write("o.xml", R"(<settings><section name="s">
        <variable name="v" value="[1;2;3]" type="Vector"/></section></settings>)");
    EXPECT_TRUE(set.loadParameters(other));
    EXPECT_EQ(Vector(1, 2, 3), *set.get<Vector>("s.v"));
}

TEST_F(ParameterLoadTest, ReadSectionReadsAnyElementAndRefusesNone)
{
    TiXmlDocument doc;
    doc.Parse(R"(<Object><Properties><section name="p"><variable name="hp" value="100" type="unsigned"/>
        </section></Properties></Object>)");
    LocalParameters set;
    // The element passed in takes the place of the root, so its children are the sections.
    set.readSection(doc.RootElement()->FirstChildElement("Properties"));
    EXPECT_EQ(100u, *set.get<unsigned>("p.hp"));
    // FirstChildElement returns null when there is no such child, and readSection answers that
    // with an exception of its own.
    EXPECT_EQ("Missing top-lvl element",
              thrownMessage([&] { set.readSection(doc.RootElement()->FirstChildElement("Missing")); }));

    TiXmlDocument bad;
    bad.Parse(R"(<Properties><section name="p"><variable name="hp" value="1"/></section></Properties>)");
    // The type is missing. Called directly, readSection lets the exception out, whereas
    // loadParameters logs the malformed entry and returns false.
    EXPECT_THROW(set.readSection(bad.RootElement()), MalformedEntryException);
}
