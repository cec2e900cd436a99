#pragma once

#include <string>

#include <CEGUI/widgets/ListboxTextItem.h>

// A text cell of the score board and the match summary: dark text, and the
// skin's list selection brush in light blue behind a highlighted row (the
// skin's lists are white, so white text would not show). Names come from
// players, so the text is shown as it is, never read as markup. Deleted by
// the list that holds it.
class ScoreElement : public CEGUI::ListboxTextItem
{
public:
    explicit ScoreElement(const std::string& text);
    ~ScoreElement() override;

    // The shared look of the in-game screens' rows, in the list's font.
    static void applyLook(CEGUI::ListboxTextItem& item);
    // UTF-8 text as the GUI's string, as fromUtf8 makes it.
    static CEGUI::String toGuiString(const std::string& text);

    // Measured once per font: a list asks every cell of every row for its
    // size each time one cell is set, which for a board of n rows is
    // measuring n * n texts glyph by glyph.
    CEGUI::Sizef getPixelSize() const override;
    void setText(const CEGUI::String& text) override;
    // A font scaled with the window keeps its address.
    bool handleFontRenderSizeChange(const CEGUI::Font* const font) override;

private:
    mutable const CEGUI::Font* measured_font_ = nullptr;
    mutable CEGUI::Sizef measured_size_{0.0f, 0.0f};
};
