/*
 * Checks how the user's data folder is chosen and created, how its config.xml is made from a
 * template, and how the standard streams are sent to files in it. The merge tests put a good,
 * broken or absent config.xml into a temporary folder, run the merge through the fixture and read
 * the result back from disk, so they judge the file itself and not state in memory. The folder
 * test works on a setting that lasts for the whole process and on an environment variable, and the
 * stream tests run in child processes that exit by themselves.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"
#include "LocalParameters.h"
#include "LogCapture.h"
#include "ThrownMessage.h"
#include "scene/UserData.h"

namespace
{

// The expected values below come from here: a width of 1024, a height of 768, the name Player and
// W for forward. With three super sections, a test can tell which of them reached the user's file.
const char* const TEMPLATE = R"(<?xml version="1.0" ?>
<parameters>
    <super_section name="config">
        <section name="client.app">
            <variable name="initial_window_width" value="1024" type="unsigned" />
            <variable name="initial_window_height" value="768" type="unsigned" />
        </section>
        <section name="client.player">
            <variable name="name" value="Player" type="string" />
        </section>
    </super_section>
    <super_section name="default_keymap">
        <section name="keymap">
            <variable name="fire" value="Mouse1" type="string" />
        </section>
    </super_section>
    <super_section name="configurable_keymap">
        <section name="keymap">
            <variable name="forward" value="W" type="string" />
        </section>
    </super_section>
</parameters>
)";

// Reads through the stream buffer in binary mode, so the text can be compared byte for byte. A
// file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tests by opening for reading, so a file that is there but cannot be read counts as absent.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

class UserDataTest : public InTemporaryFolder
{
protected:
    // Leaves a template and a user folder without a config.xml, which is the state of a first
    // start. Tests that need an existing user file write it themselves before calling merge().
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        writeText("data/config/user_config_template.xml", TEMPLATE);
        writeText("user/.keep", "");
    }

    // The paths are relative, so the returned name is "user/config.xml" and log messages can be
    // compared without the temporary folder's name.
    std::string merge() { return mergeUserConfig("user/", "data/config/user_config_template.xml"); }

    // Reads one super section into a fresh object, so a value found in it can only have come from
    // the file and not from an earlier load.
    static LocalParameters load(const std::string& file, const std::string& super_section)
    {
        LocalParameters parameters;
        parameters.loadParameters(file, super_section);
        return parameters;
    }
};

// Passes the two environment values as arguments, so no real variable has to be changed and null
// can stand for an unset one.
TEST(UserDataDirTest, ResolvesFromTheEnvironment)
{
    struct Case
    {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // The first two rows differ by a trailing slash and must give the same folder, without a
    // doubled slash. With neither a usable base nor a home, the subfolder hangs directly off the
    // root.
    const Case cases[] = {
        {"/data/home", "/home/u", "/data/home/Brisvane/Tovix/"},
        {"/data/home/", "/home/u", "/data/home/Brisvane/Tovix/"},
        // A relative base is not a valid one and falls back to the home folder.
        {"relative/data", "/home/u", "/home/u/.local/share/Brisvane/Tovix/"},
        {"", "/home/u/", "/home/u/.local/share/Brisvane/Tovix/"},
        {nullptr, "/home/u", "/home/u/.local/share/Brisvane/Tovix/"},
        {nullptr, "", "/Brisvane/Tovix/"},
        {nullptr, nullptr, "/Brisvane/Tovix/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveUserDataDir(c.xdg, c.home, "Brisvane/Tovix/"), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << ", " << (c.home ? c.home : "(unset)");
}

// The process-wide folder is resolved once per process, so this one test
// walks its whole life.
TEST_F(UserDataTest, FolderIsCreatedWithItsParentsOnFirstRequestAndReportedOnce)
{
    // Neither "xdg" nor "deeper" exists yet, so the request has to create two levels above the
    // subfolder as well.
    const std::string base = (folder_ / "xdg" / "deeper").string();
    ASSERT_EQ(setenv("XDG_DATA_HOME", base.c_str(), 1), 0);
    setUserDataSubdir("Brisvane/Tovix/");

    // Capture has to start before the first request, which is the one that prints the folder. The
    // exact comparison below also fails if the second request prints it again.
    testing::internal::CaptureStdout();
    const std::string first = getUserDataDir();
    const std::string second = getUserDataDir();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(first, base + "/Brisvane/Tovix/");
    EXPECT_EQ(second, first);
    EXPECT_TRUE(std::filesystem::is_directory(first));
    EXPECT_EQ(out, "User data directory is \"" + first + "\"\n");

    // Asking for the file never makes it; only the merge does.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(thrownMessage([] { getUserConfigFile(false); }), "Could not find user settings.");
    EXPECT_FALSE(exists(first + "config.xml"));

    // Passing true lets the merge make the file; from then on, passing false finds it and returns
    // the same path.
    const std::string made = getUserConfigFile(true);
    EXPECT_EQ(made, first + "config.xml");
    EXPECT_EQ(getUserConfigFile(false), made);
    unsetenv("XDG_DATA_HOME");
}

// With no user file present, the key from "configurable_keymap" must arrive too, which shows that
// the copy is not limited to "config".
TEST_F(UserDataTest, FirstStartCopiesTheTemplate)
{
    const std::string file = merge();
    EXPECT_EQ(file, "user/config.xml");
    LocalParameters config = load(file, "config");
    EXPECT_EQ(*config.get<unsigned>("client.app.initial_window_width"), 1024u);
    EXPECT_EQ(*config.get<std::string>("client.player.name"), "Player");
    EXPECT_EQ(*load(file, "configurable_keymap").get<std::string>("keymap.forward"), "W");
}

TEST_F(UserDataTest, UserValuesWinAndTheUserFileIsNotExtended)
{
    // Only the "config" super section and only one of the template's keys.
    writeText("user/config.xml", R"(<?xml version="1.0" ?>
<parameters>
    <super_section name="config">
        <section name="client.app">
            <variable name="initial_window_width" value="1280" type="unsigned" />
        </section>
    </super_section>
</parameters>
)");
    LogCapture log;
    const std::string file = merge();

    LocalParameters config = load(file, "config");
    EXPECT_EQ(*config.get<unsigned>("client.app.initial_window_width"), 1280u);
    // The template has this key, but the user's file does not. The exception proves that the
    // default was not written into the user's file.
    EXPECT_THROW(config.get<unsigned>("client.app.initial_window_height"), ParamNotFoundException);
    EXPECT_THROW(config.get<std::string>("client.player.name"), ParamNotFoundException);
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("default_keymap"), std::string::npos);
    EXPECT_EQ(text.find("configurable_keymap"), std::string::npos);

    // Running again changes nothing more.
    merge();
    EXPECT_EQ(readFile(file), text);
}

// Each broken text must be kept unchanged under the new name while config.xml gets the template's
// values. In the third text 999 reads well before "wide" fails; the height must still come out as
// 768, so nothing half read survives.
TEST_F(UserDataTest, UnreadableUserFileIsKeptAsideAndTheTemplateUsed)
{
    const std::string cases[] = {
        // Not XML at all.
        "this is not xml <<<",
        // Cut short while being written.
        "<?xml version=\"1.0\" ?>\n<parameters>\n    <super_section name=\"config\">\n        <section na",
        // A value that does not read as its type, after one that does.
        R"(<?xml version="1.0" ?>
<parameters><super_section name="config"><section name="client.app">
<variable name="initial_window_height" value="999" type="unsigned" />
<variable name="initial_window_width" value="wide" type="unsigned" />
</section></super_section></parameters>
)",
    };
    for (const std::string& broken : cases)
    {
        SCOPED_TRACE(broken);
        // Without this, the previous round's .broken file would still be there and the next one
        // would be kept as .broken.1, failing the check on the name.
        std::filesystem::remove_all("user");
        writeText("user/config.xml", broken);
        LogCapture log;

        const std::string file = merge();

        EXPECT_EQ(readFile("user/config.xml.broken"), broken);
        LocalParameters config = load(file, "config");
        EXPECT_EQ(*config.get<unsigned>("client.app.initial_window_width"), 1024u);
        EXPECT_EQ(*config.get<unsigned>("client.app.initial_window_height"), 768u);
        EXPECT_TRUE(log.contains("\t\tERROR : User settings user/config.xml cannot be read, kept as "
                                 "user/config.xml.broken"))
            << log.text();
    }
}

// The first merge moves "first broken" to .broken and leaves a good config.xml, which is then
// broken again. The second finds .broken taken and has to use .broken.1.
TEST_F(UserDataTest, AnEarlierBrokenFileIsNeverOverwritten)
{
    writeText("user/config.xml", "first broken");
    LogCapture log;
    merge();
    writeText("user/config.xml", "second broken");
    merge();

    EXPECT_EQ(readFile("user/config.xml.broken"), "first broken");
    EXPECT_EQ(readFile("user/config.xml.broken.1"), "second broken");
    EXPECT_EQ(*load("user/config.xml", "config").get<std::string>("client.player.name"), "Player");
}

// The user's file is valid here, so the exception comes from the template alone. Comparing the
// whole text shows that the failure came before any change to that file.
TEST_F(UserDataTest, MissingTemplateThrowsAndLeavesTheUserFileAlone)
{
    std::filesystem::remove("data/config/user_config_template.xml");
    const std::string mine = R"(<?xml version="1.0" ?>
<parameters><super_section name="config"><section name="client.app">
<variable name="initial_window_width" value="640" type="unsigned" />
</section></super_section></parameters>
)";
    writeText("user/config.xml", mine);

    const std::string message = thrownMessage([this] { merge(); });
    EXPECT_NE(message.find("data/config/user_config_template.xml"), std::string::npos) << message;
    EXPECT_EQ(readFile("user/config.xml"), mine);
}

TEST_F(UserDataTest, StandardStreamsGoToTheFolder)
{
    const std::string folder = (folder_ / "user").string() + "/";
    // The redirection happens in the child process, so the test's own streams stay as they are and
    // the files can be read afterwards. Because _exit does not flush stdio, the fflush before it
    // is needed for the text to reach the files.
    EXPECT_EXIT(
        {
            redirectStdStreams(folder);
            std::printf("printed ");
            std::cout << "streamed\n";
            std::fprintf(stderr, "complained\n");
            std::fflush(nullptr);
            // Skips the exit handlers, whose log output would land in the files.
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(folder + "stdout.txt"), "printed streamed\n");
    EXPECT_EQ(readFile(folder + "stderr.txt"), "complained\n");
}

// The message is matched against the child's stderr, so it passes only if the failed redirection
// left that stream usable. The folder must not be created on the way either.
TEST_F(UserDataTest, StreamsThatCannotBeRedirectedStayOnTheConsole)
{
    const std::string missing = (folder_ / "no" / "such" / "folder").string() + "/";
    EXPECT_EXIT(
        {
            redirectStdStreams(missing);
            std::fprintf(stderr, "still on the console\n");
            std::fflush(nullptr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "still on the console");
    EXPECT_FALSE(exists(missing + "stdout.txt"));
}

} // namespace
