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

namespace
{
const char REPLACEMENT_CHARACTER[] = "\xEF\xBF\xBD";

// The length of the valid sequence at text[i], 0 when it is invalid; then
// `prefix` is how many of its bytes form the maximal part to replace.
size_t validSequenceLength(const std::string& text, size_t i, size_t& prefix)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    prefix = 1;
    if (lead < 0x80)
        return 1;
    size_t length;
    // The range of the second byte narrows for the leads whose plain range
    // would admit overlong forms, surrogates or code points beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    else
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        if (i + k >= text.size())
            return 0;
        const unsigned char c = byte(i + k);
        if (k == 1 ? (c < low || c > high) : !isUtf8ContinuationByte(char(c)))
            return 0;
        prefix = k + 1;
    }
    return length;
}
} // namespace

std::string toValidUtf8(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        size_t prefix;
        const size_t length = validSequenceLength(text, i, prefix);
        if (length)
        {
            result.append(text, i, length);
            i += length;
        }
        else
        {
            result += REPLACEMENT_CHARACTER;
            i += prefix;
        }
    }
    return result;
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
