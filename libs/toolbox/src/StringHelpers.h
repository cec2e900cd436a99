#pragma once

#include <string>
#include <vector>

// Small text and file helpers shared by the console, the log and the readers
// of configuration and model files.

// Removes leading and trailing C-locale whitespace; bytes 128-255 count as text.
void trimWhitespace(std::string& s);

// Every line feed becomes "\n\r", for terminals that need explicit returns.
std::string convertNewlines(const std::string& s);

// Text from the network or a file as valid UTF-8: each maximal part of an
// invalid sequence (a stray or truncated byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF) becomes U+FFFD. Decoders that
// trust their input (the GUI's) read past the end of a truncated sequence.
std::string toValidUtf8(const std::string& text);

// A byte after the first of a UTF-8 character (10xxxxxx): a text cut there
// would split the character.
constexpr bool isUtf8ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A C0 control byte (line breaks and tabs among them) or DEL: no file name
// and no one-line text from outside has one.
constexpr bool isControlByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

bool fileExists(const std::string& path);

// Keeps, in order, only the strings that begin with prefix.
void filterByPrefix(const std::string& prefix, std::vector<std::string>& list);
