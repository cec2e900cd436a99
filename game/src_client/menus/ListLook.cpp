#include "menus/ListLook.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
    // Room for the cell's inset, and for the header segment's text inset
    // and edges.
    constexpr float PADDING = 12.0f;
    constexpr float HEADER_PADDING = 24.0f;
    constexpr float SPARE = 2.0f;
    const float total = list.getListRenderArea().getWidth();
    std::vector<float> widths(list.getColumnCount(), 0.0f);
    float used = 0.0f;
    for (unsigned column = 0; column < list.getColumnCount(); ++column)
    {
        if (column == flexible_column)
            continue;
        const CEGUI::ListHeaderSegment& header = list.getHeaderSegmentForColumn(column);
        float width = list.getWidestColumnItemWidth(column) + PADDING;
        if (const CEGUI::Font* font = header.getFont())
            width = std::max(width, font->getTextExtent(header.getText()) + HEADER_PADDING);
        widths[column] = std::ceil(width);
        used += widths[column];
    }
    float flexible = 0.0f;
    if (flexible_column < list.getColumnCount())
        flexible = std::max(std::floor(total - used) - SPARE, std::floor(min_flexible_share * total));
    // Columns wider than the list would scroll it sideways by a few pixels:
    // when even the flexible column's least does not leave them room, the
    // others give way alike.
    const float room = std::floor(total - flexible) - SPARE;
    const float scale = used > room && used > 0.0f ? std::max(room, 0.0f) / used : 1.0f;
    for (unsigned column = 0; column < list.getColumnCount(); ++column)
    {
        const float width = column == flexible_column ? flexible : std::floor(widths[column] * scale);
        list.setColumnHeaderWidth(column, CEGUI::UDim(0.0f, width));
    }
}
