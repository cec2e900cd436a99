#include "TerminalScreen.h"

#include <ostream>

TerminalScreen::TerminalScreen(std::ostream& out, bool escapes) : out_(out), escapes_(escapes) {}

void TerminalScreen::write(const std::string& text) { out_ << text << std::flush; }

// A terminal ignores cursor moves past its edges, as the editor expects.
void TerminalScreen::moveLeft() { control("\x1b[D"); }

void TerminalScreen::moveRight() { control("\x1b[C"); }

// Columns count from 1 on the terminal.
void TerminalScreen::moveToColumn(unsigned column) { control("\x1b[" + std::to_string(column + 1) + "G"); }

void TerminalScreen::clear() { control("\x1b[2J\x1b[H"); }

void TerminalScreen::control(const std::string& sequence)
{
    if (escapes_)
        out_ << sequence << std::flush;
}
