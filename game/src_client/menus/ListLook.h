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
