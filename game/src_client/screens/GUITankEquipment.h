#pragma once

#include <array>
#include <string>
#include <vector>

#include "RegisteredFpGroup.h"
#include "screens/ScreenLayout.h"

class PuppetMasterClient;

namespace CEGUI
{
class Combobox;
class EventArgs;
class PushButton;
class Window;
} // namespace CEGUI

// The tank equipment screen: a primary weapon, a secondary weapon and two
// skills, three choices each, in drop-down lists with the highlighted
// choice's description and previews of the weapon pair and the skill pair.
// Accepting sends the choice to the server, closes the screen and stores it
// in the user setting "player.equipment" (four codes: slot name + choice, for
// example primary_weapon2), from which the screen restores it. Loaded from
// "tankequipment.layout" below the game task's root window; toggled by
// "Show Tank Equipment Screen".
class GUITankEquipment
{
public:
    // Throws Exception without parent, ParamNotFoundException for a missing
    // description or "player.equipment", and the GUI library's exception when
    // the layout or a widget is missing.
    GUITankEquipment(PuppetMasterClient* puppet_master, CEGUI::Window* parent);
    virtual ~GUITankEquipment();

    GUITankEquipment(const GUITankEquipment&) = delete;
    GUITankEquipment& operator=(const GUITankEquipment&) = delete;

    void toggle();
    // Sends and stores the choice of the four lists, when each shows one.
    bool accept();
    // accept, and the screen ends hidden.
    void apply();

    bool isVisible() const;
    // The choice accepted per slot, as codes.
    const std::vector<std::string>& getAcceptedChoice() const { return accepted_comboboxes_; }
    // The file a preview of two codes shows.
    static std::string previewFile(const std::string& codes);

private:
    void createWidgets(CEGUI::Window* parent);
    void fillComboboxes();
    void subscribeEvents();
    void setPreview(CEGUI::Window* window, const std::string& name);
    void showWeaponPreview(const std::string& primary, const std::string& secondary);
    void showSkillPreview(const std::string& first, const std::string& second);
    unsigned slotOf(const CEGUI::EventArgs& args) const;

    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onCancelClicked(const CEGUI::EventArgs& args);
    bool onOkClicked(const CEGUI::EventArgs& args);
    bool onSelectionChanged(const CEGUI::EventArgs& args);
    bool onSelectionAccepted(const CEGUI::EventArgs& args);

    ScreenLayout layout_;
    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* description_text_ = nullptr;
    CEGUI::PushButton* ok_button_ = nullptr;
    CEGUI::PushButton* cancel_button_ = nullptr;
    std::array<CEGUI::Combobox*, 4> comboboxes_{};
    std::array<CEGUI::Window*, 5> preview_images_{};
    std::vector<std::string> accepted_comboboxes_;
    PuppetMasterClient* puppet_master_;
    RegisteredFpGroup handles_;
};
