#include "RegEx.h"

#include <limits>

#include <pcre.h>

#include "Exception.h"

RegEx::RegEx(const std::string& pattern)
{
    const char* error = nullptr;
    int errorOffset = 0;
    regex_ = pcre_compile(pattern.c_str(), PCRE_UTF8, &error, &errorOffset, nullptr);
    if (!regex_)
    {
        throw Exception("RegEx regular expression: ")
            << pattern << " has the following error: " << (error ? error : "unknown error");
    }
}

RegEx::~RegEx() { pcre_free(regex_); }

bool RegEx::matchWhole(const std::string& text) const
{
    // The whole text is the subject, NUL bytes included: a name such as
    // "abc\0/.." must not pass a check by its harmless first part.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    {
        return false;
    }
    int ovector[3] = {0, 0, 0};
    const int rc = pcre_exec(regex_, nullptr, text.data(), static_cast<int>(text.size()), 0, 0, ovector, 3);
    if (rc >= 0)
    {
        return ovector[0] == 0 && static_cast<size_t>(ovector[1]) == text.size();
    }
    switch (rc)
    {
    case PCRE_ERROR_NOMATCH:
    case PCRE_ERROR_NULL:
    // Text that is not valid UTF-8 arrives from outside (player and level
    // names); it simply does not match.
    case PCRE_ERROR_BADUTF8:
        return false;
    default:
        throw Exception("An internal error occurred while attempting to match an invalid RegEx.");
    }
}
