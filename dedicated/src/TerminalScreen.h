#pragma once

#include <iosfwd>

#include "ConsoleScreen.h"

// The console window as a terminal: cursor moves and clearing as ANSI escape
// sequences on a stream, normally standard output (the stream the log writes
// to, so that both stay in order). Without escapes, for an output that is no
// terminal (a file, a pipe), only the text is written. Every call flushes, so
// an echoed key shows at once.
class TerminalScreen : public ConsoleScreen
{
public:
    // Not owned: the stream must outlive this object.
    TerminalScreen(std::ostream& out, bool escapes);

    void write(const std::string& text) override;
    void moveLeft() override;
    void moveRight() override;
    void moveToColumn(unsigned column) override;
    void clear() override;

private:
    void control(const std::string& sequence);

    std::ostream& out_;
    bool escapes_;
};
