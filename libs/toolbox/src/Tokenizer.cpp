/*
 * Holds the unread rest of the line in remainder_. The constructor and getNextToken both finish
 * with stripDelimiters, so between calls the rest is either empty or begins with a real token,
 * which is why isEmpty reliably tells whether getNextToken will throw.
 */
#include "Tokenizer.h"

#include "Exception.h"
#include "StringHelpers.h"

namespace
{
bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

// Text from the first line feed on is dropped; without one, find returns npos and substr keeps
// everything.
Tokenizer::Tokenizer(const std::string& text, char delimiter)
    : remainder_(text.substr(0, text.find('\n'))), delimiter_(1, delimiter)
{
    stripDelimiters();
}

std::string Tokenizer::getNextToken()
{
    if (remainder_.empty())
    {
        throw NoMoreTokensException();
    }

    std::string token;
    const size_t pos = remainder_.find(delimiter_);
    if (pos == std::string::npos)
    {
        // The last token: the swap also empties the remainder.
        token.swap(remainder_);
    }
    else
    {
        token = remainder_.substr(0, pos);
        remainder_.erase(0, pos + delimiter_.size());
    }
    // Blanks before the delimiter are still attached: "a ; b" is cut to "a " first.
    trimWhitespace(token);
    stripDelimiters();
    return token;
}

// Leaves the remainder starting and ending with token text, so that runs of
// delimiters and blanks never produce an empty token.
void Tokenizer::stripDelimiters()
{
    for (;;)
    {
        // Trimmed on each round because blanks and delimiters can alternate, as in "; ;a".
        trimWhitespace(remainder_);
        if (!startsWith(remainder_, delimiter_))
        {
            break;
        }
        remainder_.erase(0, delimiter_.size());
    }
    while (endsWith(remainder_, delimiter_))
    {
        remainder_.erase(remainder_.size() - delimiter_.size());
        trimWhitespace(remainder_);
    }
}
