#include "menus/GuiText.h"

#include "StringHelpers.h"

CEGUI::String fromUtf8(const std::string& text)
{
    const std::string valid = toValidUtf8(text);
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(valid.c_str()));
}

std::string toUtf8(const CEGUI::String& text) { return text.c_str(); }
