#include "client/ScoreElement.h"

#include <CEGUI/Exceptions.h>

#include "client/ListLook.h"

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
