#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RegisteredFpGroup.h"
#include "screens/ScreenLayout.h"

class Color;
class Player;
class PlayerScore;
class PuppetMasterClient;
class Score;
class Team;

namespace CEGUI
{
class MultiColumnList;
class Window;
} // namespace CEGUI

// The score board: every player of the match with their numbers, one list per
// team (one big list when the mode has a single team), the spectators in a
// list of their own, team names and scores in the team colours, and the local
// player's accuracy and efficiency. Shown only while a key bound to "Show
// Score" is held; it takes no input. Loaded from "gamescore.layout" below the
// game task's root window "TankApp_root"; the game logic owns it.
class GUIScore
{
public:
    // parent is the game task's root window. Throws Exception without it and
    // the GUI library's exception when the layout or a widget is missing.
    GUIScore(PuppetMasterClient* puppet_master, CEGUI::Window* parent);
    virtual ~GUIScore();

    GUIScore(const GUIScore&) = delete;
    GUIScore& operator=(const GUIScore&) = delete;

    virtual void setTeams(const std::vector<Team*>& teams);
    virtual void update(Score& score);
    virtual void setVisible(float show);
    // Shows the board headed by the match's result in place of its title.
    // The HUD's text is drawn below the GUI: a result said there alone
    // would lie unread behind the board.
    void showResult(const std::string& text);

    // "tl:c tr:c bl:c br:c" with c the team's readable text colour as aarrggbb.
    static std::string colourRect(const Team& team);
    // The team's colour as text on the screens' light windows and buttons: a
    // colour lighter than MAX_TEXT_LUMINANCE is darkened to it, hue kept.
    static Color readableTextColour(const Color& team_colour);
    static constexpr float MAX_TEXT_LUMINANCE = 0.45f;
    // A light colour whose channels lie closer together than this is grey
    // and is shown black.
    static constexpr float MIN_HUE_SPREAD = 0.15f;

    bool isVisible() const;

protected:
    // Steps of construction; the soccer board runs its own after the base's.
    virtual void createWidgets();
    virtual void setupLists();
    virtual void registerInput();

    // Removes every row of the spectator list and the active lists.
    void clearRows();
    // Sizes every list's columns to their headers and cells.
    void fitColumns();
    // Adds a row of cells at the end of the list; selected cells show the
    // local player's row.
    static void addRow(CEGUI::MultiColumnList* list, const std::vector<std::string>& cells, bool selected);
    // The active list of the team of that id, or null (and a warning) for an
    // id the board has no list for.
    CEGUI::MultiColumnList* listOfTeam(const Team& team) const;
    // What the board sorts by, highest first.
    virtual std::int32_t sortKey(const PlayerScore& record) const;
    // The cells of a team row.
    virtual std::vector<std::string> teamRow(const PlayerScore& record, const std::string& name,
                                             const std::string& latency) const;
    // The local player's accuracy and efficiency; none ("-") for a spectator.
    virtual void showPercentages(const PlayerScore* record);
    // Milliseconds, cut toward zero.
    static std::string latencyText(const Player& player);
    // The name, marked when the player has no tank.
    static std::string nameText(const Player& player);
    CEGUI::Window* child(const std::string& path) const { return layout_.child(path); }

    ScreenLayout layout_;
    CEGUI::Window* window_ = nullptr;
    CEGUI::MultiColumnList* spectator_list_ = nullptr;
    CEGUI::MultiColumnList* team_list_1_ = nullptr;
    CEGUI::MultiColumnList* team_list_2_ = nullptr;
    CEGUI::MultiColumnList* big_list_ = nullptr;
    std::vector<CEGUI::MultiColumnList*> active_lists_;
    CEGUI::Window* team_name_1_ = nullptr;
    CEGUI::Window* team_name_2_ = nullptr;
    CEGUI::Window* team_score_label_1_ = nullptr;
    CEGUI::Window* team_score_label_2_ = nullptr;
    CEGUI::Window* team_score_text_1_ = nullptr;
    CEGUI::Window* team_score_text_2_ = nullptr;
    CEGUI::Window* accuracy_value_ = nullptr;
    CEGUI::Window* efficiency_value_ = nullptr;
    PuppetMasterClient* puppet_master_;
    RegisteredFpGroup handles_;
};
