#pragma once

#include <string>
#include <vector>

#include "menus/MenuListboxItem.h"

// An entry of an options combo box: its text ("1024x768", "High") and the
// setting value(s) it stands for (width and height; a quality level; the
// terrain's start grid, number of grids and grid size). The screen shows a
// setting by selecting the entry whose values equal it.
class OptionValueItem : public MenuListboxItem
{
public:
    OptionValueItem(const std::string& text, unsigned item_id, std::vector<unsigned> values);

    const std::vector<unsigned>& getValues() const { return values_; }

private:
    std::vector<unsigned> values_;
};
