#pragma once

#include <string>

#include <CEGUI/widgets/ListboxTextItem.h>

// One choice of an equipment slot in the equipment screen's drop-down lists:
// its shown name, its id within the slot and the description the screen
// shows while it is highlighted. Deleted by the list that holds it.
class EquipmentListboxItem : public CEGUI::ListboxTextItem
{
public:
    EquipmentListboxItem(const std::string& text, unsigned item_id, const std::string& description);
    ~EquipmentListboxItem() override;

    const std::string& getDescription() const { return description_; }

private:
    std::string description_;
};
