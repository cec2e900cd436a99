/*
 * Keeps an exception's message in a string stream that grows at the end through insertion and at
 * the front through addHistory. Copies and edits rebuild the stream from its text, so each must
 * leave the write position at the end.
 */
#include "Exception.h"

#include <iomanip>

namespace
{
// Function-local static: exists before any exception can be built, also from
// static initialisers of other translation units.
const std::string& contextSeparator()
{
    static const std::string separator(" ->\n\t\t\t");
    return separator;
}

// Pads to eight digits: 0x1A becomes 0000001A.
std::string hexTag(std::uint32_t tag)
{
    std::ostringstream out;
    out << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << tag;
    return out.str();
}
} // namespace

Exception::Exception() = default;

// `ate` so that later insertions append behind the initial text instead of
// overwriting it from position 0.
Exception::Exception(const std::string& message) : stream_(message, std::ios_base::out | std::ios_base::ate)
{}

// Only the text is copied; format flags such as std::hex start again at their defaults.
Exception::Exception(const Exception& other)
    : stream_(other.stream_.str(), std::ios_base::out | std::ios_base::ate)
{}

Exception& Exception::operator=(const Exception& other)
{
    if (this != &other)
    {
        stream_.str(other.stream_.str());
        // A default-constructed stream lacks `ate`, so str() puts its write position at 0 and the
        // next insertion would overwrite the text.
        stream_.seekp(0, std::ios_base::end);
    }
    return *this;
}

std::string Exception::getMessage() const { return stream_.str(); }

void Exception::addHistory(const std::string& context)
{
    const std::string old = stream_.str();
    stream_.str(context + separator() + old);
    stream_.seekp(0, std::ios_base::end);
}

// Searches from the end, since addHistory puts newer context in front. Without a separator the
// whole message is the original.
std::string Exception::getOriginalMessage() const
{
    const std::string message = stream_.str();
    const std::size_t pos = message.rfind(separator());
    if (pos == std::string::npos)
        return message;
    return message.substr(pos + separator().size());
}

const std::string& Exception::separator() { return contextSeparator(); }

std::ostream& operator<<(std::ostream& out, const Exception& e)
{
    const std::string message = e.getMessage();
    if (message.empty())
        return out << "Undefined error";
    return out << message;
}

namespace serializer
{
InvalidTagException::InvalidTagException(std::uint32_t expected, std::uint32_t read)
    : Exception("Invalid tag encountered. Expected " + hexTag(expected) + ", read " + hexTag(read))
{}
} // namespace serializer
