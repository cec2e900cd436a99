/*
 * Checks the XML helpers by parsing small inline documents and comparing both the returned value
 * and the log text. The fixture points the shared log at a string stream for the length of a test,
 * so messages can be matched to the character, tabs included. Tests that go through several cases
 * empty that stream between them, as later counts would otherwise include earlier messages. File
 * loading is checked with real files in a temporary directory, by the root element found or the
 * message thrown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <tinyxml.h>

#include "Exception.h"
#include "ThrownMessage.h"
#include "Log.h"
#include "Matrix.h"
#include "XmlHelpers.h"

namespace
{
// Parses an inline document and captures what the log writes meanwhile.
class XmlHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override { s_log.setStandardOutput(logged_); }
    // logged_ dies with the fixture, so the log has to stop writing to it before then.
    void TearDown() override { s_log.setStandardOutput(std::cout); }

    // The returned element belongs to doc_ and is valid only while doc_ keeps this content. EXPECT
    // is used because the fatal ASSERT macros need a function returning void.
    TiXmlElement* parse(const char* text)
    {
        doc_.Parse(text);
        EXPECT_FALSE(doc_.Error()) << doc_.ErrorDesc();
        return doc_.FirstChildElement();
    }

    std::string logged() const { return logged_.str(); }

    static unsigned count(const std::string& text, const std::string& what)
    {
        unsigned n = 0;
        for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
            ++n;
        return n;
    }

    TiXmlDocument doc_;
    std::ostringstream logged_;
};

} // namespace

TEST_F(XmlHelpersTest, Attributes)
{
    TiXmlElement* e =
        parse(R"(<Shape f="1.5" bad="abc" i="-42" s="box" t="true" one="1" f0="false" zero="0" up="TRUE"/>)");
    EXPECT_FLOAT_EQ(getAttributeFloat(e, "f"), 1.5f);
    // Text that is no number reads as 0, and the empty log checked below shows that this happens
    // silently.
    EXPECT_EQ(getAttributeFloat(e, "bad"), 0);
    EXPECT_EQ(getAttributeInt(e, "i"), -42);
    EXPECT_EQ(getAttributeString(e, "s"), "box");
    EXPECT_TRUE(getAttributeBool(e, "t"));
    EXPECT_TRUE(getAttributeBool(e, "one"));
    EXPECT_FALSE(getAttributeBool(e, "f0"));
    EXPECT_FALSE(getAttributeBool(e, "zero"));
    EXPECT_EQ(logged(), "");

    // The comparison is case-sensitive: "TRUE" gives false and a warning.
    EXPECT_FALSE(getAttributeBool(e, "up"));
    EXPECT_NE(
        logged().find("\tWarning :  Could not identify bool value for element Shape attribute \"up\".\n"),
        std::string::npos)
        << logged();
}

TEST_F(XmlHelpersTest, MissingAttributesLogAndGiveNeutralValues)
{
    TiXmlElement* e = parse("<Body/>");
    // A missing float is logged as an error, a missing int or string below as a warning.
    EXPECT_EQ(getAttributeFloat(e, "mass"), 0);
    EXPECT_NE(logged().find("\t\tERROR : element Body is missing attribute \"mass\".\n"), std::string::npos)
        << logged();

    logged_.str("");
    EXPECT_EQ(getAttributeInt(e, "count"), 0);
    EXPECT_EQ(getAttributeString(e, "name"), "");
    EXPECT_EQ(logged(), "\tWarning : element Body is missing attribute \"count\".\n"
                        "\tWarning : element Body is missing attribute \"name\".\n");

    // A missing bool is two warnings: the missing attribute and the unknown value.
    logged_.str("");
    EXPECT_FALSE(getAttributeBool(e, "static"));
    // This prefix fits both messages, although the unknown-value one has a second space after the
    // colon.
    EXPECT_EQ(count(logged(), "\tWarning : "), 2u) << logged();

    // A node that is not an element, and no node at all.
    logged_.str("");
    TiXmlText text("words");
    EXPECT_EQ(getAttributeFloat(&text, "x"), 0);
    EXPECT_EQ(getAttributeFloat(nullptr, "x"), 0);
    EXPECT_EQ(getAttributeInt(nullptr, "x"), 0);
    EXPECT_EQ(getAttributeString(nullptr, "x"), "");
    // The two float calls account for both errors; the int and string calls on null add none.
    EXPECT_EQ(count(logged(), "ERROR : "), 2u) << logged();
}

TEST_F(XmlHelpersTest, ChildNodes)
{
    TiXmlElement* root =
        parse("<RigidBody><!-- note --><COG x='1'/><Shape name='a'/><Shape name='b'/></RigidBody>");
    // Of the two Shape children the first in document order is returned, past the comment and COG.
    EXPECT_EQ(getAttributeString(getChildNode(root, "Shape"), "name"), "a");
    // No parent gives null, whereas a parent that lacks the child throws.
    EXPECT_EQ(getChildNode(static_cast<TiXmlElement*>(nullptr), "Shape"), nullptr);
    EXPECT_EQ(thrownMessage([&] { getChildNode(root, "Mass"); }),
              "getChildNode" + Exception::separator() + "Missing Mass in RigidBody");
}

TEST_F(XmlHelpersTest, Transforms)
{
    TiXmlElement* none = parse("<Object/>");
    EXPECT_EQ(getTransform(none), Matrix());
    EXPECT_EQ(getTransform(nullptr), Matrix());

    TiXmlDocument full;
    full.Parse(R"(<Object><Transform _11="1" _12="2" _13="3" _14="4" _21="5" _22="6" _23="7" _24="8"
                    _31="9" _32="10" _33="11" _34="12"/></Object>)");
    const Matrix m = getTransform(full.FirstChildElement());
    // Column-vector notation: "_rc" lands in row c, column r.
    const float expected[16] = {1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 11, 0, 4, 8, 12, 1};
    EXPECT_EQ(m, Matrix(expected));
    EXPECT_EQ(logged(), "");

    TiXmlDocument translation;
    translation.Parse(R"(<Object><Transform _14="4" _24="5" _34="6"/></Object>)");
    const Matrix t = getTransform(translation.FirstChildElement());
    // The nine attributes left out read as 0, so the rotation part is all zero and not identity.
    // Twelve expected less three given makes the nine errors below.
    const float onlyTranslation[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 1};
    EXPECT_EQ(t, Matrix(onlyTranslation));
    EXPECT_EQ(count(logged(), "\t\tERROR : element Transform is missing attribute"), 9u) << logged();
}

TEST_F(XmlHelpersTest, LoadingFiles)
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/xml_helpers_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before it is loaded.
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };

    const std::string good =
        write("good.xml", "<?xml version=\"1.0\"?>\n<!-- c -->\n<parameters><section/></parameters>");
    TiXmlDocument doc;
    TiXmlElement* root = loadXmlFile(good, doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ValueStr(), "parameters");

    const std::string broken = write("broken.xml", "<parameters><section></parameters>");
    TiXmlDocument doc2;
    EXPECT_EQ(thrownMessage([&] { loadXmlFile(broken, doc2); }), "Can't read xml file " + broken);

    const std::string missing = dir + "/missing.xml";
    TiXmlDocument doc3;
    EXPECT_EQ(thrownMessage([&] { loadXmlFile(missing, doc3); }), "Can't read xml file " + missing);

    // This parses without error but holds no element, hence the different message.
    const std::string declaration = write("decl.xml", "<?xml version=\"1.0\"?>\n");
    TiXmlDocument doc4;
    EXPECT_EQ(thrownMessage([&] { loadXmlFile(declaration, doc4); }),
              "Can't find root element in " + declaration);

    std::system(("rm -rf '" + dir + "'").c_str());
}
