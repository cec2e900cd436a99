#include "client/ScoreElement.h"

#include "client/GuiText.h"

ScoreElement::ScoreElement(const std::string& text) : CEGUI::ListboxTextItem(toGuiString(text), 0)
{
    applyLook(*this);
}

ScoreElement::~ScoreElement() = default;

void ScoreElement::applyLook(CEGUI::ListboxTextItem& item)
{
    item.setTextParsingEnabled(false);
    item.setSelectionBrushImage("WindowsLook/Background");
    item.setSelectionColours(CEGUI::Colour(0.6f, 0.75f, 1.0f, 1.0f));
    item.setTextColours(CEGUI::Colour(0.0f, 0.0f, 0.0f, 1.0f));
}

CEGUI::String ScoreElement::toGuiString(const std::string& text) { return fromUtf8(text); }
