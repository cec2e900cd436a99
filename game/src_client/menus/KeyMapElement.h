#pragma once

#include <string>

#include "menus/MenuListboxItem.h"

// A cell of the options screen's key list. In the action column of a binding
// row it keeps the four-character prefix of the key-map entry ("key."), so
// that prefix and text give the entry's name again; other cells keep "".
class KeyMapElement : public MenuListboxItem
{
public:
    KeyMapElement(const std::string& text, const std::string& kept);

    const std::string& getKept() const { return kept_; }

private:
    std::string kept_;
};
