/*
 * Converts text between UTF-8 strings and CEGUI's own, and spaces out mode names.
 */
#include "menus/GuiText.h"

#include <cctype>

#include "StringHelpers.h"

CEGUI::String fromUtf8(const std::string& text)
{
    const std::string valid = toValidUtf8(text);
    // The cast picks CEGUI's UTF-8 constructor; the plain char one takes each byte as a character.
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(valid.c_str()));
}

std::string toUtf8(const CEGUI::String& text) { return text.c_str(); }

std::string gameModeLabel(const std::string& mode)
{
    std::string label;
    for (std::size_t i = 0; i < mode.size(); ++i)
    {
        // "TeamCTF" becomes "Team CTF": a capital after another capital gets no space.
        const bool word_start = i > 0 && std::isupper(static_cast<unsigned char>(mode[i])) &&
                                std::islower(static_cast<unsigned char>(mode[i - 1]));
        if (word_start)
            label += ' ';
        label += mode[i];
    }
    return label;
}
