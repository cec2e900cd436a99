#include "menus/ListLook.h"

#include <CEGUI/ImageManager.h>
#include <CEGUI/widgets/ListboxTextItem.h>

namespace
{
const char* const SELECTION_BRUSH = "WindowsLook/Background";
}

void applyListLook(CEGUI::ListboxTextItem& item)
{
    // Without the skin (a test over the null renderer) the list's own stays.
    if (CEGUI::ImageManager::getSingleton().isDefined(SELECTION_BRUSH))
        item.setSelectionBrushImage(SELECTION_BRUSH);
    item.setSelectionColours(CEGUI::Colour(0.6f, 0.75f, 1.0f, 1.0f));
    item.setTextColours(CEGUI::Colour(0.0f, 0.0f, 0.0f, 1.0f));
}
