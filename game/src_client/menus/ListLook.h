#pragma once

namespace CEGUI
{
class ListboxTextItem;
} // namespace CEGUI

// The look of a text row in any list or combo box of the menus and the
// in-game screens. The shipped skin draws its lists white, and a list row
// carries its own text colour, so every row takes dark text and a light
// selection under which that text stays readable. The selection is drawn
// with the skin's plain background image: its list selection brush is too
// small an image to stretch over a row.
void applyListLook(CEGUI::ListboxTextItem& item);

namespace CEGUI
{
class MultiColumnList;
} // namespace CEGUI

// Sizes a list's columns to what they show, in whole pixels: every column
// but the flexible one as wide as its header text or its widest cell, the
// flexible one (free text such as a name) the rest of the list's width, but
// never less than min_flexible_share of it; where that leaves the others too
// little room, they are narrowed alike. The columns never reach past the
// list (the last fraction of a pixel would bring up the horizontal scroll
// bar): they stay a little short of its width.
void fitColumnsToText(CEGUI::MultiColumnList& list, unsigned flexible_column, float min_flexible_share);
