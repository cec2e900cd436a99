#pragma once

#include <cstddef>
#include <deque>
#include <string>

// Turns the bytes a terminal sends into the line editor's key codes. A plain
// byte is its own code; the terminal's escape sequences for the cursor keys
// and Delete become the two-code keys (second code + 256) the editor knows,
// and both erase bytes (8 and 127) become Backspace. Sequences for other keys
// are dropped whole, so that a stray Home or F1 never puts escape text into
// the command line. Owned by the key source that reads the bytes.
class KeyDecoder
{
public:
    enum Key : unsigned
    {
        KEY_BACKSPACE = 8,
        KEY_TAB = 9,
        KEY_LINE_FEED = 10,
        KEY_RETURN = 13,
        KEY_NUMBER_SIGN = 35,
        KEY_DOLLAR_SIGN = 36,
        KEY_UP = 256 + 72,
        KEY_LEFT = 256 + 75,
        KEY_RIGHT = 256 + 77,
        KEY_DOWN = 256 + 80,
        KEY_DELETE = 256 + 83
    };

    // Bytes in the order read; a sequence cut between two reads is completed
    // by the next feed.
    void feed(const char* bytes, std::size_t count);

    // Nothing more came in: an open sequence is a lone Escape key (or a
    // truncated sequence) and is dropped.
    void flush();

    // The oldest decoded key; false when none is waiting.
    bool nextKey(unsigned& code);

    bool hasPendingSequence() const { return !sequence_.empty(); }

private:
    void take(unsigned char byte);
    void finishSequence();

    std::deque<unsigned> keys_;
    // The escape sequence read so far, starting with the escape byte.
    std::string sequence_;
};
