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

bool fileExists(const std::string& path);

// Keeps, in order, only the strings that begin with prefix.
void filterByPrefix(const std::string& prefix, std::vector<std::string>& list);
