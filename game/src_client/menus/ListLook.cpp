#include "menus/ListLook.h"

#include <algorithm>
#include <cmath>

#include <CEGUI/Font.h>
#include <CEGUI/ImageManager.h>
#include <CEGUI/widgets/ListHeaderSegment.h>
#include <CEGUI/widgets/ListboxTextItem.h>
#include <CEGUI/widgets/MultiColumnList.h>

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

void fitColumnsToText(CEGUI::MultiColumnList& list, unsigned flexible_column, float min_flexible_share)
{
    // Room for the header segment's edges and the cell's inset.
    constexpr float PADDING = 12.0f;
    constexpr float SPARE = 2.0f;
    const float total = list.getListRenderArea().getWidth();
    float used = 0.0f;
    for (unsigned column = 0; column < list.getColumnCount(); ++column)
    {
        if (column == flexible_column)
            continue;
        const CEGUI::ListHeaderSegment& header = list.getHeaderSegmentForColumn(column);
        float width = list.getWidestColumnItemWidth(column);
        if (const CEGUI::Font* font = header.getFont())
            width = std::max(width, font->getTextExtent(header.getText()));
        width = std::ceil(width + PADDING);
        list.setColumnHeaderWidth(column, CEGUI::UDim(0.0f, width));
        used += width;
    }
    if (flexible_column >= list.getColumnCount())
        return;
    const float rest = std::floor(total - used) - SPARE;
    list.setColumnHeaderWidth(flexible_column,
                              CEGUI::UDim(0.0f, std::max(rest, std::floor(min_flexible_share * total))));
}
