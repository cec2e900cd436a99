/*
 * Checks who owns parameter values and the console variables tied to them. A set stores its values
 * in one cache per type, and add with a true last argument also registers a console variable that
 * writes straight into that set's value. Copies get values of their own but no registration, and a
 * set's destruction removes what it registered. The console is shared by the whole process, so the
 * names used here start with local_test.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "Exception.h"
#include "LocalParameters.h"
#include "Vector.h"

using StringList = std::vector<std::string>;

TEST(LocalParametersTest, CopyHasTheValuesButNotTheConsoleVariables)
{
    Console& console = Console::instance();
    LocalParameters source;
    source.add<float>("local_test.value", 1.0f, "float", true);
    source.set<Vector>("local_test.pos", Vector(1, 2, 3));
    source.set<StringList>("local_test.list", {"a"});

    const LocalParameters copy(source);
    EXPECT_EQ(source.getCaches().size(), copy.getCaches().size());
    for (auto a = source.getCaches().begin(), b = copy.getCaches().begin(); a != source.getCaches().end();
         ++a, ++b)
        EXPECT_EQ(a->first, b->first);

    // The command reaches only the set that registered the variable; the copy keeps the 1 it was
    // made with.
    console.executeCommand("set local_test.value 5");
    EXPECT_EQ(5.0f, *source.get<float>("local_test.value"));
    EXPECT_EQ(1.0f, *copy.get<float>("local_test.value"));
    // findVariable returns a negative index for an unknown name.
    EXPECT_LT(console.findVariable("local_test.value(1)"), 0);

    // Braces are needed: with parentheses this line would declare a function.
    const LocalParameters emptyCopy{LocalParameters()};
    EXPECT_TRUE(emptyCopy.getCaches().empty());
}

TEST(LocalParametersTest, DestroyingASetRemovesExactlyItsConsoleVariables)
{
    Console& console = Console::instance();
    LocalParameters keeper;
    keeper.add<unsigned>("local_test.kept", 1, "unsigned", true);
    {
        LocalParameters owner;
        owner.add<unsigned>("local_test.gone", 1, "unsigned", true);
        EXPECT_GE(console.findVariable("local_test.gone"), 0);
    }
    // The registration must end with its set, since a later console command would otherwise write
    // to a destroyed value.
    EXPECT_LT(console.findVariable("local_test.gone"), 0);
    EXPECT_GE(console.findVariable("local_test.kept"), 0);
}

TEST(LocalParametersTest, RecordsInAGrowingListKeepIndependentValues)
{
    std::vector<LocalParameters> records;
    for (int i = 0; i < 20; ++i)
    {
        LocalParameters record;
        record.set<int>("object.id", i);
        records.push_back(record);
    }
    // Growing the vector relocates records and this erase shifts the rest down by one, so
    // records[i] must now hold i + 1.
    records.erase(records.begin());
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(i + 1, *records[i].get<int>("object.id"));
    *records[0].get<int>("object.id") = 100;
    EXPECT_EQ(2, *records[1].get<int>("object.id"));
}

TEST(LocalParametersTest, GetCacheWalksEveryKeyOfAType)
{
    LocalParameters keys;
    keys.set<StringList>("keys.fire", {"mouse1"});
    keys.set<StringList>("keys.accelerate", {"w", "up"});
    keys.set<float>("keys.sensitivity", 1.0f);
    std::vector<std::string> names;
    for (const auto& entry : keys.getCache<StringList>())
        names.push_back(entry.first);
    // Keys come back in alphabetical order, not in the order they were set, and the float key is
    // not among them.
    EXPECT_EQ((std::vector<std::string>{"keys.accelerate", "keys.fire"}), names);

    LocalParameters none;
    none.set<float>("a", 1.0f);
    none.set<std::string>("b", "x");
    try
    {
        // A type without any stored value throws instead of yielding an empty cache; the string
        // under "b" does not count as a list.
        none.getCache<StringList>();
        FAIL() << "no exception";
    }
    catch (const ParamNotFoundException& e)
    {
        EXPECT_EQ("No ParameterCache available for this datatype: vector<string>", e.getMessage());
    }
}
