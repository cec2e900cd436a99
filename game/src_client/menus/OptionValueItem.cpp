/*
 * Passes text and id on and takes over the values.
 */
#include "menus/OptionValueItem.h"

#include <utility>

OptionValueItem::OptionValueItem(const std::string& text, unsigned item_id, std::vector<unsigned> values)
    : MenuListboxItem(text, item_id), values_(std::move(values))
{}
