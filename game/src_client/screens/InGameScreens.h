#pragma once

#include <memory>

#include "screens/GameScreens.h"

class GUIHelp;
class GUIScore;
class GUITankEquipment;
class GUITeamSelect;
class GUIUpgradeSystem;
class PuppetMasterClient;

namespace CEGUI
{
class Window;
}

// The in-game screens of one level on the GUI: score board, help, upgrades,
// equipment and team selection; soccer has its own score board and neither
// upgrades nor equipment. Made in that order below the game task's root
// window, ended in the reverse order.
class InGameScreens : public GameScreens
{
public:
    // Throws what a screen's construction throws; nothing is left behind.
    InGameScreens(PuppetMasterClient* puppet_master, CEGUI::Window* parent, bool soccer);
    ~InGameScreens() override;

    void setTeams(const std::vector<Team*>& teams) override;
    void updateScore(Score& score) override;
    void updateUpgrades(Score& score) override;
    void showResult(const std::string& text) override;
    void showTeamSelection(bool visible) override;
    void applyEquipment() override;

    GUIScore* getScore() const { return score_.get(); }
    GUIHelp* getHelp() const { return help_.get(); }
    GUIUpgradeSystem* getUpgrades() const { return upgrades_.get(); }
    GUITankEquipment* getEquipment() const { return equipment_.get(); }
    GUITeamSelect* getTeamSelect() const { return team_select_.get(); }

private:
    std::unique_ptr<GUIScore> score_;
    std::unique_ptr<GUIHelp> help_;
    std::unique_ptr<GUIUpgradeSystem> upgrades_;
    std::unique_ptr<GUITankEquipment> equipment_;
    std::unique_ptr<GUITeamSelect> team_select_;
};
