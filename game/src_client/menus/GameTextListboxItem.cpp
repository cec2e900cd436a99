/*
 * Builds a list row from UTF-8 text and stores the value unchanged beside it.
 */
#include "menus/GameTextListboxItem.h"

#include "menus/GuiText.h"
#include "menus/ListLook.h"

GameTextListboxItem::GameTextListboxItem(const std::string& text, unsigned item_id, const std::string& value)
    : CEGUI::ListboxTextItem(fromUtf8(text), item_id), value_(value)
{
    // Otherwise CEGUI would read square brackets in a name as markup.
    setTextParsingEnabled(false);
    applyListLook(*this);
}
