/*
 * Formats two counts as the cell's text but compares cells by the numbers themselves.
 */
#include "menus/ServerListPlayerElement.h"

#include <string>

ServerListPlayerElement::ServerListPlayerElement(unsigned current, unsigned maximum)
    : MenuListboxItem(std::to_string(current) + " / " + std::to_string(maximum), 0, SMALL_FONT),
      current_(current), maximum_(maximum)
{}

bool ServerListPlayerElement::operator<(const CEGUI::ListboxItem& rhs) const
{
    const auto* other = dynamic_cast<const ServerListPlayerElement*>(&rhs);
    // A cell of another type has no counts, so the texts are compared.
    if (!other)
        return CEGUI::ListboxTextItem::operator<(rhs);
    // 8 / 8 comes before 2 / 16, and 2 / 16 before 10 / 16.
    if (maximum_ != other->maximum_)
        return maximum_ < other->maximum_;
    return current_ < other->current_;
}

bool ServerListPlayerElement::operator>(const CEGUI::ListboxItem& rhs) const
{
    const auto* other = dynamic_cast<const ServerListPlayerElement*>(&rhs);
    if (!other)
        return CEGUI::ListboxTextItem::operator>(rhs);
    if (maximum_ != other->maximum_)
        return maximum_ > other->maximum_;
    return current_ > other->current_;
}
