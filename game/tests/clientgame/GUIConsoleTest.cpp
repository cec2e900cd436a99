/*
 * Drives the console window over a GUI with a null renderer: text enters through print, the log or
 * injected keys, and is checked in the buffer, the edit box or the display. The main fixture
 * builds a console below a task root and registers a few commands with the Console singleton,
 * which outlives a test, so the destructor takes them back. Printing changes the buffer at once,
 * while the display catches up when the GUI renders. The last two tests build their own console,
 * one with a keymap from a temporary folder and one from a broken layout.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Console.h"
#include "Exception.h"
#include "GuiScreenTestSupport.h"
#include "InTemporaryFolder.h"
#include "Log.h"
#include "RegisteredFpGroup.h"
#include "app/GUIConsole.h"
#include "app/SdlApp.h"
#include "input/InputHandler.h"

namespace
{

class GUIConsoleTest : public ::testing::Test
{
protected:
    GUIConsoleTest()
    {
        console = std::make_unique<GUIConsole>(task.root);
        editbox = task.root->getChild("console/editbox");
        display = task.root->getChild("console/display");
        Console::instance().addFunction(
            "answer", [](const ConsoleArguments&) { return std::string("forty-two"); }, emptyCompletionList,
            functions);
        // An empty result makes the console print the command line instead, and the shared start
        // "silent" gives Tab several candidates.
        for (const char* name : {"silentA", "silentB", "silentC", "secretive"})
            Console::instance().addFunction(
                name, [](const ConsoleArguments&) { return std::string(); }, emptyCompletionList, functions);
    }
    ~GUIConsoleTest() override
    {
        // The commands hold on in the singleton past this fixture, and the next test registers the
        // same names again.
        functions.deregisterAll();
        console.reset();
    }

    std::string buffer() const { return console->getBuffer().c_str(); }
    // Types a command line and presses Return in the shown console.
    void run(const std::string& line)
    {
        // toggle() would close a console that is already open, so a second run() in one test must
        // leave it alone.
        if (!console->isVisible())
            console->toggle();
        editbox->setText(line.c_str());
        task.gui.injectKeyDown(keyOf(SDLK_RETURN, '\r'));
    }

    // Declared before the console so that it is destroyed after it: the console's windows hang
    // below this root.
    TaskRoot task;
    std::unique_ptr<GUIConsole> console;
    CEGUI::Window* editbox = nullptr;
    CEGUI::Window* display = nullptr;
    RegisteredFpGroup functions;
};

TEST_F(GUIConsoleTest, LinesShowOnceTheirLineBreakArrivedWithTabsAsThreeBlanks)
{
    console->print("abc");
    EXPECT_EQ(buffer(), "");
    console->print("def\n");
    EXPECT_EQ(buffer(), "abcdef\n");
    // The "c" has no line break yet and is held back; the next print starts with one and so
    // completes it. The two tabs there become six blanks.
    console->print("a\nb\nc");
    EXPECT_EQ(buffer(), "abcdef\na\nb\n");
    console->print("\nx\t\ty\n");
    EXPECT_EQ(buffer(), "abcdef\na\nb\nc\nx      y\n");
}

// A chat line or rcon reply ending in a truncated sequence read past its
// string in the GUI's decoder; it shows as a replacement character.
TEST_F(GUIConsoleTest, InvalidUtf8ShowsAsReplacementCharacters)
{
    // F0 opens a four-byte sequence that the line break cuts short. FF can't occur in UTF-8 at
    // all, and E2 82 is two bytes of three, which together give one replacement character.
    console->print("hi\xF0\n");
    console->print("\xFFok\xE2\x82\n");
    EXPECT_EQ(buffer(), "hi\xEF\xBF\xBD\n\xEF\xBF\xBDok\xEF\xBF\xBD\n");
}

TEST_F(GUIConsoleTest, TheBufferKeepsTheLast5000CharactersCutAnywhere)
{
    std::string expected;
    for (int i = 0; i < 700; ++i)
    {
        const std::string line = "line " + std::to_string(i) + "\n";
        console->print(line);
        expected += line;
    }
    ASSERT_GT(expected.size(), GUIConsole::BUFFER_LIMIT);
    EXPECT_EQ(buffer(), expected.substr(expected.size() - GUIConsole::BUFFER_LIMIT));
}

TEST_F(GUIConsoleTest, TheDisplayFollowsTheBufferWhenDrawn)
{
    console->toggle();
    console->print("shown later\n");
    EXPECT_EQ(std::string(display->getText().c_str()).find("shown later"), std::string::npos);
    task.gui.render();
    EXPECT_EQ(std::string(display->getText().c_str()), buffer());
}

// Open and drawn, the console shows each answer in the next frame, not only
// after it was closed and opened again.
TEST_F(GUIConsoleTest, TheOpenConsoleShowsNewLinesInTheNextFrame)
{
    console->toggle();
    task.gui.render();
    for (const char* line : {"first answer", "second answer"})
    {
        console->print(std::string(line) + "\n");
        task.gui.render();
        EXPECT_NE(std::string(display->getText().c_str()).find(line), std::string::npos) << line;
    }
    run("answer");
    task.gui.render();
    EXPECT_NE(std::string(display->getText().c_str()).find("forty-two"), std::string::npos);
}

TEST_F(GUIConsoleTest, LoggedTextReachesTheConsoleUntilItIsGone)
{
    s_log << "from the log\n";
    EXPECT_NE(buffer().find("from the log\n"), std::string::npos);
    console.reset();
    // With the console destroyed, logging must no longer reach it; the new console below then
    // starts with an empty buffer.
    s_log << "after the window\n";
    // The windows belong to the task's root; a new console brings its own.
    task.gui.destroyWindow(task.root->getChild("console"));
    console = std::make_unique<GUIConsole>(task.root);
    EXPECT_EQ(buffer(), "");
}

TEST_F(GUIConsoleTest, ReturnPrintsTheResultOrTheCommandAndUpWalksTheHistory)
{
    run("answer");
    run("silentA");
    run("");
    // One line per Return: the result of "answer", the command itself for the empty result of
    // "silentA", and a bare line break for the empty input.
    EXPECT_EQ(buffer(), "forty-two\nsilentA\n\n");
    EXPECT_EQ(std::string(editbox->getText().c_str()), "");

    run("silentB");
    run("silentC");
    std::vector<std::string> recalled;
    // Up goes from the newest entry to the oldest. The empty line entered between "silentA" and
    // "silentB" takes no place in the history.
    for (int i = 0; i < 4; ++i)
    {
        task.gui.injectKeyDown(keyOf(SDLK_UP));
        recalled.push_back(editbox->getText().c_str());
    }
    EXPECT_EQ(recalled, (std::vector<std::string>{"silentC", "silentB", "silentA", "answer"}));
}

TEST_F(GUIConsoleTest, APasswordTypedIntoTheConsoleIsNeitherShownNorKept)
{
    // The command returns nothing, so its line is echoed, which is where the password would show;
    // the word after "passwd" comes out as ***.
    run("secretive passwd hunter2");
    EXPECT_EQ(buffer().find("hunter2"), std::string::npos) << buffer();
    EXPECT_NE(buffer().find("secretive passwd ***"), std::string::npos) << buffer();
    for (const std::string& entry : Console::instance().getHistory())
        EXPECT_EQ(entry.find("hunter2"), std::string::npos) << entry;
}

TEST_F(GUIConsoleTest, TabCompletesOneCandidateAndListsSeveral)
{
    console->toggle();
    editbox->setText("answ");
    task.gui.injectKeyDown(keyOf(SDLK_TAB, '\t'));
    // Compares just the start, so the completion may append something after the name.
    EXPECT_EQ(std::string(editbox->getText().c_str()).rfind("answer", 0), 0u);
    EXPECT_EQ(buffer(), "");
    editbox->setText("silent");
    task.gui.injectKeyDown(keyOf(SDLK_TAB, '\t'));
    // Several matches are listed in the buffer, below a line holding a single blank.
    EXPECT_EQ(buffer(), " \nsilentA\nsilentB\nsilentC\n");
}

class GUIConsoleKeyTest : public InTemporaryFolder
{};

TEST_F(GUIConsoleKeyTest, TheConsoleKeyClosesTheConsoleFromTheCommandLine)
{
    writeText("keys.xml",
              "<?xml version=\"1.0\" ?>\n<parameters>\n  <super_section name=\"default_keymap\">\n"
              "    <section name=\"key\">\n      <variable name=\"Show Console\" value=\"[F12]\" "
              "type=\"vector&lt;string&gt;\" />\n    </section>\n  </super_section>\n</parameters>\n");
    TaskRoot task;
    GUIConsole console(task.root);
    input_handler::InputHandler& input = input_handler::InputHandler::instance();
    input.loadKeymap((folder_ / "keys.xml").string(), "default_keymap");
    EXPECT_TRUE(input.onKeyDown(SDLK_F12)) << "the action opens it\n" << input.printKeymap();
    EXPECT_TRUE(console.isVisible());
    // This time the key goes to the GUI rather than the input handler, so the console has to
    // recognise its own key while the command line takes the typing.
    task.gui.injectKeyDown(keyOf(SDLK_F12));
    EXPECT_FALSE(console.isVisible());
    EXPECT_EQ(std::string(task.root->getChild("console/editbox")->getText().c_str()), "");
    // The input handler is a singleton, so the binding would otherwise stay for later tests.
    input.unloadKeymap((folder_ / "keys.xml").string(), "default_keymap");
}

TEST(GUIConsoleLayoutTest, AMissingWidgetIsReported)
{
    TaskRoot task;
    // Must stand before the console, whose constructor loads the layout; this one has the frame
    // but neither edit box nor display.
    BrokenLayout layout("console.layout", "<?xml version=\"1.0\" ?>\n<GUILayout version=\"4\">\n"
                                          "  <Window type=\"WindowsLook/FrameWindow\" name=\"console\" />\n"
                                          "</GUILayout>\n");
    try
    {
        GUIConsole console(task.root);
        FAIL() << "no exception";
    }
    catch (Exception& e)
    {
        EXPECT_EQ(e.getMessage(), "GUI Console is missing a widget!");
    }
}

} // namespace
