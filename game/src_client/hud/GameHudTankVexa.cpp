/*
 * Builds the overlay with upgrade progress, hit flash and attitude display, and refreshes it from
 * the tracked player's score and tank. Most elements stay in the inherited geode for good, but the
 * upgrade lights are added and removed as points reach their cost, and setTankName() replaces the
 * attitude display as a whole. The flash has no timer: its strength is the alpha in the element's
 * colour array, which showHitFeedback() sets and update() lowers. Without a tracked score update()
 * stops after the base class, so the flash does not fade either.
 */
#include "hud/GameHudTankVexa.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <osg/Geode>
#include <osg/MatrixTransform>

#include "Assert.h"
#include "Color.h"
#include "Log.h"
#include "ovm/DataPaths.h"
#include "rules/PlayerScore.h"
#include "tanks/Tank.h"
#include "weapons/WeaponSystem.h"
#include "scene/DeleteNodeVisitor.h"
#include "hud/HudAlphaBar.h"
#include "hud/HudBar.h"
#include "hud/HudTextElement.h"
#include "hud/HudTextureElement.h"
#include "scene/SceneManager.h"

namespace
{
// Backgrounds and upgrade lights are drawn over the bars.
constexpr int OVERLAY_BIN = 107;
// At this rate a flash that starts at alpha 1 is gone after half a second.
constexpr float FEEDBACK_FADE_PER_SECOND = 2.0f;

// Returns a ref_ptr so that the new element has an owner at once. When the result is passed on
// with get(), the temporary lives until the end of that statement, by which time the geode holds
// its own reference.
osg::ref_ptr<HudTextureElement> inOverlayBin(HudTextureElement* element)
{
    element->getOrCreateStateSet()->setRenderBinDetails(OVERLAY_BIN, "RenderBin");
    return element;
}

float heat(WeaponSystem* weapon) { return weapon ? weapon->getHeat() : 0.0f; }
} // namespace

GameHudTankVexa::GameHudTankVexa(PuppetMasterClient* puppet_master, TankHudData& data,
                                 const std::string& hud_file)
    : GameHudTank(puppet_master, data, hud_file)
{
    geode_->addDrawable(new HudTextureElement("back1"));
    geode_->addDrawable(inOverlayBin(new HudTextureElement("back2")).get());
    // The empty name creates just the two transforms, which onWindowResized() and update()
    // dereference without a check.
    createAttitudeDisplay("");
    reload_bar_ = new HudAlphaBar("reload_bar");
    geode_->addDrawable(reload_bar_.get());
    skill1_bar_ = new HudBar("reload_bar_skill1");
    geode_->addDrawable(skill1_bar_.get());
    skill2_bar_ = new HudBar("reload_bar_skill2");
    geode_->addDrawable(skill2_bar_.get());
    health_bar_ = new HudAlphaBar("health_bar");
    geode_->addDrawable(health_bar_.get());
    health_text_ = new HudTextElement("health");
    geode_->addDrawable(health_text_.get());
    for (unsigned k = 0; k < NUM_UPGRADES; ++k)
    {
        upgrade_bar_[k] = new HudAlphaBar("upgrade_bar" + std::to_string(k + 1));
        geode_->addDrawable(upgrade_bar_[k].get());
        // The light is kept here but not added to the geode, so it starts dark until
        // showUpgradeLight() adds it.
        upgrade_light_[k] = inOverlayBin(new HudTextureElement("upgrade_light" + std::to_string(k + 1)));
    }
    osg::ref_ptr<osg::Geode> feedback = createBlendingGeode();
    hit_feedback_ = new HudTextureElement("hit_feedback");
    feedback->addDrawable(hit_feedback_.get());
    group_->addChild(feedback.get());
    score_text_ = new HudTextElement("score");
    geode_->addDrawable(score_text_.get());
    time_text_ = new HudTextElement("time_limit");
    geode_->addDrawable(time_text_.get());
    time_bar_ = new HudAlphaBar("time_limit_bar");
    geode_->addDrawable(time_bar_.get());
    // Must come after the texts and the attitude transforms exist, as it dereferences them. Called
    // from a constructor, it runs this class's version.
    onWindowResized();
}

GameHudTankVexa::~GameHudTankVexa()
{
    for (auto& light : upgrade_light_)
        light = nullptr;
}

// Builds two nested transforms: the outer one places the display on the screen and holds the
// turret, the inner one turns only the body. Both are created before the name is checked, so an
// empty or refused name leaves an invisible display but valid pointers.
void GameHudTankVexa::createAttitudeDisplay(const std::string& name)
{
    tank_orientation_ = new osg::MatrixTransform;
    tank_orientation_->setName("HUD tank screen pos");
    body_transform_ = new osg::MatrixTransform;
    body_transform_->setName("HUD tank body");
    tank_orientation_->addChild(body_transform_.get());
    group_->addChild(tank_orientation_.get());
    if (name.empty())
        return;
    // Tank names come from the server and become file names.
    if (!ovm::isPlainPathComponent(name))
    {
        s_log << Log::error << "No attitude display for the tank name " << name
              << ": not a plain file name\n";
        return;
    }
    osg::ref_ptr<osg::Geode> turret = new osg::Geode;
    turret->setName("Turret");
    turret->addDrawable(
        new HudTextureElement("attitude_turret", "data/textures/hud/turret_" + name + ".dds"));
    tank_orientation_->addChild(turret.get());
    osg::ref_ptr<osg::Geode> body = new osg::Geode;
    body->setName("Body");
    body->addDrawable(new HudTextureElement("attitude_tank", "data/textures/hud/tank_" + name + ".dds"));
    body_transform_->addChild(body.get());
}

void GameHudTankVexa::onWindowResized()
{
    Vector2d p = HudTextureElement::readPosition("attitude_display");
    const float s = HudTextureElement::readSize("attitude_display", p, 1.0f);
    // OSG applies the left factor first, so the picture is scaled about its own origin and then
    // moved; the other order would scale the position too.
    tank_orientation_->setMatrix(osg::Matrix::scale(s, s, 1.0) * osg::Matrix::translate(p.x_, p.y_, 0.0));
    time_text_->updatePosition();
    score_text_->updatePosition();
    health_text_->updatePosition();
}

// Takes the old transforms out of the scene, drops them and builds new ones. The new outer
// transform has no matrix yet, hence the onWindowResized() at the end.
void GameHudTankVexa::setTankName(const std::string& name)
{
    osg::Group* root = SceneManager::instance().getRootNode();
    for (osg::MatrixTransform* node : {body_transform_.get(), tank_orientation_.get()})
    {
        DeleteNodeVisitor remove(node);
        if (root)
            root->accept(remove);
        // Also covers the case without a root node, where the group is the only way to the
        // transforms.
        group_->accept(remove);
    }
    // A count of 1 means that just the member still holds the node, so clearing the member deletes
    // it.
    OMBREL_ASSERT(body_transform_->referenceCount() == 1);
    OMBREL_ASSERT(tank_orientation_->referenceCount() == 1);
    body_transform_ = nullptr;
    tank_orientation_ = nullptr;
    createAttitudeDisplay(name);
    onWindowResized();
}

void GameHudTankVexa::showHitFeedback() { setHitFeedbackAlpha(1.0f); }

// Replaces the colour array by a single white entry that holds for the whole element; update()
// reads the alpha back from it.
void GameHudTankVexa::setHitFeedbackAlpha(float alpha)
{
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, alpha));
    hit_feedback_->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
}

// Safe to repeat with the same state, as update() does: the parent count tells whether the light
// is in the scene. A removed light survives through the reference in upgrade_light_. An index of
// NUM_UPGRADES or more throws std::out_of_range.
void GameHudTankVexa::showUpgradeLight(unsigned index, bool lit)
{
    HudTextureElement* light = upgrade_light_.at(index).get();
    if (lit && light->getNumParents() == 0)
        geode_->addDrawable(light);
    else if (!lit && light->getNumParents() == 1)
        light->getParent(0)->asGeode()->removeDrawable(light);
}

void GameHudTankVexa::update(float dt)
{
    GameHudTank::update(dt);
    PlayerScore* score = findTrackedPlayerScore();
    if (!score)
        return;
    if (Tank* tank = findTrackedTank())
    {
        float yaw = 0.0f;
        float pitch = 0.0f;
        tank->getProxyTurretAngles(yaw, pitch);
        // The turret picture stays fixed and the body turns the other way: a turret yaw of 0.5 rad
        // draws the body at -0.5 rad. setRotate() overwrites the rotation, so the angles do not
        // add up over the frames.
        osg::Matrix body = body_transform_->getMatrix();
        body.setRotate(osg::Quat(-yaw, osg::Vec3(0.0f, 0.0f, 1.0f)));
        body_transform_->setMatrix(body);

        const std::uint32_t hitpoints = tank->getHitpoints();
        const std::uint32_t maximum = tank->getMaxHitpoints();
        health_bar_->setValue(maximum == 0 ? 0.0f
                                           : static_cast<float>(hitpoints) / static_cast<float>(maximum));
        const Tank::WeaponSlots weapons = tank->getWeaponSystems();
        reload_bar_->setValue(1.0f - heat(weapons[0]));
        // The skill bars grow with the heat, while the reload bar above shrinks with it.
        skill1_bar_->setValue(heat(weapons[2]));
        skill2_bar_->setValue(heat(weapons[3]));

        const float points = score->getUpgradePoints();
        for (unsigned k = 0; k < NUM_UPGRADES; ++k)
        {
            // Costs above 65535 count as 65535. With 30 points and a cost of 120 the light stays
            // dark and the bar gets 0.25.
            const float cost = static_cast<float>(std::min<std::uint32_t>(score->getUpgradeCost(k), 0xFFFF));
            showUpgradeLight(k, points >= cost);
            // A category without cost is bought at once.
            upgrade_bar_[k]->setValue(cost > 0.0f ? points / cost : 1.0f);
            // The cast gives null when the bar has no colour array or one of another type.
            // Otherwise a tint is reset to white with the alpha kept, and dirty() makes OSG pass
            // the changed array on.
            auto* colours = dynamic_cast<osg::Vec4Array*>(upgrade_bar_[k]->getColorArray());
            if (colours && !colours->empty() && (*colours)[0].g() != 1.0f)
            {
                (*colours)[0].set(1.0f, 1.0f, 1.0f, (*colours)[0].a());
                upgrade_bar_[k]->setColorArray(colours);
                colours->dirty();
            }
        }
        score_text_->setText(std::to_string(score->getKills()));
        health_text_->setText(std::to_string(hitpoints));
    }
    const auto* feedback = dynamic_cast<const osg::Vec4Array*>(hit_feedback_->getColorArray());
    const float alpha = feedback && !feedback->empty() ? (*feedback)[0].a() : 0.0f;
    // Alpha 1 and a frame of 0.1 s give 0.8; the lower bound keeps a long frame from making it
    // negative.
    setHitFeedbackAlpha(std::max(0.0f, alpha - FEEDBACK_FADE_PER_SECOND * dt));
    time_text_->setText(formatTime(remainingTime()));
    time_bar_->setValue(1.0f);
}
