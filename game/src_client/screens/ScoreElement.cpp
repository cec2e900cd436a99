/*
 * A list text item that remembers its measured size until its font or text changes.
 */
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
    // With parsing on, a name containing "[colour=...]" would be taken as markup instead of being
    // shown.
    item.setTextParsingEnabled(false);
    applyListLook(item);
}

CEGUI::String ScoreElement::toGuiString(const std::string& text) { return fromUtf8(text); }

CEGUI::Sizef ScoreElement::getPixelSize() const
{
    const CEGUI::Font* font = getFont();
    // Without a font nothing is remembered, so a font set later is still measured.
    if (!font)
        return CEGUI::ListboxTextItem::getPixelSize();
    if (font != measured_font_)
    {
        measured_size_ = CEGUI::ListboxTextItem::getPixelSize();
        measured_font_ = font;
    }
    return measured_size_;
}

void ScoreElement::setText(const CEGUI::String& text)
{
    measured_font_ = nullptr;
    CEGUI::ListboxTextItem::setText(text);
}

bool ScoreElement::handleFontRenderSizeChange(const CEGUI::Font* const font)
{
    // The font pointer stays equal after a resize, so getPixelSize() couldn't notice the change by
    // itself.
    measured_font_ = nullptr;
    return CEGUI::ListboxTextItem::handleFontRenderSizeChange(font);
}
