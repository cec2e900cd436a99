#pragma once

#include <array>
#include <cstdint>

#include "RegisteredFpGroup.h"
#include "screens/ScreenLayout.h"

class PuppetMasterClient;
class Score;

namespace CEGUI
{
class EventArgs;
class PushButton;
class ToggleButton;
class Window;
} // namespace CEGUI

// The upgrade screen: the player's upgrade points, a button per category
// ("weapon", "armor", "speed", keys 1 to 3) enabled while its next level is
// affordable, and per category and level a box ticked for active levels
// beside the level's cost and description. Loaded from
// "upgradesystem.layout" below the game task's root window; toggled by "Show
// Upgrade Screen"; refreshed by the game logic after score and upgrade
// commands only.
class GUIUpgradeSystem
{
public:
    // Throws Exception without parent, ParamNotFoundException for a missing
    // cost or description, and the GUI library's exception when the layout or
    // a widget is missing.
    GUIUpgradeSystem(PuppetMasterClient* puppet_master, CEGUI::Window* parent);
    virtual ~GUIUpgradeSystem();

    GUIUpgradeSystem(const GUIUpgradeSystem&) = delete;
    GUIUpgradeSystem& operator=(const GUIUpgradeSystem&) = delete;

    void update(Score& score);
    void toggle();
    bool isVisible() const;

private:
    // Asks the game logic for the upgrade, when there is one, and closes.
    bool choose(std::uint8_t category);
    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);

    ScreenLayout layout_;
    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* points_label_ = nullptr;
    CEGUI::PushButton* close_button_ = nullptr;
    std::array<CEGUI::PushButton*, 3> buttons_{};
    std::array<std::array<CEGUI::ToggleButton*, 3>, 3> level_boxes_{};
    std::array<std::array<CEGUI::Window*, 3>, 3> level_texts_{};
    PuppetMasterClient* puppet_master_;
    RegisteredFpGroup handles_;
};
