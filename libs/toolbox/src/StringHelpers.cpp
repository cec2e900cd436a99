#include "StringHelpers.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
// The C locale's space class, spelled out so that the process locale and
// bytes above 127 never change what counts as whitespace.
const char* const WHITESPACE = " \t\n\v\f\r";
} // namespace

void trimWhitespace(std::string& s)
{
    const size_t last = s.find_last_not_of(WHITESPACE);
    if (last == std::string::npos)
    {
        s.clear();
        return;
    }
    s.erase(last + 1);
    s.erase(0, s.find_first_not_of(WHITESPACE));
}

std::string convertNewlines(const std::string& s)
{
    std::string result;
    result.reserve(s.size() + s.size() / 16);
    for (char c : s)
    {
        result += c;
        if (c == '\n')
        {
            result += '\r';
        }
    }
    return result;
}

bool fileExists(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    return file != nullptr;
}

void filterByPrefix(const std::string& prefix, std::vector<std::string>& list)
{
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&prefix](const std::string& s) { return s.compare(0, prefix.size(), prefix) != 0; }),
        list.end());
}
