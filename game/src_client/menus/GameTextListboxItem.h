#pragma once

#include <string>

#include <CEGUI/widgets/ListboxTextItem.h>

// A text row of a list or combo box that keeps a value string for its
// owner (the host screen's choices: a level's folder name beside its shown
// title). The text may come from players or level files, so it is shown as
// it is, never read as markup. Deleted by the list that holds it.
class GameTextListboxItem : public CEGUI::ListboxTextItem
{
public:
    GameTextListboxItem(const std::string& text, unsigned item_id, const std::string& value);

    const std::string& getValue() const { return value_; }

private:
    std::string value_;
};
