#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "Exception.h"
#include "FileReplacement.h"
#include "InTemporaryFolder.h"
#include "ThrownMessage.h"
#include "XmlHelpers.h"

namespace fs = std::filesystem;

namespace
{
class FileReplacementTest : public InTemporaryFolder
{
protected:
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static unsigned modeOf(const std::string& path)
    {
        struct stat st;
        EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
        return st.st_mode & 07777;
    }

    // Names in the working folder: a failed replacement leaves no new file.
    static std::vector<std::string> files()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static void writeBy(const std::string& temporary, const std::string& text)
    {
        std::ofstream(temporary, std::ios::binary) << text;
    }
};
} // namespace

// The new content arrives whole and the old file's permission bits stay, so a
// settings file an operator made private stays private.
TEST_F(FileReplacementTest, ReplacesTheContentAndKeepsThePermissions)
{
    for (unsigned mode : {0600u, 0640u, 0755u})
    {
        SCOPED_TRACE(mode);
        writeText("kept.txt", "old");
        ASSERT_EQ(0, ::chmod("kept.txt", mode));
        replaceFile("kept.txt", [](const std::string& temporary) { writeBy(temporary, "new"); });
        EXPECT_EQ(read("kept.txt"), "new");
        EXPECT_EQ(modeOf("kept.txt"), mode);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"kept.txt"});
}

// A file that did not exist gets what any new file gets: 0666 less the umask.
TEST_F(FileReplacementTest, ANewFileGetsTheUsualPermissions)
{
    const mode_t mask = ::umask(022);
    replaceFile("fresh.txt", [](const std::string& temporary) { writeBy(temporary, "made"); });
    ::umask(mask);
    EXPECT_EQ(read("fresh.txt"), "made");
    EXPECT_EQ(modeOf("fresh.txt"), 0644u);
}

// Whatever fails, the old file stays as it was, no half-written file is left
// beside it, and the message names the file that was being replaced.
TEST_F(FileReplacementTest, AFailureLeavesTheOldFileAndNothingElse)
{
    writeText("list.txt", "whole");
    const std::string message = thrownMessage([] {
        replaceFile("list.txt", [](const std::string& temporary) {
            writeBy(temporary, "ha");
            throw Exception("disk full");
        });
    });
    EXPECT_NE(message.find("Writing list.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("disk full"), std::string::npos) << message;
    EXPECT_EQ(read("list.txt"), "whole");
    EXPECT_EQ(files(), std::vector<std::string>{"list.txt"});

    // A folder that does not exist cannot take the new file.
    const std::string missing = thrownMessage([] {
        replaceFile("nowhere/list.txt", [](const std::string&) { ADD_FAILURE() << "writer called"; });
    });
    EXPECT_NE(missing.find("Cannot create a new file beside nowhere/list.txt"), std::string::npos) << missing;

    // A folder in the way of the rename: the new file is removed again.
    fs::create_directory("taken");
    writeText("taken/inside", "x");
    const std::string taken =
        thrownMessage([] { replaceFile("taken", [](const std::string& t) { writeBy(t, "file"); }); });
    EXPECT_NE(taken.find("Cannot rename"), std::string::npos) << taken;
    EXPECT_EQ(files(), (std::vector<std::string>{"list.txt", "taken"}));
}

// The XML documents of the settings and the level resource lists go through
// the same replacement; what is written loads back.
TEST_F(FileReplacementTest, XmlDocumentsRoundTrip)
{
    writeText("doc.xml", "<old/>");
    ASSERT_EQ(0, ::chmod("doc.xml", 0640));
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlElement("parameters"));
    saveXmlFile(doc, "doc.xml");
    TiXmlDocument read_back;
    EXPECT_EQ(loadXmlFile("doc.xml", read_back)->ValueStr(), "parameters");
    EXPECT_EQ(modeOf("doc.xml"), 0640u);

    const std::string message = thrownMessage([&] { saveXmlFile(doc, "nowhere/doc.xml"); });
    EXPECT_NE(message.find("nowhere/doc.xml"), std::string::npos) << message;
}
