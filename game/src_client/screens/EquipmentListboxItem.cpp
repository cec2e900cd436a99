/*
 * Passes the shown text through ScoreElement's conversion and look, while the description stays an
 * unconverted std::string for the screen to fetch.
 */
#include "screens/EquipmentListboxItem.h"

#include "screens/ScoreElement.h"

EquipmentListboxItem::EquipmentListboxItem(const std::string& text, unsigned item_id,
                                           const std::string& description)
    : CEGUI::ListboxTextItem(ScoreElement::toGuiString(text), item_id), description_(description)
{
    ScoreElement::applyLook(*this);
}

EquipmentListboxItem::~EquipmentListboxItem() = default;
