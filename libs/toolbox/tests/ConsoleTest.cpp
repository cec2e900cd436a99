/*
 * Drives the text console by command lines and checks its answers, history, completion, log output
 * and graphs. Functions and variables are registered together with an owner group, whose
 * deregistration takes them out again. executeCommand picks a function by the first word and
 * passes it the remaining words; set, show and plot are there from the start and work on the
 * registered variables. Plotted variables live in a process-wide watcher that outlasts a console,
 * so the fixture has to empty it after each test. Failures are seen through the answer, the
 * captured log and an observer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Console.h"
#include "ConsoleFunFp.h"
#include "ConsoleVariableFp.h"
#include "Exception.h"
#include "GraphedVar.h"
#include "Log.h"
#include "RegisteredFpGroup.h"
#include "StringHelpers.h"
#include "VariableWatcher.h"

namespace
{
using Strings = std::vector<std::string>;

// Captures what the log writes to standard output during a test.
class LogCapture
{
public:
    LogCapture() { s_log.setStandardOutput(text_); }
    // Gives the log its usual stream back before text_ is destroyed; a log still bound to text_
    // would write to a dead object.
    ~LogCapture() { s_log.setStandardOutput(std::cout); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// Names in the watcher's own order, which the tests use to tell in which order graphs were added.
Strings graphedNames()
{
    Strings names;
    for (const auto& graph : VariableWatcher::instance().getGraphs())
    {
        names.push_back(graph->getName());
    }
    return names;
}

// A console of its own per test; the graphs live in the process-wide watcher
// and are cleared after each test.
class ConsoleTest : public ::testing::Test
{
protected:
    // The body runs while console_ still exists. As members die in reverse order, console_ would
    // otherwise go before group_ and report the test's entries as still registered.
    ~ConsoleTest() override
    {
        group_.deregisterAll();
        VariableWatcher& watcher = VariableWatcher::instance();
        // Each removal changes the list, so the front is asked for again until nothing is left.
        while (!watcher.getGraphs().empty())
        {
            watcher.remove(watcher.getGraphs().front()->getName());
        }
    }

    // Answers its arguments joined by "," so that tests see what it received.
    void addEcho(const std::string& name, ConsoleCompletion completion = emptyCompletionList)
    {
        // The lambda holds its own copy of name because it is called long after this function has
        // returned. The answer shows that given name even when the console registers the function
        // under a suffixed one.
        console_->addFunction(
            name,
            [name](const Strings& args) {
                std::string answer = name + ":";
                for (const auto& a : args)
                {
                    // The comma follows each argument, the last one too: "say a b" answers
                    // "say:a,b,". Words wrongly joined or split would show.
                    answer += a + ",";
                }
                return answer;
            },
            completion, group_);
    }

    RegisteredFpGroup group_;
    // Held by pointer so that a test can destroy the console early and look at what remains.
    std::unique_ptr<Console> console_ = std::make_unique<Console>();
};
} // namespace

TEST_F(ConsoleTest, ExecutesLinesByFirstWord)
{
    addEcho("say");
    struct Case
    {
        std::string line;
        std::string answer;
        bool inHistory;
    };
    // Blanks separate words and a line break ends the command, so "say a\nb" passes only a, and
    // "\nsay" has no word at all. Lines without a word answer nothing and stay out of the history,
    // while unknown commands are kept. Names are case-sensitive.
    const std::vector<Case> cases = {
        {"say", "say:", true},
        {"  say   a  b ", "say:a,b,", true},
        {"say a\nb", "say:a,", true},
        {"", "", false},
        {"   \t ", "", false},
        {"\nsay", "", false},
        {"Say a", "Say a: Unknown command. Use TAB for autocompletion.", true},
        {"nothing here", "nothing here: Unknown command. Use TAB for autocompletion.", true},
    };
    for (const Case& c : cases)
    {
        // One console runs all cases, so only the growth of its history is compared.
        const size_t before = console_->getHistory().size();
        EXPECT_EQ(console_->executeCommand(c.line), c.answer) << "line: \"" << c.line << "\"";
        ASSERT_EQ(console_->getHistory().size(), before + (c.inHistory ? 1 : 0))
            << "line: \"" << c.line << "\"";
        if (c.inHistory)
        {
            // The history keeps the line as typed, with its blanks, not the words taken from it.
            EXPECT_EQ(console_->getHistory().back(), c.line);
        }
    }
}

TEST_F(ConsoleTest, TakenNamesGetNumberSuffixes)
{
    addEcho("f");
    addEcho("f");
    addEcho("f");
    // The built-in functions take indices 0 to 2, so the first function added here gets 3.
    EXPECT_EQ(console_->findFunction("f"), 3);
    EXPECT_EQ(console_->findFunction("f(1)"), 4);
    EXPECT_EQ(console_->findFunction("f(2)"), 5);
    EXPECT_EQ(console_->executeCommand("f(1) x"), "f:x,");

    // Deregistering the second handle removes that one only; its name is then
    // free for the next registration.
    group_.deregister(ConsoleFunFp("f(1)", std::weak_ptr<Console>()));
    // -1 stands for a name that is not registered.
    EXPECT_EQ(console_->findFunction("f(1)"), -1);
    EXPECT_EQ(console_->findFunction("f"), 3);
    // Removal closes the gap, so f(2) moves from 5 to 4. An index is good only until the next
    // removal.
    EXPECT_EQ(console_->findFunction("f(2)"), 4);
    addEcho("f");
    // The new function takes the lowest free suffix, (1), but goes to the end of the list.
    EXPECT_EQ(console_->findFunction("f(1)"), 5);

    int hist1 = 1, hist2 = 2, hist3 = 3;
    console_->addVariable("hist_size", &hist1, group_);
    console_->addVariable("hist_size", &hist2, group_);
    console_->addVariable("hist_size", &hist3, group_);
    // Each name stays bound to its own address: the suffix is part of the name, and the plain name
    // still means the first variable.
    EXPECT_EQ(console_->executeCommand("show hist_size"), "1");
    EXPECT_EQ(console_->executeCommand("show hist_size(1)"), "2");
    EXPECT_EQ(console_->executeCommand("show hist_size(2)"), "3");
    // The handle made here serves only as a search key. Its console pointer is empty, so the name
    // alone has to find the stored handle.
    group_.deregister(ConsoleVariableFp("hist_size(1)", std::weak_ptr<Console>()));
    EXPECT_EQ(console_->executeCommand("show hist_size(1)"), "Variable unknown.");
    EXPECT_EQ(console_->executeCommand("show hist_size(2)"), "3");
}

TEST_F(ConsoleTest, FunctionsWithoutArgumentsKeepTheirNames)
{
    int first = 0, second = 0;
    console_->addFunctionWithoutArgs(
        "reload", [&first]() { ++first; }, group_);
    console_->addFunctionWithoutArgs(
        "reload", [&second]() { ++second; }, group_);
    // Unlike addFunction, this way of registering gives a taken name no suffix; both entries are
    // called "reload" and the earlier one answers.
    EXPECT_EQ(console_->findFunction("reload(1)"), -1);

    EXPECT_EQ(console_->executeCommand("reload"), "");
    // Any argument is refused before the function is called, which is why first is still 1 below.
    EXPECT_EQ(console_->executeCommand("reload now"), "Function takes no arguments");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    // Takes out only the first entry of that name, which uncovers the second.
    console_->removeFunction("reload");
    EXPECT_EQ(console_->executeCommand("reload"), "");
    EXPECT_EQ(second, 1);
}

TEST_F(ConsoleTest, HistoryNavigation)
{
    // With nothing in the history both directions answer an empty string.
    EXPECT_EQ(console_->getPreviousCommand(), "");
    EXPECT_EQ(console_->getNextCommand(), "");

    for (const char* line : {"a", "b", "c"})
    {
        console_->executeCommand(line);
    }
    Strings previous;
    for (int i = 0; i < 4; ++i)
    {
        previous.push_back(console_->getPreviousCommand());
    }
    // The first call gives the newest line; after the oldest one the walk wraps round to the
    // newest.
    EXPECT_EQ(previous, (Strings{"c", "b", "a", "c"}));

    // A second console is needed because the calls above have moved the position in the first one.
    Console fresh;
    for (const char* line : {"a", "b", "c"})
    {
        fresh.executeCommand(line);
    }
    Strings next;
    for (int i = 0; i < 4; ++i)
    {
        next.push_back(fresh.getNextCommand());
    }
    // Going forward also begins with the newest line and then wraps to the oldest, so c is
    // followed by a.
    EXPECT_EQ(next, (Strings{"c", "a", "b", "c"}));
}

TEST_F(ConsoleTest, CompletesFunctionNames)
{
    // Leaves set and show as the only functions, so that the expected lists below are complete.
    console_->removeFunction("plot");
    struct Case
    {
        std::string line;
        std::string completed;
        Strings candidates;
    };
    // A single match replaces the whole line by its name and a blank, dropping words that
    // followed: "se extra words" becomes "set ". It returns no candidates, since there is nothing
    // to choose. Several matches are returned, and a line without a match stays as it was.
    const std::vector<Case> cases = {
        {"se", "set ", {}},        {"se extra words", "set ", {}},  {"s", "s", {"set", "show"}},
        {"", "", {"set", "show"}}, {"   ", "   ", {"set", "show"}}, {"x", "x", {}},
    };
    for (const Case& c : cases)
    {
        // autoComplete rewrites the line it is given, so it works on a copy.
        std::string line = c.line;
        EXPECT_EQ(console_->autoComplete(line), c.candidates) << "line: \"" << c.line << "\"";
        EXPECT_EQ(line, c.completed) << "line: \"" << c.line << "\"";
    }

    addEcho("kick");
    addEcho("kill");
    std::string line = "k";
    EXPECT_EQ(console_->autoComplete(line), (Strings{"kick", "kill"}));
    // Both names begin with "ki", so the line grows that far and no blank is added while the
    // choice is open.
    EXPECT_EQ(line, "ki");
}

TEST_F(ConsoleTest, CompletesArgumentsOfAFunction)
{
    // The completion receives the words after the function name, the unfinished one included. For
    // "map" alone the list is empty, and an empty prefix keeps all three maps; a second argument
    // has no completions.
    addEcho("map", [](const Strings& args) -> Strings {
        if (args.size() > 1)
        {
            return {};
        }
        Strings maps = {"desert_day", "desert_night", "docks"};
        filterByPrefix(args.empty() ? std::string() : args.front(), maps);
        return maps;
    });
    // Ignores what was typed and offers one word, so the console has to put it in place of the
    // unfinished argument.
    addEcho("team", [](const Strings&) -> Strings { return {"blue"}; });
    struct Case
    {
        std::string line;
        std::string completed;
        Strings candidates;
    };
    // A complete function name moves on to its arguments: "map" becomes "map d" because all maps
    // begin with d. "map desert_n" fits one map only, so the name is finished and a blank follows.
    const std::vector<Case> cases = {
        {"map", "map d", {"desert_day", "desert_night", "docks"}},
        {"map d", "map d", {"desert_day", "desert_night", "docks"}},
        {"map de", "map desert_", {"desert_day", "desert_night"}},
        {"map desert_n", "map desert_night ", {}},
        {"map a b", "map a b", {}},
        {"team", "team blue ", {}},
        {"team b", "team blue ", {}},
    };
    for (const Case& c : cases)
    {
        std::string line = c.line;
        EXPECT_EQ(console_->autoComplete(line), c.candidates) << "line: \"" << c.line << "\"";
        EXPECT_EQ(line, c.completed) << "line: \"" << c.line << "\"";
    }
}

TEST_F(ConsoleTest, CompletesVariableNames)
{
    float a = 1.5f, b = 2.0f, port = 3.0f;
    console_->addVariable("client.app.a", &a, group_);
    console_->addVariable("client.app.b", &b, group_);

    std::string line = "set";
    EXPECT_EQ(console_->autoComplete(line), (Strings{"client.app.a", "client.app.b"}));
    // The two names share "client.app.", and the line is completed up to there.
    EXPECT_EQ(line, "set client.app.");

    line = "set cl";
    EXPECT_EQ(console_->autoComplete(line), (Strings{"client.app.a", "client.app.b"}));
    EXPECT_EQ(line, "set client.app.");

    line = "set client.app.a";
    EXPECT_EQ(console_->autoComplete(line), Strings{});
    // Once the name is complete, the next thing offered is the variable's current value, ready for
    // editing.
    EXPECT_EQ(line, "set client.app.a 1.5 ");

    line = "show client.app.a 1.5";
    EXPECT_EQ(console_->autoComplete(line), Strings{});
    // Nothing is left to complete after name and value, so the line is unchanged.
    EXPECT_EQ(line, "show client.app.a 1.5");

    console_->addVariable("server.net.port", &port, group_);
    line = "set";
    // With names that already differ in their first part, the candidates are these parts and not
    // the full names. They share no first letter, so the line gains only a blank.
    EXPECT_EQ(console_->autoComplete(line), (Strings{"client", "server"}));
    EXPECT_EQ(line, "set ");

    // Called directly, the function gives full names and never shortens them. It completes one
    // word only; two words give an empty list.
    EXPECT_EQ(console_->completeVariableName({"client.app."}), (Strings{"client.app.a", "client.app.b"}));
    EXPECT_EQ(console_->completeVariableName({"s"}), (Strings{"server.net.port"}));
    EXPECT_EQ(console_->completeVariableName({"z"}), Strings{});
    EXPECT_EQ(console_->completeVariableName({"a", "b"}), Strings{});
}

TEST(ConsoleCommonPrefixTest, Table)
{
    struct Case
    {
        std::string partial;
        Strings candidates;
        std::string completed;
    };
    // A single candidate is finished with a blank. Two candidates get none, even when they are
    // equal, as in the second row. When they share nothing, as abc and xyz do, the typed text
    // stays; an empty list changes nothing either.
    const std::vector<Case> cases = {
        {"", {"abc", "abd"}, "ab"},
        {"a", {"abc", "abc"}, "abc"},
        {"a", {"abc", "ab"}, "ab"},
        {"a", {"ab", "abc"}, "ab"},
        {"a", {"abc", "xyz"}, "a"},
        {"ab", {"abc"}, "abc "},
        {"", {}, ""},
        // Candidates that do not begin with the partial text are not checked,
        // but are never read past their end.
        {"abcdef", {"ab"}, "abcdef "},
        {"abcdef", {"ab", "abx"}, "abcdef"},
    };
    for (const Case& c : cases)
    {
        std::string partial = c.partial;
        // A static function, so this table needs no console and no fixture.
        Console::completeCommonPrefix(partial, c.candidates);
        EXPECT_EQ(partial, c.completed) << "partial: \"" << c.partial << "\"";
    }
}

TEST_F(ConsoleTest, BuiltInCommandAnswers)
{
    float speed = 4.0f;
    std::string name = "old";
    console_->addVariable("tank.speed", &speed, group_);
    console_->addVariable("player.name", &name, group_);
    struct Case
    {
        std::string line;
        std::string answer;
    };
    // The rows build on each other: after "set tank.speed 2.5" the later rows expect 2.5, and a
    // value that does not parse leaves it there. set looks up the name before it asks for a value,
    // so "set tank.sped" is an unknown variable while "set tank.speed" lacks an argument. The
    // words of a text value are joined by single blanks, whatever was typed between them.
    const std::vector<Case> cases = {
        {"show", "Invalid number of arguments."},
        {"show tank.speed extra", "Invalid number of arguments."},
        {"show tank.sped", "Variable unknown."},
        {"show tank.speed", "4"},
        {"set", "Invalid number of arguments."},
        {"set tank.sped 1", "Variable unknown."},
        {"set tank.sped", "Variable unknown."},
        {"set tank.speed", "Invalid number of arguments."},
        {"set tank.speed 2.5", ""},
        {"show tank.speed", "2.5"},
        {"set tank.speed fast", "Cannot parse input"},
        {"show tank.speed", "2.5"},
        {"set player.name  new   name ", ""},
        {"show player.name", "new name"},
        {"plot", "Invalid number of arguments."},
        {"plot a b", "Invalid number of arguments."},
        {"plot nothing", "Variable unknown."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(console_->executeCommand(c.line), c.answer) << "line: \"" << c.line << "\"";
    }
}

TEST_F(ConsoleTest, SetLogsTheValueTextItRead)
{
    std::string words;
    console_->addVariable("chat.motd", &words, group_);
    LogCapture capture;
    EXPECT_EQ(console_->executeCommand("set chat.motd 1   2"), "");
    EXPECT_EQ(words, "1 2");
    // The logged text has a blank after each word, the last one too; the variable itself gets "1
    // 2" without it.
    EXPECT_NE(capture.text().find("Set chat.motd to 1 2 \n"), std::string::npos) << capture.text();
}

// Lines come from the remote console too: a line break or carriage return
// in one must not start a log line of its own. A word ends at a line break;
// a carriage return stays in it.
TEST_F(ConsoleTest, ALineBreakInACommandLineStaysOnItsLogLine)
{
    std::string words;
    console_->addVariable("chat.motd", &words, group_);
    console_->addFunction(
        "boom", [](const Strings&) -> std::string { throw Exception("disk on fire"); }, emptyCompletionList,
        group_);
    LogCapture capture;
    // The carriage return does not separate words, so it reaches the variable as part of the
    // value, and only the log line has to escape it.
    console_->executeCommand("set chat.motd a\rERROR : forged");
    // boom is called with a alone, but the log names the whole command line, including the part
    // after the break.
    console_->executeCommand("boom a\nERROR : forged");
    // The log holds a backslash followed by x0d as plain characters, not the control character.
    EXPECT_NE(capture.text().find("Set chat.motd to a\\x0dERROR : forged"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("Console::executeCommand(boom a\\x0aERROR : forged)"), std::string::npos)
        << capture.text();
    // Line breaks as such are normal in a log, so the search is for one directly before the forged
    // text. A carriage return must not occur at all.
    EXPECT_EQ(capture.text().find("\nERROR : forged"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find('\r'), std::string::npos) << capture.text();
}

TEST_F(ConsoleTest, ThrowingFunctionAnswersInnermostMessage)
{
    console_->addFunction(
        "boom",
        [](const Strings&) -> std::string {
            Exception e("disk on fire");
            // The history entry is added before the throw, so the console's own entry goes in
            // front of it: outermost caller first, the actual message last.
            e.addHistory("Saver::save");
            throw e;
        },
        emptyCompletionList, group_);
    // Throws a type outside the Exception family to show the limit of what the console catches.
    console_->addFunction(
        "crash", [](const Strings&) -> std::string { throw std::runtime_error("not ours"); },
        emptyCompletionList, group_);

    std::vector<std::string> fired;
    // Observers of event 0 receive the exception as an untyped pointer. The console has added its
    // own entry by then, so the text copied here is the whole chain.
    console_->addObserver(
        [&fired](Observable*, void* data, std::uint32_t event) {
            EXPECT_EQ(event, 0u);
            fired.push_back(static_cast<Exception*>(data)->getMessage());
        },
        0, group_);

    LogCapture capture;
    // The user sees the innermost message only; the chain goes to the log and to the observers.
    EXPECT_EQ(console_->executeCommand("boom now"), "disk on fire");

    const std::string chain = "Console::executeCommand(boom now)" + Exception::separator() + "Saver::save" +
                              Exception::separator() + "disk on fire";
    EXPECT_NE(capture.text().find(chain + "\n"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("ERROR"), std::string::npos);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired.front(), chain);

    // The console stays usable; foreign exceptions are not its business.
    EXPECT_THROW(console_->executeCommand("crash"), std::runtime_error);
    EXPECT_EQ(console_->executeCommand("show"), "Invalid number of arguments.");
}

TEST_F(ConsoleTest, FunctionMayRemoveItselfWhileRunning)
{
    console_->addFunction(
        "once",
        [this](const Strings&) {
            // The function goes on after its own entry is gone, so executeCommand must not rely on
            // that entry until the call has returned.
            console_->removeFunction("once");
            return std::string("done");
        },
        emptyCompletionList, group_);
    EXPECT_EQ(console_->executeCommand("once"), "done");
    EXPECT_EQ(console_->findFunction("once"), -1);
}

TEST(ConsoleMaskTest, Table)
{
    // The word after which text is hidden may be passwd itself or a name ending in passwd or
    // password, in either case. The rest of that line becomes one blank and ***, so "  passwd
    // hunter2  more" keeps its leading blanks only. Each line of a text is handled separately, and
    // a name with nothing behind it is unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rcon passwd hunter2", "rcon passwd ***"},
        {"passwd hunter2", "passwd ***"},
        {"  passwd   hunter2  more", "  passwd ***"},
        {"set server.puppet_master.rcon_passwd hunter2", "set server.puppet_master.rcon_passwd ***"},
        {"set server.Login_Password a b", "set server.Login_Password ***"},
        {"rcon\tpasswd\thunter2", "rcon\tpasswd ***"},
        {"show x\npasswd hunter2", "show x\npasswd ***"},
        {"show server.rcon_passwd", "show server.rcon_passwd"},
        {"passwd", "passwd"},
        {"set tank.speed 2", "set tank.speed 2"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Console::maskSecrets(c.first), c.second) << "line: \"" << c.first << "\"";
    }
}

TEST_F(ConsoleTest, PasswordsStayOutOfHistoryAndLog)
{
    std::string password = "old";
    console_->addVariable("server.settings.login_passwd", &password, group_);
    console_->addFunction(
        "rcon", [](const Strings&) -> std::string { throw Exception("not connected"); }, emptyCompletionList,
        group_);

    LogCapture capture;
    EXPECT_EQ(console_->executeCommand("set server.settings.login_passwd hunter2"), "");
    // Masking concerns what is recorded, not what is done: the variable gets the real text.
    EXPECT_EQ(password, "hunter2");
    // The throw makes the console log the command line, which is a second way for the password to
    // reach the log.
    EXPECT_EQ(console_->executeCommand("rcon passwd hunter2"), "not connected");
    // An unknown command is echoed in its answer, so the echo has to be masked as well.
    EXPECT_EQ(console_->executeCommand("passwd hunter2"),
              "passwd ***: Unknown command. Use TAB for autocompletion.");

    EXPECT_EQ(capture.text().find("hunter2"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("Set server.settings.login_passwd to ***"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("Console::executeCommand(rcon passwd ***)"), std::string::npos)
        << capture.text();
    for (const std::string& line : console_->getHistory())
    {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    // The history stores the masked line, so the password cannot be recalled and run again from
    // there.
    EXPECT_EQ(console_->getPreviousCommand(), "passwd ***");
}

TEST_F(ConsoleTest, PlotTogglesGraphsAndRemovalEndsThem)
{
    float a = 1.0f, b = 2.0f;
    console_->addVariable("a", &a, group_);
    console_->addVariable("b", &b, group_);

    EXPECT_EQ(console_->executeCommand("plot a"), "");
    EXPECT_EQ(console_->executeCommand("plot b"), "");
    EXPECT_EQ(graphedNames(), (Strings{"a", "b"}));
    // A second plot of the same variable ends its graph and leaves the other one alone.
    EXPECT_EQ(console_->executeCommand("plot a"), "");
    EXPECT_EQ(graphedNames(), (Strings{"b"}));

    // The graph reads the live variable through its own copy of the value.
    b = 7.0f;
    // The graph takes over the new value only when it is updated.
    VariableWatcher::instance().updateAll();
    EXPECT_EQ(VariableWatcher::instance().getGraphs().front()->getText(), "7");

    // Deregistering the variable ends its graph too, so none goes on showing a variable its owner
    // has withdrawn.
    group_.deregister(ConsoleVariableFp("b", std::weak_ptr<Console>()));
    EXPECT_EQ(graphedNames(), Strings{});
}

TEST_F(ConsoleTest, StoresAndRestoresGraphedVariables)
{
    // Of this process alone: other test programs may run this test at once.
    const std::string path = ::testing::TempDir() + "console_state_test_" + std::to_string(getpid()) + ".txt";
    writeFile(path, "untouched");
    // Without graphs nothing is written, not even an empty file, so the earlier content survives.
    console_->storeState(path);
    EXPECT_EQ(readFile(path), "untouched");

    float a = 1.0f, b = 2.0f;
    console_->addVariable("net.a", &a, group_);
    console_->addVariable("net.b", &b, group_);
    console_->executeCommand("plot net.b");
    console_->executeCommand("plot net.a");
    console_->storeState(path);
    // Names stand in the order they were plotted, each followed by a blank.
    EXPECT_EQ(readFile(path), "net.b net.a ");

    // Both graphs are ended first, so the ones found after restoring can only come from the file.
    VariableWatcher::instance().remove("net.a");
    VariableWatcher::instance().remove("net.b");
    // Mixes a name that no longer exists, a repeated name and different kinds of white space. The
    // unknown name is passed over, and the second net.a does not switch its graph off as a second
    // plot would.
    writeFile(path, "net.gone net.a\n  net.b\tnet.a");
    console_->restoreState(path);
    EXPECT_EQ(graphedNames(), (Strings{"net.a", "net.b"}));

    std::remove(path.c_str());
    // A missing file is no error and leaves the present graphs as they are.
    console_->restoreState(path);
    EXPECT_EQ(graphedNames(), (Strings{"net.a", "net.b"}));
}

TEST_F(ConsoleTest, OutputCallbackReceivesPrintedText)
{
    std::string received;
    // Text printed while no callback is set is lost; it is not delivered later.
    console_->print("dropped");
    console_->setOutputCallback([&received](const std::string& text) { received += text; });
    console_->print("one ");
    console_->print("two");
    EXPECT_EQ(received, "one two");
    // An empty callback turns the output off again.
    console_->setOutputCallback(nullptr);
    console_->print("three");
    EXPECT_EQ(received, "one two");
}

TEST_F(ConsoleTest, DestructionReportsLeftoversAndLeavesHandlesHarmless)
{
    float a = 0.0f;
    // A local group that outlives the console, which is destroyed further down while this group
    // still holds two handles.
    RegisteredFpGroup lateOwner;
    console_->addVariable("late.var", &a, lateOwner);
    console_->addFunction(
        "late_fun", [](const Strings&) { return std::string(); }, emptyCompletionList, lateOwner);
    // The console's own group is meant for entries that live as long as the console, so these are
    // not reported as leftovers.
    console_->addFunction(
        "global_fun", [](const Strings&) { return std::string(); }, emptyCompletionList,
        console_->getGlobalFpGroup());

    ::testing::internal::CaptureStderr();
    // The destructor writes its reports to the error stream, so the capture has to be running
    // already.
    console_.reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Deleting still registered console variable late.var\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Deleting still registered console function late_fun\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("global_fun"), std::string::npos) << err;
    // The built-in functions are still registered at this point as well, but go without a message.
    EXPECT_EQ(err.find("Deleting still registered console function set"), std::string::npos) << err;

    // The owner outlived the console: its deregistration must not reach it.
    EXPECT_EQ(lateOwner.size(), 2u);
    lateOwner.deregisterAll();
    EXPECT_TRUE(lateOwner.empty());
}
