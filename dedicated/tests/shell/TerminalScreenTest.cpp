/*
 * Runs each screen operation on two TerminalScreen objects, one told that it writes to a terminal
 * and one told that it does not, and compares the exact bytes. Plain output must carry the text
 * alone, so that no escape sequences end up in it.
 */
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "TerminalScreen.h"

TEST(TerminalScreenTest, EditorOperationsBecomeAnsiSequencesOnATerminalAndNothingElsewhere)
{
    struct Case
    {
        const char* name;
        std::function<void(ConsoleScreen&)> action;
        std::string terminal;
        std::string plain;
    };
    // Columns count from 0 here but from 1 in the ANSI sequence, so column 12 is sent as 13.
    const Case cases[] = {
        {"write", [](ConsoleScreen& s) { s.write("ab\n"); }, "ab\n", "ab\n"},
        {"left", [](ConsoleScreen& s) { s.moveLeft(); }, "\x1b[D", ""},
        {"right", [](ConsoleScreen& s) { s.moveRight(); }, "\x1b[C", ""},
        {"column 0", [](ConsoleScreen& s) { s.moveToColumn(0); }, "\x1b[1G", ""},
        {"column 12", [](ConsoleScreen& s) { s.moveToColumn(12); }, "\x1b[13G", ""},
        {"clear", [](ConsoleScreen& s) { s.clear(); }, "\x1b[2J\x1b[H", ""},
    };
    for (const Case& c : cases)
    {
        std::ostringstream terminal_out, plain_out;
        TerminalScreen terminal(terminal_out, true);
        TerminalScreen plain(plain_out, false);
        c.action(terminal);
        c.action(plain);
        EXPECT_EQ(c.terminal, terminal_out.str()) << c.name;
        EXPECT_EQ(c.plain, plain_out.str()) << c.name;
    }
}
