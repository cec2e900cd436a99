/*
 * Checks a typed key-value store that keeps a separate cache for each datatype, and its ties to
 * the console and to XML. The tests fill a ParameterManager through set or add and look at it
 * through get, which hands out a pointer to the stored value, so they compare addresses as well as
 * values. Assignment, copying and restore are told apart by what becomes of such pointers. The
 * console tests share the process-wide Console, so they use keys of their own and check that the
 * variables are gone once the manager is destroyed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "Console.h"
#include "Exception.h"
#include "ParameterManager.h"
#include "TextValue.h"
#include "Vector.h"

namespace
{
// Asks for the key as float, so a wrong-type message ends in "used with type: float". Catching the
// base class turns both a missing key and a wrong type into text that can be compared.
std::string messageOfGet(ParameterManager& manager, const std::string& key)
{
    try
    {
        manager.get<float>(key);
    }
    catch (const Exception& e)
    {
        return e.getMessage();
    }
    // Equals none of the expected messages, so a get that unexpectedly succeeds shows up in the
    // comparison.
    return "(nothing thrown)";
}
} // namespace

TEST(ParameterManagerTest, FailingGetsThrowTheirKindAndMessage)
{
    // Without a float cache the message differs from the one for a key missing in an existing
    // float cache, tested with "missing" below. The exception type is the same for both.
    ParameterManager empty;
    EXPECT_THROW(empty.get<float>("x"), ParamNotFoundException);
    EXPECT_EQ("No ParameterCache available for this datatype: float. Queried key: x",
              messageOfGet(empty, "x"));

    ParameterManager manager;
    manager.set<float>("f", 1.0f);
    manager.set<Vector>("k", Vector(1, 2, 3));
    // "twice" ends up in three caches, float among them, while "s" further down lies in two caches
    // and neither is float.
    manager.set<float>("twice", 1.0f);
    manager.set<int>("twice", 2);
    manager.set<bool>("twice", true);
    manager.set<std::string>("s", "text");
    manager.set<int>("s", 4);

    // A handler for optional parameters must not hide a parameter of the wrong type.
    EXPECT_EQ("Parameter 'k' found with type: Vector but used with type: float\n",
              messageOfGet(manager, "k"));
    bool caughtAsNotFound = false;
    // Handlers are tried in order, so the narrower one has to stand first or it would never be
    // reached. A get that threw nothing would also leave the flag false, but the message check
    // above rules that out.
    try
    {
        manager.get<float>("k");
    }
    catch (const ParamNotFoundException&)
    {
        caughtAsNotFound = true;
    }
    catch (const Exception&)
    {}
    EXPECT_FALSE(caughtAsNotFound);

    EXPECT_THROW(manager.get<float>("missing"), ParamNotFoundException);
    EXPECT_EQ("Unable to find parameter: missing\n", messageOfGet(manager, "missing"));

    // The cache of the asked type answers at once, even with the key elsewhere too.
    EXPECT_EQ(1.0f, *manager.get<float>("twice"));
    // Two caches other than float hold "s", so no single found type can be named and a different
    // message is due.
    EXPECT_EQ("Key s was used with different data types in config file.", messageOfGet(manager, "s"));
}

TEST(ParameterManagerTest, HeldPointerSeesEveryLaterStore)
{
    ParameterManager manager;
    manager.set<std::string>("client.app.player_name", "first");
    const std::string* name = manager.get<std::string>("client.app.player_name");
    // The fillers go into the same string cache. Storage that moved its elements while growing
    // would leave the held pointer dangling.
    for (int i = 0; i < 100; ++i)
        manager.set<std::string>("filler." + std::to_string(i), "x");
    manager.set<std::string>("client.app.player_name", "second");
    EXPECT_EQ(name, manager.get<std::string>("client.app.player_name"));
    EXPECT_EQ("second", *name);
}

TEST(ParameterManagerTest, CachesAppearWithTheirFirstValue)
{
    ParameterManager manager;
    EXPECT_TRUE(manager.getCaches().empty());
    manager.set<std::vector<std::string>>("list", {"a", "b"});
    manager.add<Vector>("v", Vector(1, 2, 3), "Vector", false);
    std::vector<std::string> names;
    for (const auto& entry : manager.getCaches())
        names.push_back(entry.first);
    // The list was stored first but comes last: the caches are walked by name, and an upper-case
    // "V" sorts before a lower-case "v".
    EXPECT_EQ((std::vector<std::string>{"Vector", "vector<string>"}), names);
    EXPECT_EQ(manager.getCaches().end(), manager.findCacheOfKey("none"));
    EXPECT_EQ("Vector", manager.findCacheOfKey("v")->first);
}

TEST(ParameterManagerTest, AssignmentAndCopyAreIndependent)
{
    ParameterManager source;
    source.set<float>("a", 1.0f);
    source.set<std::vector<float>>("b", {1, 2});

    ParameterManager target;
    // The source has no int cache. If assignment merged the two sets instead of replacing the old
    // one, "old" would still be found.
    target.set<int>("old", 5);
    target = source;
    EXPECT_THROW(target.get<int>("old"), ParamNotFoundException);
    target.set<float>("a", 2.0f);
    // Changes the vector through its pointer. If both managers shared it, the source would show
    // three elements instead of two.
    target.get<std::vector<float>>("b")->push_back(3);
    EXPECT_EQ(1.0f, *source.get<float>("a"));
    EXPECT_EQ(2u, source.get<std::vector<float>>("b")->size());

    ParameterManager copy(source);
    *copy.get<float>("a") = 9.0f;
    EXPECT_EQ(1.0f, *source.get<float>("a"));
    EXPECT_EQ(source.getCaches().size(), copy.getCaches().size());
}

// What a test leaves is put back: saved values in place, keys and types
// stored since out of reach, and every pointer handed out still valid, one
// to a key taken away seeing it again once it is stored again.
TEST(ParameterManagerTest, RestoreBringsBackTheSavedSetAndKeepsHeldPointers)
{
    ParameterManager manager;
    manager.set<float>("kept", 1.0f);
    manager.set<unsigned>("other", 3u);
    // An independent copy with kept = 1 and other = 3. The stores that follow give restore three
    // things to undo: a changed value, a new key in an existing cache and a whole new cache.
    const ParameterManager saved(manager);

    manager.set<float>("kept", 2.0f);
    manager.set<float>("added", 5.0f);
    manager.set<std::string>("new_type", "x");
    const float* kept = manager.get<float>("kept");
    const float* added = manager.get<float>("added");

    // Restore writes the saved value into the existing place, so the pointer fetched before it
    // still compares equal. Assignment gives the manager new values elsewhere, as the console test
    // on assignment shows.
    manager.restore(saved);
    EXPECT_EQ(kept, manager.get<float>("kept"));
    EXPECT_EQ(*kept, 1.0f);
    EXPECT_EQ(*manager.get<unsigned>("other"), 3u);
    EXPECT_THROW(manager.get<float>("added"), ParamNotFoundException);
    EXPECT_THROW(manager.get<std::string>("new_type"), ParamNotFoundException);
    EXPECT_EQ(manager.findCacheOfKey("added"), manager.getCaches().end());

    // A key stored now takes no place a held pointer still points to.
    manager.set<float>("stored_after", 6.0f);
    EXPECT_EQ(*manager.get<float>("stored_after"), 6.0f);
    EXPECT_NE(added, manager.get<float>("stored_after"));
    manager.set<float>("added", 7.0f);
    EXPECT_EQ(added, manager.get<float>("added"));
    EXPECT_EQ(*added, 7.0f);

    // A set that lacks a type the saved one had gets it back.
    ParameterManager emptied;
    emptied.restore(saved);
    EXPECT_EQ(*emptied.get<float>("kept"), 1.0f);
    EXPECT_EQ(*emptied.get<unsigned>("other"), 3u);
}

TEST(ParameterManagerTest, ConsoleVariableIsBoundToTheStoredValueOnce)
{
    Console& console = Console::instance();
    float* stored = nullptr;
    {
        ParameterManager manager;
        manager.add<float>("pm_test.speed", 1.0f, "float", true);
        stored = manager.get<float>("pm_test.speed");
        // findVariable gives a negative number for an unknown name. The commands below need the
        // variable, hence ASSERT.
        ASSERT_GE(console.findVariable("pm_test.speed"), 0);

        // An empty answer means the command succeeded. It writes straight into the manager's
        // float, which the next line reads through the pointer.
        EXPECT_EQ("", console.executeCommand("set pm_test.speed 2.5"));
        EXPECT_EQ(2.5f, *stored);

        // A reload assigns in place; the one console variable already shows it.
        manager.add<float>("pm_test.speed", 4.0f, "float", true);
        // A second binding would have been registered under the name with "(1)" added, as happens
        // in the next test.
        EXPECT_LT(console.findVariable("pm_test.speed(1)"), 0);
        EXPECT_EQ("4", console.executeCommand("show pm_test.speed"));
        EXPECT_EQ(stored, manager.get<float>("pm_test.speed"));

        // Copies carry the values, not the console variables.
        ParameterManager copy(manager);
        // The copy was made while the value was 4, so setting 6 through the console must reach the
        // manager and leave the copy at 4.
        console.executeCommand("set pm_test.speed 6");
        EXPECT_EQ(6.0f, *manager.get<float>("pm_test.speed"));
        EXPECT_EQ(4.0f, *copy.get<float>("pm_test.speed"));
    }
    // The variables have to go with their manager, since they would otherwise point to storage
    // that no longer exists.
    EXPECT_LT(console.findVariable("pm_test.speed"), 0);
}

TEST(ParameterManagerTest, AssignmentKeepsConsoleVariablesValid)
{
    Console& console = Console::instance();
    {
        ParameterManager manager;
        manager.add<std::string>("pm_test.name", "a", "string", true);
        ParameterManager other;
        other.set<std::string>("pm_test.name", "b");
        // The manager now holds "b" in a new place, while the console variable stays bound to the
        // old string "a". Setting "c" below therefore succeeds without changing what get returns.
        manager = other;
        // The variable still points at a live value (the one before the assignment).
        EXPECT_EQ("", console.executeCommand("set pm_test.name c"));
        EXPECT_EQ("b", *manager.get<std::string>("pm_test.name"));
        // Loading again binds a variable to the new value.
        manager.add<std::string>("pm_test.name", "d", "string", true);
        // The plain name is still taken by the variable of the replaced value, so the new one gets
        // the suffix "(1)".
        EXPECT_EQ("d", console.executeCommand("show pm_test.name(1)"));
    }
    EXPECT_LT(console.findVariable("pm_test.name"), 0);
    EXPECT_LT(console.findVariable("pm_test.name(1)"), 0);
}

TEST(ParameterManagerTest, WriteToXmlGroupsBySectionAndTypeOrder)
{
    ParameterManager manager;
    // A key is split at its last dot, giving section "client.app" and variable "player_name".
    // "bare" has no dot and lands in the section with the empty name. The bool is written before
    // the string although it was stored later, because the types are walked in turn; its section
    // is also the first one opened, ahead of the empty name.
    manager.set<std::string>("client.app.player_name", "me");
    manager.set<bool>("client.app.fullscreen", true);
    manager.set<float>("bare", 0.5f);

    TiXmlElement root("parameters");
    manager.writeToXml(&root);
    TiXmlPrinter printer;
    // Leaves out indentation and line breaks, so the whole tree can be compared as one string.
    printer.SetStreamPrinting();
    root.Accept(&printer);
    EXPECT_EQ("<parameters>"
              "<section name=\"client.app\">"
              "<variable name=\"fullscreen\" value=\"1\" type=\"bool\" />"
              "<variable name=\"player_name\" value=\"me\" type=\"string\" />"
              "</section>"
              "<section name=\"\"><variable name=\"bare\" value=\"0.5\" type=\"float\" /></section>"
              "</parameters>",
              printer.Str());

    // A set without parameters adds no element at all, not even an empty section.
    ParameterManager empty;
    TiXmlElement nothing("parameters");
    empty.writeToXml(&nothing);
    EXPECT_EQ(nullptr, nothing.FirstChild());
}
