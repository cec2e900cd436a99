#include "menus/MenuListboxItem.h"

#include <CEGUI/CEGUI.h>

#include "menus/ListLook.h"

MenuListboxItem::MenuListboxItem(const std::string& text, unsigned item_id, const char* font)
    : CEGUI::ListboxTextItem(fromUtf8(text), item_id)
{
    setTextParsingEnabled(false);
    // A font the GUI has not loaded (a test over the null renderer) keeps
    // the list's own.
    if (CEGUI::FontManager::getSingleton().isDefined(font))
        setFont(font);
    applyListLook(*this);
}
