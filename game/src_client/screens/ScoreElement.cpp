#include "screens/ScoreElement.h"

#include "menus/GuiText.h"

#include "menus/ListLook.h"

ScoreElement::ScoreElement(const std::string& text) : CEGUI::ListboxTextItem(toGuiString(text), 0)
{
    applyLook(*this);
}

ScoreElement::~ScoreElement() = default;

void ScoreElement::applyLook(CEGUI::ListboxTextItem& item)
{
    item.setTextParsingEnabled(false);
    applyListLook(item);
}

CEGUI::String ScoreElement::toGuiString(const std::string& text) { return fromUtf8(text); }
