/*
 * Shows the help window and fills the bound keys into its text. The layout's text is kept unfilled
 * in text_, and each opening fills a fresh copy from it, so the braces are still there the next
 * time. The "Show Help" action and the close button both go through toggle.
 */
#include "screens/GUIHelp.h"

#include <cctype>

#include <CEGUI/CEGUI.h>

#include "Exception.h"
#include "players/InputActions.h"
#include "modes/GameLogicClientCommon.h"
#include "gui/Gui.h"

GUIHelp::GUIHelp(CEGUI::Window* parent)
    : layout_(parent, "help.layout", "GUIHelp is missing the root window. XXX hack!")
{
    if (!layout_.getRoot()->isChild("window"))
        throw Exception("GUI Help screen is missing a widget!");
    window_ = layout_.child("window");
    tab_content_ = layout_.child("window/tab1_content");
    tab_button_ = layout_.childAs<CEGUI::PushButton>("window/tab1_btn");
    close_button_ = layout_.childAs<CEGUI::PushButton>("window/close_btn");
    text_ = tab_content_->getText().c_str();
    // Without this, a square bracket in the text or in a key's name would be read as CEGUI markup.
    tab_content_->setTextParsingEnabled(false);
    window_->hide();
    tab_content_->show();

    tab_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                CEGUI::Event::Subscriber(&GUIHelp::onTabClicked, this));
    close_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                  CEGUI::Event::Subscriber(&GUIHelp::onCloseClicked, this));
    Gui::instance().trackWindow(window_);
    if (InputActions* actions = GameLogicClientCommon::services().input_actions)
        actions->registerAction(
            "Show Help",
            [this](bool pressed) {
                if (pressed)
                    toggle();
            },
            handles_);
}

// The registered action captures this and must not outlive the window it toggles.
GUIHelp::~GUIHelp() { handles_.deregisterAll(); }

void GUIHelp::toggle()
{
    if (!window_->isVisible())
    {
        const InputActions* actions = GameLogicClientCommon::services().input_actions;
        // The cast makes CEGUI decode the bytes as UTF-8; from a plain char pointer it would take
        // each byte as a character of its own.
        tab_content_->setText(
            reinterpret_cast<const CEGUI::utf8*>(fillInKeys(text_, [actions](const std::string& action) {
                                                     // fillInKeys catches this for each action, so
                                                     // without input actions the help still opens, with
                                                     // "(no key)" in every place.
                                                     if (!actions)
                                                         throw Exception("No input handler.");
                                                     return displayKeyName(actions->getKeyName(action));
                                                 }).c_str()));
    }
    window_->setVisible(!window_->isVisible());
}

std::string GUIHelp::getText() const { return tab_content_->getText().c_str(); }

// In "Press {Jump} now" the braces stand at 6 and 11: "Press " is copied, key_of("Jump") appended,
// and the search goes on at 12. The search runs over text, not over filled, so braces in a key's
// name are not expanded again.
std::string GUIHelp::fillInKeys(const std::string& text,
                                const std::function<std::string(const std::string&)>& key_of)
{
    std::string filled;
    std::size_t at = 0;
    while (at < text.size())
    {
        const std::size_t open = text.find('{', at);
        const std::size_t close = open == std::string::npos ? open : text.find('}', open);
        // An opening brace that is never closed ends the search, and the rest is copied as it
        // stands, brace included.
        if (close == std::string::npos)
            break;
        filled.append(text, at, open - at);
        const std::string action = text.substr(open + 1, close - open - 1);
        try
        {
            filled += key_of(action);
        }
        catch (Exception&)
        {
            filled += "(no key)";
        }
        at = close + 1;
    }
    filled.append(text, at, std::string::npos);
    return filled;
}

std::string GUIHelp::displayKeyName(const std::string& key)
{
    // "f" becomes "F", while a longer name such as "space" stays as it is. The cast is needed
    // because toupper is undefined for negative char values.
    if (key.size() == 1)
        return std::string(1, char(std::toupper(static_cast<unsigned char>(key[0]))));
    return key;
}

bool GUIHelp::isVisible() const { return window_->isVisible(); }

bool GUIHelp::onTabClicked(const CEGUI::EventArgs&)
{
    tab_content_->show();
    return true;
}

bool GUIHelp::onCloseClicked(const CEGUI::EventArgs&)
{
    // The button can only be clicked while the window shows, so toggle closes it here. Returning
    // true marks the event as handled.
    toggle();
    return true;
}
