#pragma once

#include <cstdint>
#include <vector>

#include "RegisteredFpGroup.h"
#include "screens/ScreenLayout.h"

class PuppetMasterClient;
class Team;

namespace CEGUI
{
class EventArgs;
class PushButton;
class Window;
} // namespace CEGUI

// The team selection: a button per team of the mode and one for no team
// (keys 1, 2 and 3 do the same), each sending a team change request and
// closing the menu. Loaded from "teamselectmenu.layout" below the game task's
// root window; opened when the server asks whether the client is ready and
// toggled by "Change Team".
class GUITeamSelect
{
public:
    // Throws Exception without parent and the GUI library's exception when
    // the layout or a widget is missing.
    GUITeamSelect(PuppetMasterClient* puppet_master, CEGUI::Window* parent);
    virtual ~GUITeamSelect();

    GUITeamSelect(const GUITeamSelect&) = delete;
    GUITeamSelect& operator=(const GUITeamSelect&) = delete;

    // The mode's teams, once: their names and colours on the buttons.
    void setTeams(const std::vector<Team*>& teams);
    void setVisible(bool visible);
    void toggle();
    bool isVisible() const;

private:
    // Sends the request when there is a game logic; false without one.
    bool choose(std::uint8_t team);
    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onButton1Clicked(const CEGUI::EventArgs& args);
    bool onButton2Clicked(const CEGUI::EventArgs& args);
    bool onButton3Clicked(const CEGUI::EventArgs& args);

    ScreenLayout layout_;
    CEGUI::Window* menu_ = nullptr;
    CEGUI::PushButton* button1_ = nullptr;
    CEGUI::PushButton* button2_ = nullptr;
    CEGUI::Window* button1_text_ = nullptr;
    CEGUI::Window* button2_text_ = nullptr;
    CEGUI::PushButton* button3_ = nullptr;
    PuppetMasterClient* puppet_master_;
    RegisteredFpGroup handles_;
};
