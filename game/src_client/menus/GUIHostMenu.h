#pragma once

#include <memory>
#include <string>
#include <vector>

class EditboxValidator;
class MainMenu;

namespace CEGUI
{
class Combobox;
class Editbox;
class EventArgs;
class Window;
} // namespace CEGUI

// The main-menu screen on which the player sets up a game to host: server
// name, port, level, game mode, players, bots and time limit. Host checks
// the entries, stores them as the "server.settings.*" values and in the user
// settings file, and asks the main menu to start the integrated server. The
// levels offered are the folders under "data/levels/" with an "objects.xml";
// the modes those the chosen level declares, else every server game mode.
// The main menu owns it; its windows belong to the GUI tree. Main thread only.
class GUIHostMenu
{
public:
    // Throws Exception "GUIHostMenu is missing the root window." without the
    // main menu's root window, and for a widget the layout lacks.
    explicit GUIHostMenu(MainMenu* main_menu);
    virtual ~GUIHostMenu();

    GUIHostMenu(const GUIHostMenu&) = delete;
    GUIHostMenu& operator=(const GUIHostMenu&) = delete;

    void show();
    void hide();

    // Checks the entries in order and stores each that passes; false at the
    // first that fails, or when the user settings file cannot be written.
    bool applySettings();

    // The level folders (with an "objects.xml") of folder, sorted by byte
    // value. A file-system error is logged; what was found is kept.
    static std::vector<std::string> findLevels(const std::string& folder);
    // Replaces the level entries by the levels of folder.
    void listLevels(const std::string& folder);
    // Lists the game modes of the level the level box shows and selects the
    // first.
    void listGameModes();

    CEGUI::Window* getWindow() const { return window_; }
    CEGUI::Editbox* getNameEditbox() const { return name_editbox_; }
    CEGUI::Editbox* getPortEditbox() const { return port_editbox_; }
    CEGUI::Combobox* getGameTypeCombobox() const { return game_type_combobox_; }
    CEGUI::Combobox* getMapCombobox() const { return map_combobox_; }
    CEGUI::Combobox* getMaxPlayersCombobox() const { return max_players_combobox_; }
    CEGUI::Combobox* getBotLimitCombobox() const { return bot_limit_combobox_; }
    CEGUI::Combobox* getTimeLimitCombobox() const { return time_limit_combobox_; }

    static constexpr const char* LEVELS_FOLDER = "data/levels/";
    static constexpr const char* INVALID_CONFIGURATION = "Invalid server configuration!\n";
    static constexpr const char* BOTS_LABEL = "Bots";
    static constexpr const char* NO_BOTS_LABEL = "Bots: none";

private:
    void addFixedEntries();
    void subscribeEvents();
    void preselect();

    bool clickedHostBtn(const CEGUI::EventArgs& args);
    bool clickedCancelBtn(const CEGUI::EventArgs& args);
    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onLevelAccepted(const CEGUI::EventArgs& args);
    bool onGameModeAccepted(const CEGUI::EventArgs& args);
    // A game mode without bots offers none: the bots box shows 0 and is
    // disabled, and its label says why. The count chosen before comes back
    // with a mode that has bots.
    void offerBots();
    bool modePlaysWithBots() const;

    MainMenu* main_menu_;
    CEGUI::Window* window_ = nullptr;
    CEGUI::Editbox* name_editbox_ = nullptr;
    CEGUI::Editbox* port_editbox_ = nullptr;
    CEGUI::Combobox* game_type_combobox_ = nullptr;
    CEGUI::Combobox* map_combobox_ = nullptr;
    CEGUI::Combobox* max_players_combobox_ = nullptr;
    CEGUI::Combobox* bot_limit_combobox_ = nullptr;
    CEGUI::Combobox* time_limit_combobox_ = nullptr;
    CEGUI::Window* bot_limit_label_ = nullptr;
    // The bot count the box showed while it offered bots.
    std::string bots_chosen_;
    CEGUI::Window* host_button_ = nullptr;
    CEGUI::Window* cancel_button_ = nullptr;
    std::unique_ptr<EditboxValidator> name_validator_;
    std::unique_ptr<EditboxValidator> port_validator_;
};
