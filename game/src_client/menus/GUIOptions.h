#pragma once

#include <memory>
#include <string>

class EditboxValidator;
class LocalParameters;
class MainMenu;

namespace CEGUI
{
class Combobox;
class Editbox;
class EventArgs;
class ListboxItem;
class MultiColumnList;
class Slider;
class ToggleButton;
class Window;
} // namespace CEGUI

// The main-menu screen on which the player changes the user settings:
// player name and mouse, display, sound, graphics quality and key bindings,
// one page each. Every widget shows a global setting; save writes the
// widgets back into the global settings and the user settings file (and the
// key bindings into its "configurable_keymap", which the input handler then
// reloads), cancel throws the edits away. Volume and music react at once
// while the screen is open. The main menu owns it; its windows belong to the
// GUI tree. Main thread only.
class GUIOptions
{
public:
    // What the graphics driver allows, for the quality choices.
    struct GraphicsLimits
    {
        bool shaders_enabled = true;
        // The driver's maximum texture anisotropy; 1 without the extension.
        float max_anisotropy = 1.0f;
    };
    // From the scene manager; without a window (no graphics context) shaders
    // count as enabled and anisotropy as unavailable.
    static GraphicsLimits queryGraphicsLimits();

    // Throws Exception "GUIOptions is missing the root window." without the
    // main menu's root window, and for a widget the layout lacks.
    GUIOptions(MainMenu* main_menu, const GraphicsLimits& limits);
    virtual ~GUIOptions();

    GUIOptions(const GUIOptions&) = delete;
    GUIOptions& operator=(const GUIOptions&) = delete;

    // Shows the screen with the current settings.
    void show();
    void hide();
    // The settings into the widgets (and the key list from the file).
    void loadSettings();
    // The widgets into the settings and the user settings file; the key map
    // into the file and the input handler.
    void saveSettings();
    // Refills the anisotropy choices and disables what needs shaders.
    void applyGraphicsLimits(const GraphicsLimits& limits);

    // 3 to 20 characters of the name set, the first three not white space.
    static bool isValidPlayerName(const std::string& name);

    // The key-binding page: a double click on the selected row, then a key,
    // a mouse button ("LeftButton", ...) or a wheel turn ("WheelUp", ...).
    bool beginCapturing();
    // The key's GUI scan code; false (prompt open) for a key without a name.
    bool captureKey(unsigned gui_scan_code);
    // A button or wheel name; an empty name is ignored.
    void captureMouse(const std::string& name);
    bool isCapturing() const { return rebound_row_ != nullptr; }

    CEGUI::Window* getWindow() const { return window_; }
    CEGUI::Window* getWidget(const std::string& path) const;
    CEGUI::MultiColumnList* getKeyList() const { return key_list_; }
    const LocalParameters& getKeymap() const { return *keymap_; }

    static constexpr const char* KEYMAP_SECTION = "configurable_keymap";
    static constexpr const char* VALID_NAME_COLOUR = "FF000000";
    static constexpr const char* INVALID_NAME_COLOUR = "FFDD0000";

private:
    void lookUpWidgets();
    void fillComboboxes();
    void subscribeEvents();
    void showTab(unsigned tab);
    void setUpKeyList();
    void fillKeyList();
    // Every action the game binds is listed: those the user's file (made by
    // an older game) lacks come with the template's key.
    void addTemplateBindings();
    void assignKey(const std::string& key);
    void endCapturing();

    bool clickedTab(const CEGUI::EventArgs& args);
    bool clickedSaveBtn(const CEGUI::EventArgs& args);
    bool clickedCancelBtn(const CEGUI::EventArgs& args);
    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onNameChanged(const CEGUI::EventArgs& args);
    bool onVolumeChanged(const CEGUI::EventArgs& args);
    bool onMusicChanged(const CEGUI::EventArgs& args);
    bool onKeyListDoubleClick(const CEGUI::EventArgs& args);
    bool onCaptureKeyDown(const CEGUI::EventArgs& args);
    bool onCaptureClick(const CEGUI::EventArgs& args);
    bool onCaptureWheel(const CEGUI::EventArgs& args);

    MainMenu* main_menu_;
    std::unique_ptr<LocalParameters> keymap_;
    // The action cell of the row being rebound; null while idle.
    CEGUI::ListboxItem* rebound_row_ = nullptr;

    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* tab_content_[5] = {};
    CEGUI::Window* tab_button_[5] = {};
    CEGUI::Window* save_button_ = nullptr;
    CEGUI::Window* cancel_button_ = nullptr;
    CEGUI::Editbox* player_name_ = nullptr;
    CEGUI::ToggleButton* invert_mouse_ = nullptr;
    CEGUI::Slider* mouse_sensitivity_ = nullptr;
    CEGUI::Combobox* resolution_ = nullptr;
    CEGUI::ToggleButton* fullscreen_ = nullptr;
    CEGUI::Slider* volume_ = nullptr;
    CEGUI::Combobox* sound_device_ = nullptr;
    CEGUI::ToggleButton* music_ = nullptr;
    CEGUI::ToggleButton* shadows_ = nullptr;
    CEGUI::Combobox* shadow_map_ = nullptr;
    CEGUI::Combobox* fsaa_ = nullptr;
    CEGUI::Combobox* texture_quality_ = nullptr;
    CEGUI::Combobox* shader_quality_ = nullptr;
    CEGUI::Combobox* anisotropy_ = nullptr;
    CEGUI::Slider* view_distance_ = nullptr;
    CEGUI::Slider* object_density_ = nullptr;
    CEGUI::Combobox* terrain_view_ = nullptr;
    CEGUI::Combobox* water_quality_ = nullptr;
    CEGUI::MultiColumnList* key_list_ = nullptr;
    CEGUI::Window* capturing_window_ = nullptr;
    CEGUI::Window* key_info_ = nullptr;
    GraphicsLimits limits_;
    std::unique_ptr<EditboxValidator> name_validator_;
};
