/*
 * A list row that shows its text literally, with CEGUI's markup parsing off, and carries a
 * separate value string.
 */
#include "client/GameTextListboxItem.h"

#include "client/ListLook.h"

GameTextListboxItem::GameTextListboxItem(const std::string& text, unsigned item_id, const std::string& value)
    : CEGUI::ListboxTextItem(CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str())), item_id),
      value_(value)
{
    setTextParsingEnabled(false);
    applyListLook(*this);
}
