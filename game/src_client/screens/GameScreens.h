#pragma once

// The in-game screens as the client game logic drives them: the score board,
// team selection, the upgrade and equipment screens and the help. The client
// program makes them through GameLogicClientCommon::Services::create_screens;
// the logic owns them for its level and tells them what changed. Without the
// service (tests of the logic) there are none.

#include <string>
#include <vector>

class Score;
class Team;

class GameScreens
{
public:
    virtual ~GameScreens() = default;

    // The mode's teams in team-id order, once after creation.
    virtual void setTeams(const std::vector<Team*>& teams) = 0;
    // The score board from the match score.
    virtual void updateScore(Score& score) = 0;
    // The upgrade screen, where the mode has one.
    virtual void updateUpgrades(Score& score) = 0;
    // The score board as the match ended, headed by its result: the HUD's
    // status line that says it lies behind the board.
    virtual void showResult(const std::string& text) = 0;
    virtual void showTeamSelection(bool visible) = 0;
    // Sends the stored equipment choice, where the mode has an equipment
    // screen.
    virtual void applyEquipment() = 0;
};
