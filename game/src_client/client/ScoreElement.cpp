/*
 * A score list row with plain text and the shared list look; applyLook() accepts other text items,
 * so they can match it.
 */
#include "client/ScoreElement.h"

#include "client/GuiText.h"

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

CEGUI::String ScoreElement::toGuiString(const std::string& text) { return fromUtf8(text); }
