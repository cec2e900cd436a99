#pragma once

#include <string>

struct real_pcre;

// A compiled UTF-8 regular expression that answers one question: does it
// match a whole text. Each owner compiles its own pattern.
class RegEx
{
public:
    // Throws Exception with PCRE's message when the pattern does not compile.
    explicit RegEx(const std::string& pattern);
    ~RegEx();

    RegEx(const RegEx&) = delete;
    RegEx& operator=(const RegEx&) = delete;

    // False for texts that are not valid UTF-8 or that hold a NUL byte.
    bool matchWhole(const std::string& text) const;

private:
    real_pcre* regex_ = nullptr;
};
