#pragma once

#include <functional>
#include <string>

#include "RegisteredFpGroup.h"
#include "screens/ScreenLayout.h"

namespace CEGUI
{
class EventArgs;
class PushButton;
class Window;
} // namespace CEGUI

// The in-game help: a window whose text lives in "help.layout", opened and
// closed by "Show Help" and closed by its close button. Each action named in
// braces in the text shows as the key the player has bound to it, read when
// the help opens, so a rebinding shows at once.
class GUIHelp
{
public:
    // Throws Exception without parent or without the help window, and the
    // GUI library's exception when the layout or a widget is missing.
    explicit GUIHelp(CEGUI::Window* parent);
    virtual ~GUIHelp();

    GUIHelp(const GUIHelp&) = delete;
    GUIHelp& operator=(const GUIHelp&) = delete;

    void toggle();
    bool isVisible() const;
    std::string getText() const;

    // The text with each "{action}" replaced by key_of(action); key_of
    // throws Exception for an action without a key, shown as "(no key)".
    static std::string fillInKeys(const std::string& text,
                                  const std::function<std::string(const std::string&)>& key_of);
    // How a key name of the key maps reads in a text: a letter in capitals.
    static std::string displayKeyName(const std::string& key);

private:
    bool onTabClicked(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);

    ScreenLayout layout_;
    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* tab_content_ = nullptr;
    CEGUI::PushButton* tab_button_ = nullptr;
    CEGUI::PushButton* close_button_ = nullptr;
    // The layout's text, with the actions in braces.
    std::string text_;
    RegisteredFpGroup handles_;
};
