#pragma once

#include <string>

// What the line editor does to the console window: write at the cursor and
// move the cursor on the cursor's row. A move the screen cannot make (left
// of column 0) is ignored.
class ConsoleScreen
{
public:
    virtual ~ConsoleScreen() = default;

    // "\n" ends the row and continues at column 0 of the next one.
    virtual void write(const std::string& text) = 0;
    virtual void moveLeft() = 0;
    virtual void moveRight() = 0;
    virtual void moveToColumn(unsigned column) = 0;
    // Blanks the whole screen and puts the cursor at its top-left corner.
    virtual void clear() = 0;
};
