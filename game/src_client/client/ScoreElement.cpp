#include "client/ScoreElement.h"

#include <CEGUI/Exceptions.h>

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

CEGUI::String ScoreElement::toGuiString(const std::string& text)
{
    try
    {
        return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str()));
    }
    catch (CEGUI::Exception&)
    {
        return CEGUI::String(text.c_str());
    }
}
