#include "client/MenuListboxItem.h"

#include <CEGUI/CEGUI.h>

namespace
{
const char* const SELECTION_BRUSH = "WindowsLook/MultiListSelectionBrush";
}

MenuListboxItem::MenuListboxItem(const std::string& text, unsigned item_id, const char* font)
    : CEGUI::ListboxTextItem(fromUtf8(text), item_id)
{
    setTextParsingEnabled(false);
    // A font the GUI has not loaded (a test over the null renderer) keeps
    // the list's own.
    if (CEGUI::FontManager::getSingleton().isDefined(font))
        setFont(font);
    if (CEGUI::ImageManager::getSingleton().isDefined(SELECTION_BRUSH))
        setSelectionBrushImage(SELECTION_BRUSH);
    setSelectionColours(CEGUI::Colour(1.0f, 1.0f, 1.0f, 1.0f));
    setTextColours(CEGUI::Colour(1.0f, 1.0f, 1.0f, 1.0f));
}
