#pragma once

#include <string>
#include <vector>

#include <osg/ref_ptr>

class Color;
class HudTextElement;

namespace osg
{
class Geode;
}

// A block of HUD text lines that rotate through a fixed number of slots,
// stacked upward from the anchor of the keys "hud." + name + ".": the newest
// line at the anchor, each older one a character height higher. A line
// longer than ".text_width" wraps; the rows it takes below its first one are
// held by placeholder lines ("\n"). Owned by the GameHud; its text elements
// hang in the geode given at construction for as long as the area lives.
class HudNotificationArea
{
public:
    // Throws ParamNotFoundException when ".num_lines" or a key of the text
    // elements is missing, Exception when ".num_lines" is 0.
    HudNotificationArea(const std::string& name, osg::Geode* geode);
    virtual ~HudNotificationArea();

    HudNotificationArea(const HudNotificationArea&) = delete;
    HudNotificationArea& operator=(const HudNotificationArea&) = delete;

    void addLine(const std::string& text, const Color& colour);
    // Extends the newest line that is not a placeholder; rows it gains by
    // wrapping get placeholders below the newer lines.
    void appendToLastLine(const std::string& text);
    // Places every row again for the current window and keys.
    void updatePositions();
    // Blanks every slot; the rotation goes on where it was.
    void clear();

    const std::string& getName() const { return name_; }
    unsigned getNumSlots() const { return static_cast<unsigned>(label_.size()); }
    unsigned getNewestSlot() const { return newest_slot_; }
    unsigned getLastTextSlot() const { return last_text_slot_; }
    HudTextElement* getSlot(unsigned index) const { return label_.at(index).get(); }
    // The text of the row'th line from the bottom (0 = newest) as UTF-8.
    std::string getRowText(unsigned row) const;

    static const char* const PLACEHOLDER;

private:
    unsigned newest_slot_ = 0;
    unsigned last_text_slot_ = 0;
    std::vector<osg::ref_ptr<HudTextElement>> label_;
    std::string name_;
};
