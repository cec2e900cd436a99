#pragma once

#include <functional>
#include <string>

namespace CEGUI
{
class Combobox;
class ListboxItem;
} // namespace CEGUI

// What the menu screens do with their combo boxes: the entry a player chose
// is the one whose text equals the box's edit text; a setting is shown by
// selecting every entry that stands for it.

// The entry whose text equals the edit text, or null.
CEGUI::ListboxItem* findChosenEntry(const CEGUI::Combobox& box);

// Selects every entry for which matches is true and puts its text into the
// edit text. False, with selection and text unchanged, when none matches.
bool selectMatchingEntries(CEGUI::Combobox& box,
                           const std::function<bool(const CEGUI::ListboxItem&)>& matches);

// Selects the first entry, if any, and puts its text into the edit text.
void selectFirstEntry(CEGUI::Combobox& box);
