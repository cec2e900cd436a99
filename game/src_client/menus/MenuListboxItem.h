#pragma once

#include <string>

#include <CEGUI/widgets/ListboxTextItem.h>

#include "menus/GuiText.h"

// A text row of the menu screens' lists and combo boxes, in the menus' look:
// the given font and the lists' look. Texts may come
// from servers, levels or other players, so they are shown as they are,
// never read as markup. Deleted by the list that holds it.
class MenuListboxItem : public CEGUI::ListboxTextItem
{
public:
    static constexpr const char* FONT = "MainMenu";
    static constexpr const char* SMALL_FONT = "MainMenuSmall";

    MenuListboxItem(const std::string& text, unsigned item_id, const char* font = FONT);

    std::string getTextUtf8() const { return getText().c_str(); }
};
