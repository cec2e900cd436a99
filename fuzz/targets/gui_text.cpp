// The GUI's text path: any bytes (a name, a chat line, a server-list record)
// become a GUI string through the client's one conversion. Its decoder
// trusts its input, so what reaches it must be valid UTF-8: the text comes
// back as the repaired input, and a second pass changes nothing.

#include <string>

#include "FuzzSupport.h"
#include "StringHelpers.h"
#include "menus/GuiText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The GUI's strings end at the first zero byte, as the C strings they
    // are made from.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    const std::string shown = toUtf8(fromUtf8(text));
    fuzz::check(shown == toValidUtf8(text));
    fuzz::check(toUtf8(fromUtf8(shown)) == shown);
    return 0;
}

std::vector<fuzz::Bytes> fuzz::seeds()
{
    const std::string texts[] = {
        "Player",
        "hi\xF0",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "\xED\xA0\x80\xC0\xAF\xF4\x90\x80\x80",
        "\xE2\x82",
        "[colour='FFFF0000']red",
    };
    std::vector<Bytes> out;
    for (const std::string& t : texts)
        out.push_back(bytesOf(t));
    return out;
}
