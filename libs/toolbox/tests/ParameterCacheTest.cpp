/*
 * Checks the typed store behind the parameters: the text of the error for a missing key, the
 * lifetime of the pointers it hands out, copying, and writing to XML.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "Exception.h"
#include "ParameterCache.h"

TEST(ParameterCacheTest, MissingKeyMessageEndsWithALineFeed)
{
    ParameterCache<float> cache;
    try
    {
        cache.getValue("a.b");
        // Fails the test when nothing is thrown. An exception of another type would leave the try
        // block and fail it too.
        FAIL() << "no exception";
    }
    catch (const ParamNotFoundException& e)
    {
        EXPECT_EQ("Unable to find parameter: a.b\n", e.getMessage());
    }
}

TEST(ParameterCacheTest, EntriesStayInPlaceAndClonesAreIndependent)
{
    ParameterCache<std::vector<unsigned>> cache;
    std::vector<unsigned>* held = cache.setValue("k", {1, 2});
    // Callers keep pointers to values, so neither fifty further insertions nor a new value for the
    // same key may move the entry.
    for (unsigned i = 0; i < 50; ++i)
        cache.setValue("k" + std::to_string(i), {i});
    EXPECT_EQ(held, cache.setValue("k", {3}));
    EXPECT_EQ(std::vector<unsigned>{3}, *held);

    const std::unique_ptr<ParameterCacheBase> clone = cache.clone();
    // The clone comes back as the base class. The cast is valid because a clone has the type of
    // the cache it was made from.
    auto& copy = static_cast<ParameterCache<std::vector<unsigned>>&>(*clone);
    copy.getValue("k")->push_back(4);
    EXPECT_EQ(std::vector<unsigned>{3}, *held);
    EXPECT_TRUE(clone->contains("k49"));

    ParameterCache<float> empty;
    EXPECT_FALSE(empty.clone()->contains(""));
}

TEST(ParameterCacheTest, WriteToXmlAddsToTheExistingSectionAndNeverReplaces)
{
    TiXmlElement root("parameters");
    TiXmlElement unnamed("section");
    root.InsertEndChild(unnamed);
    TiXmlElement existing("section");
    // TinyXML inserts a copy, so the section must be complete before it goes into the root.
    existing.SetAttribute("name", "a.b");
    TiXmlElement old("variable");
    old.SetAttribute("name", "c");
    existing.InsertEndChild(old);
    root.InsertEndChild(existing);

    ParameterCache<std::vector<std::vector<std::string>>> cache;
    // The key is split at its last dot into section "a.b" and variable "c". A key without a dot
    // goes to the section that has no name.
    cache.setValue("a.b.c", {{"x", "y z"}, {}});
    cache.setValue("plain", {});
    cache.writeToXml(&root);

    TiXmlPrinter printer;
    // Drops indentation and line breaks, so the output can be compared as one string.
    printer.SetStreamPrinting();
    root.Accept(&printer);
    EXPECT_EQ("<parameters>"
              "<section><variable name=\"plain\" value=\"[]\" type=\"vector&lt;vector&lt;string&gt; &gt;\" "
              "/></section>"
              "<section name=\"a.b\"><variable name=\"c\" />"
              "<variable name=\"c\" value=\"[[x;y z];[]]\" type=\"vector&lt;vector&lt;string&gt; &gt;\" "
              "/></section>"
              "</parameters>",
              printer.Str());
}
