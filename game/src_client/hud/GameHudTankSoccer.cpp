/*
 * Fills the soccer overlay: the constructor hangs the bars and texts in the inherited geode, and
 * update() refreshes them after the base class has run. The bars read the tracked player's tank,
 * the score text reads the match score in data_. Without a tracked player score only the base
 * update happens; without a tank the bars keep their last values while time and score go on.
 */
#include "hud/GameHudTankSoccer.h"

#include <string>

#include <osg/Geode>

#include "hud/HudBar.h"
#include "hud/HudTextElement.h"
#include "hud/HudTextureElement.h"
#include "rules/Score.h"
#include "rules/TeamScore.h"
#include "hud/TankHudData.h"
#include "tanks/Tank.h"
#include "weapons/WeaponSystem.h"

namespace
{
// An empty weapon slot counts as cold, so a bar set to 1 - heat shows full.
float heat(WeaponSystem* weapon) { return weapon ? weapon->getHeat() : 0.0f; }

// Gives 0 for a team number the score does not have and for a missing team entry.
long teamScore(Score& score, std::uint8_t team)
{
    TeamScore* team_score = team < score.getNumTeams() ? score.getTeamScore(team) : nullptr;
    return team_score ? team_score->getScore() : 0;
}
} // namespace

GameHudTankSoccer::GameHudTankSoccer(PuppetMasterClient* puppet_master, TankHudData& data,
                                     const std::string& hud_file)
    : GameHudTank(puppet_master, data, hud_file)
{
    geode_->addDrawable(new HudTextureElement("timescore_back"));
    reload_bar_ = new HudBar("reload_bar");
    geode_->addDrawable(reload_bar_.get());
    skill2_bar_ = new HudBar("reload_bar_skill2");
    geode_->addDrawable(skill2_bar_.get());
    health_bar_ = new HudBar("health_bar");
    geode_->addDrawable(health_bar_.get());
    time_text_ = new HudTextElement("time_limit");
    geode_->addDrawable(time_text_.get());
    score_text_ = new HudTextElement("score");
    geode_->addDrawable(score_text_.get());
    onWindowResized();
}

void GameHudTankSoccer::onWindowResized()
{
    time_text_->updatePosition();
    score_text_->updatePosition();
}

std::string GameHudTankSoccer::formatScore(long team0, long team1)
{
    // 3 and 7 give "3:7" plus two blanks, 3 and 12 give "3:12"; the first score is not padded.
    return std::to_string(team0) + ":" + std::to_string(team1) + (team1 < 10 ? "  " : "");
}

void GameHudTankSoccer::update(float dt)
{
    GameHudTank::update(dt);
    if (!findTrackedPlayerScore())
        return;
    if (Tank* tank = findTrackedTank())
    {
        // A maximum of 0 gives an empty bar instead of a division by zero.
        const std::uint32_t maximum = tank->getMaxHitpoints();
        health_bar_->setValue(
            maximum == 0 ? 0.0f : static_cast<float>(tank->getHitpoints()) / static_cast<float>(maximum));
        const Tank::WeaponSlots weapons = tank->getWeaponSystems();
        reload_bar_->setValue(1.0f - heat(weapons[0]));
        skill2_bar_->setValue(1.0f - heat(weapons[3]));
    }
    time_text_->setText(formatTime(remainingTime()));
    if (Score* score = data_.getScore())
        score_text_->setText(formatScore(teamScore(*score, 0), teamScore(*score, 1)));
}
