/*
 * Holds the elements in ref_ptrs shared with the scene graph, so the getters lend plain pointers
 * that callers must not delete. Window size, tank name, hits and frame time arrive through the
 * overridden methods of the base class.
 */
#pragma once

#include <array>

#include "hud/GameHudTank.h"

// Declarations are enough for the getters; releasing a ref_ptr needs the full types, which the
// .cpp with the destructor includes.
class HudAlphaBar;
class HudBar;
class HudTextElement;

namespace osg
{
class MatrixTransform;
}

// The tank HUD of deathmatch, team deathmatch and beaconstrike ("hud_tank.xml"):
// health, reload and skill bars, upgrade progress and lights, kills, time,
// the flash of the player's own hits and the attitude display that shows
// the tank body turned under the turret.
class GameHudTankVexa : public GameHudTank
{
public:
    // Sizes both upgrade arrays. The index runs from 0, the element names in the HUD file from 1:
    // index 0 is "upgrade_bar1".
    static constexpr unsigned NUM_UPGRADES = 3;

    GameHudTankVexa(PuppetMasterClient* puppet_master, TankHudData& data, const std::string& hud_file);
    ~GameHudTankVexa() override;

    void onWindowResized() override;
    void showHitFeedback() override;
    void setTankName(const std::string& name) override;
    void update(float dt) override;

    // The index must be below NUM_UPGRADES.
    void showUpgradeLight(unsigned index, bool lit);

    HudAlphaBar* getHealthBar() const { return health_bar_.get(); }
    HudAlphaBar* getReloadBar() const { return reload_bar_.get(); }
    HudBar* getSkill1Bar() const { return skill1_bar_.get(); }
    HudBar* getSkill2Bar() const { return skill2_bar_.get(); }
    HudAlphaBar* getUpgradeBar(unsigned k) const { return upgrade_bar_.at(k).get(); }
    HudTextureElement* getUpgradeLight(unsigned k) const { return upgrade_light_.at(k).get(); }
    HudTextElement* getTimeText() const { return time_text_.get(); }
    HudTextElement* getScoreText() const { return score_text_.get(); }
    HudTextElement* getHealthText() const { return health_text_.get(); }
    HudTextureElement* getHitFeedback() const { return hit_feedback_.get(); }
    // setTankName() replaces both transforms, so do not keep these two pointers across a call to
    // it.
    osg::MatrixTransform* getTankOrientation() const { return tank_orientation_.get(); }
    osg::MatrixTransform* getBodyTransform() const { return body_transform_.get(); }

private:
    void createAttitudeDisplay(const std::string& name);
    void setHitFeedbackAlpha(float alpha);

    // Child of tank_orientation_, so it takes over the position and scale set there.
    osg::ref_ptr<osg::MatrixTransform> body_transform_;
    osg::ref_ptr<osg::MatrixTransform> tank_orientation_;
    osg::ref_ptr<HudAlphaBar> health_bar_;
    osg::ref_ptr<HudAlphaBar> reload_bar_;
    osg::ref_ptr<HudBar> skill1_bar_;
    osg::ref_ptr<HudBar> skill2_bar_;
    std::array<osg::ref_ptr<HudAlphaBar>, NUM_UPGRADES> upgrade_bar_;
    // For a dark light this is the reference that keeps it alive, as it then has no parent.
    std::array<osg::ref_ptr<HudTextureElement>, NUM_UPGRADES> upgrade_light_;
    osg::ref_ptr<HudTextElement> time_text_;
    osg::ref_ptr<HudAlphaBar> time_bar_;
    osg::ref_ptr<HudTextElement> score_text_;
    osg::ref_ptr<HudTextElement> health_text_;
    osg::ref_ptr<HudTextureElement> hit_feedback_;
};
