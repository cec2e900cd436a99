#pragma once

#include "menus/MenuListboxItem.h"

// The player cell of a server browser row, "current / maximum". Sorting by
// it orders servers by capacity, then by occupancy, numerically, where the
// text would put "16" before "2".
class ServerListPlayerElement : public MenuListboxItem
{
public:
    ServerListPlayerElement(unsigned current, unsigned maximum);

    bool operator<(const CEGUI::ListboxItem& rhs) const override;
    bool operator>(const CEGUI::ListboxItem& rhs) const override;

    unsigned getCurrent() const { return current_; }
    unsigned getMaximum() const { return maximum_; }

private:
    unsigned current_;
    unsigned maximum_;
};
