/*
 * Keeps a ring of text elements in which a new line overwrites the oldest one. newest_slot_ moves
 * down through the ring, so rising indices from it lead to older lines, and updatePositions turns
 * that order into rows on the screen. last_text_slot_ remembers the newest real line, because the
 * placeholders that addLine and appendToLastLine put in for wrapped rows also take slots.
 */
#include "hud/HudNotificationArea.h"

#include <algorithm>

#include <osg/Geode>

#include "Assert.h"
#include "Color.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "hud/HudTextElement.h"
#include "hud/HudTextureElement.h"

const char* const HudNotificationArea::PLACEHOLDER = "\n";

namespace
{
const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);

// The rows a line takes after wrapping. The line count is worked out when
// the glyphs are laid out, which setting the text does. An empty text and a
// placeholder take one row: a placeholder only holds the row it stands in.
unsigned rowCount(HudTextElement& element)
{
    const std::string text = element.getUtf8Text();
    if (text.empty() || text == HudNotificationArea::PLACEHOLDER)
        return 1;
    return std::max(1u, element.getLineCount());
}
} // namespace

HudNotificationArea::HudNotificationArea(const std::string& name, osg::Geode* geode) : name_(name)
{
    GlobalParameters& parameters = GlobalParameters::instance();
    const unsigned num_lines = *parameters.get<unsigned>("hud." + name + ".num_lines");
    // Every operation works on the newest slot, so an area needs one.
    if (num_lines == 0)
        throw Exception("hud.") << name << ".num_lines must be at least 1";
    label_.resize(num_lines);

    float max_width = 0.0f;
    try
    {
        max_width = static_cast<float>(*parameters.get<unsigned>("hud." + name + ".text_width")) /
                    *parameters.get<float>("hud.ref_screen_height");
    }
    catch (ParamNotFoundException&)
    {
        // osgText takes a maximum width of 0 as no limit, so without the key lines do not wrap.
        max_width = 0.0f;
    }
    for (unsigned i = 0; i < num_lines; ++i)
    {
        label_[i] = new HudTextElement(name);
        label_[i]->setMaximumWidth(max_width);
        geode->addDrawable(label_[i].get());
    }
    // Gives every slot its first position. The rotation goes from 0 to the last slot, and as "" is
    // not a placeholder, last_text_slot_ follows it.
    addLine("", WHITE);
}

HudNotificationArea::~HudNotificationArea()
{
    // The geode holds its own references to the texts, so they would still be drawn after the area
    // is gone if they were not removed here.
    for (std::size_t l = 0; l < label_.size(); ++l)
    {
        OMBREL_ASSERT(label_[l]->getNumParents() == 1);
        if (label_[l]->getNumParents() != 0)
        {
            if (osg::Geode* geode = label_[l]->getParent(0)->asGeode())
                geode->removeDrawable(label_[l].get());
        }
    }
    label_.clear();
}

void HudNotificationArea::addLine(const std::string& text, const Color& colour)
{
    const unsigned n = getNumSlots();
    // One slot down, from 0 round to n - 1: with four slots the order is 3, 2, 1, 0, 3.
    newest_slot_ = (newest_slot_ == 0 ? n : newest_slot_) - 1;
    HudTextElement& slot = *label_[newest_slot_];
    slot.setUtf8Text(text);
    slot.setColor(osg::Vec4(colour.r_, colour.g_, colour.b_, colour.a_));
    if (text != PLACEHOLDER)
        last_text_slot_ = newest_slot_;
    const unsigned rows = rowCount(slot);
    // A text of three rows gets two placeholders, which lift it two rows above the anchor and
    // leave room for the rows hanging below its first. A placeholder counts as one row, so the
    // recursion goes no deeper.
    for (unsigned r = 1; r < rows; ++r)
        addLine(PLACEHOLDER, WHITE);
    updatePositions();
}

void HudNotificationArea::appendToLastLine(const std::string& text)
{
    // clear leaves this index alone, so text appended after it goes into the blanked slot.
    HudTextElement& slot = *label_[last_text_slot_];
    const unsigned before = rowCount(slot);
    slot.setUtf8Text(slot.getUtf8Text() + text);
    // Signed, so that a row count that does not grow adds nothing. Growing from one row to three
    // adds two placeholders, which push this line and the newer ones up.
    const int gained = static_cast<int>(rowCount(slot)) - static_cast<int>(before);
    for (int d = 0; d < gained; ++d)
        addLine(PLACEHOLDER, WHITE);
}

void HudNotificationArea::updatePositions()
{
    GlobalParameters& parameters = GlobalParameters::instance();
    const unsigned n = getNumSlots();
    for (unsigned i = 0; i < n; ++i)
    {
        const Vector2d anchor = HudTextureElement::readPosition(name_);
        const float row_height = *parameters.get<float>("hud." + name_ + ".char_size") /
                                 *parameters.get<float>("hud.ref_screen_height");
        // With four slots and the newest in 3, the rows from the bottom up are slots 3, 0, 1 and
        // 2.
        label_[(newest_slot_ + i) % n]->setPosition(
            osg::Vec3(anchor.x_, anchor.y_ + static_cast<float>(i) * row_height, 1.0f));
    }
}

void HudNotificationArea::clear()
{
    for (auto& slot : label_)
        slot->setUtf8Text("");
}

std::string HudNotificationArea::getRowText(unsigned row) const
{
    return label_[(newest_slot_ + row) % getNumSlots()]->getUtf8Text();
}
