/*
 * Ties a combo box's edit text to its list entries by comparing texts: the edit text alone tells
 * which entry counts as chosen, so selecting an entry here also rewrites that text.
 */
#include "menus/MenuCombobox.h"

#include <CEGUI/CEGUI.h>

CEGUI::ListboxItem* findChosenEntry(const CEGUI::Combobox& box)
{
    const CEGUI::String& text = box.getText();
    for (std::size_t i = 0; i < box.getItemCount(); ++i)
        if (box.getListboxItemFromIndex(i)->getText() == text)
            return box.getListboxItemFromIndex(i);
    return nullptr;
}

bool selectMatchingEntries(CEGUI::Combobox& box,
                           const std::function<bool(const CEGUI::ListboxItem&)>& matches)
{
    bool found = false;
    for (std::size_t i = 0; i < box.getItemCount(); ++i)
    {
        CEGUI::ListboxItem* item = box.getListboxItemFromIndex(i);
        if (!matches(*item))
            continue;
        // Old selections are dropped only once a match turns up, so a failed search changes
        // nothing. With several matches the last one's text stays.
        if (!found)
            box.clearAllSelections();
        found = true;
        box.setItemSelectState(item, true);
        box.setText(item->getText());
    }
    return found;
}

void selectFirstEntry(CEGUI::Combobox& box)
{
    if (box.getItemCount() == 0)
        return;
    CEGUI::ListboxItem* first = box.getListboxItemFromIndex(0);
    box.clearAllSelections();
    box.setItemSelectState(first, true);
    box.setText(first->getText());
}
