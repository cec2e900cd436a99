#pragma once

#include <string>

#include <osgText/Text>

// A line of HUD text configured by the keys "hud." + name + "." + suffix:
// font, character size, colour, alignment, outline and anchor. Text is shown
// as it is given (UTF-8), never parsed for markup. It does not follow the
// window size by itself: its owner calls updatePosition.
class HudTextElement : public osgText::Text
{
public:
    // Throws ParamNotFoundException when one of its keys is missing.
    explicit HudTextElement(const std::string& name);

    const char* className() const override { return "HudTextElement"; }

    void updatePosition();
    const std::string& getElementName() const { return element_name_; }

    // The text as UTF-8, and setting it from UTF-8.
    std::string getUtf8Text() const;
    void setUtf8Text(const std::string& text);

protected:
    ~HudTextElement() override = default;

private:
    std::string element_name_;
};
