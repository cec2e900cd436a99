#pragma once

#include "RegisteredFpGroup.h"
#include "client/ScreenLayout.h"

namespace CEGUI
{
class EventArgs;
class PushButton;
class Window;
} // namespace CEGUI

// The in-game help: a window whose text lives in "help.layout", opened and
// closed by "Show Help" and closed by its close button.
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

private:
    bool onTabClicked(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);

    ScreenLayout layout_;
    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* tab_content_ = nullptr;
    CEGUI::PushButton* tab_button_ = nullptr;
    CEGUI::PushButton* close_button_ = nullptr;
    RegisteredFpGroup handles_;
};
