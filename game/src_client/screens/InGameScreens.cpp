/*
 * Creates the screens of one level and passes the game logic's calls on to them. Each screen
 * removes its own windows when it ends, so the parent window must outlive this object. upgrades_
 * and equipment_ stay null in soccer, so calls to them are guarded; the other three screens exist
 * in both kinds of game.
 */
#include "screens/InGameScreens.h"

#include "screens/GUIHelp.h"
#include "screens/GUIScoreSoccer.h"
#include "screens/GUITankEquipment.h"
#include "screens/GUITeamSelect.h"
#include "screens/GUIUpgradeSystem.h"

InGameScreens::InGameScreens(PuppetMasterClient* puppet_master, CEGUI::Window* parent, bool soccer)
{
    if (soccer)
    {
        // Soccer makes the help before the score board, the other modes after it.
        help_ = std::make_unique<GUIHelp>(parent);
        score_ = std::make_unique<GUIScoreSoccer>(puppet_master, parent);
    }
    else
    {
        score_ = std::make_unique<GUIScore>(puppet_master, parent);
        help_ = std::make_unique<GUIHelp>(parent);
        upgrades_ = std::make_unique<GUIUpgradeSystem>(puppet_master, parent);
        equipment_ = std::make_unique<GUITankEquipment>(puppet_master, parent);
    }
    team_select_ = std::make_unique<GUITeamSelect>(puppet_master, parent);
}

InGameScreens::~InGameScreens()
{
    // Resetting an empty pointer does nothing, so one order serves both kinds of game.
    team_select_.reset();
    equipment_.reset();
    upgrades_.reset();
    help_.reset();
    score_.reset();
}

void InGameScreens::setTeams(const std::vector<Team*>& teams)
{
    team_select_->setTeams(teams);
    score_->setTeams(teams);
}

void InGameScreens::updateScore(Score& score) { score_->update(score); }

void InGameScreens::updateUpgrades(Score& score)
{
    if (upgrades_)
        upgrades_->update(score);
}

void InGameScreens::showResult(const std::string& text) { score_->showResult(text); }

void InGameScreens::showTeamSelection(bool visible) { team_select_->setVisible(visible); }

void InGameScreens::applyEquipment()
{
    if (equipment_)
        equipment_->apply();
}
