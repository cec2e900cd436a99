#pragma once

#include "hud/GameHudTank.h"

class HudBar;
class HudTextElement;

// The tank HUD of soccer ("hud_tank_soccer.xml"): health, reload and skill
// bars, the team scores and the remaining time.
class GameHudTankSoccer : public GameHudTank
{
public:
    GameHudTankSoccer(PuppetMasterClient* puppet_master, TankHudData& data, const std::string& hud_file);
    ~GameHudTankSoccer() override = default;

    void onWindowResized() override;
    void update(float dt) override;

    // "a:b", with two blanks after b below 10 so that the text keeps its width.
    static std::string formatScore(long team0, long team1);

    HudBar* getHealthBar() const { return health_bar_.get(); }
    HudBar* getReloadBar() const { return reload_bar_.get(); }
    HudBar* getSkill2Bar() const { return skill2_bar_.get(); }
    HudTextElement* getTimeText() const { return time_text_.get(); }
    HudTextElement* getScoreText() const { return score_text_.get(); }

private:
    osg::ref_ptr<HudBar> health_bar_;
    osg::ref_ptr<HudBar> reload_bar_;
    osg::ref_ptr<HudBar> skill2_bar_;
    osg::ref_ptr<HudTextElement> time_text_;
    osg::ref_ptr<HudTextElement> score_text_;
};
