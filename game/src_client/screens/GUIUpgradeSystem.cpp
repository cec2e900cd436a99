/*
 * Shows the local player's upgrades from the score and passes upgrade requests to the game logic.
 * The constructor fills in the costs and descriptions once from the global parameters; update()
 * refreshes points, buttons and ticks on each call. A click or a number key goes through choose(),
 * which changes nothing on display itself: new levels appear with the next update().
 */
#include "screens/GUIUpgradeSystem.h"

#include <CEGUI/CEGUI.h>

#include "Assert.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "modes/GameLogicClientCommon.h"
#include "gui/Gui.h"
#include "screens/ScoreElement.h"
#include "rules/Score.h"

GUIUpgradeSystem::GUIUpgradeSystem(PuppetMasterClient* puppet_master, CEGUI::Window* parent)
    : layout_(parent, "upgradesystem.layout", "GUIUpgradeSystem is missing the root window."),
      puppet_master_(puppet_master)
{
    window_ = layout_.child("window");
    points_label_ = layout_.child("window/label_points");
    close_button_ = layout_.childAs<CEGUI::PushButton>("window/close_btn");
    // Widget names count from 1 and categories from 0, so "window/btn1" belongs to category 0.
    for (unsigned k = 0; k < buttons_.size(); ++k)
        buttons_[k] = layout_.childAs<CEGUI::PushButton>("window/btn" + std::to_string(k + 1));
    GlobalParameters& parameters = GlobalParameters::instance();
    for (unsigned k = 0; k < NUM_UPGRADE_CATEGORIES; ++k)
        for (unsigned level = 1; level <= 3; ++level)
        {
            // One name serves widgets and parameters alike: "weapon" at level 1 gives
            // "window/weapon1_activation", "window/weapon1_text", "upgrade.cost.weapon1" and
            // "upgrade.desc.weapon1". Levels count from 1, the arrays from 0.
            const std::string name = getUpgradeCategoryName(k) + std::to_string(level);
            level_boxes_[k][level - 1] =
                layout_.childAs<CEGUI::ToggleButton>("window/" + name + "_activation");
            level_texts_[k][level - 1] = layout_.child("window/" + name + "_text");
            const unsigned cost = *parameters.get<unsigned>("upgrade.cost." + name);
            const std::string description = *parameters.get<std::string>("upgrade.desc." + name);
            level_texts_[k][level - 1]->setText(
                ScoreElement::toGuiString(std::to_string(cost) + " UP\n" + description));
            // The boxes only display a state: the player can't tick them, and update() sets them
            // from code.
            level_boxes_[k][level - 1]->disable();
        }
    window_->hide();

    window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                            CEGUI::Event::Subscriber(&GUIUpgradeSystem::onKeyDown, this));
    close_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                  CEGUI::Event::Subscriber(&GUIUpgradeSystem::onCloseClicked, this));
    // k is captured by value, so each button keeps its own category after the loop has ended.
    for (unsigned k = 0; k < buttons_.size(); ++k)
        buttons_[k]->subscribeEvent(CEGUI::PushButton::EventClicked,
                                    CEGUI::Event::Subscriber([this, k](const CEGUI::EventArgs&) {
                                        return choose(static_cast<std::uint8_t>(k));
                                    }));
    Gui::instance().trackWindow(window_);
    if (InputActions* actions = GameLogicClientCommon::services().input_actions)
        actions->registerAction(
            "Show Upgrade Screen",
            [this](bool pressed) {
                if (pressed)
                    toggle();
            },
            handles_);
}

// The registered action captures this and must not outlive the window it toggles.
GUIUpgradeSystem::~GUIUpgradeSystem() { handles_.deregisterAll(); }

void GUIUpgradeSystem::update(Score& score)
{
    // The local player's address is the key into the score, so a puppet master must already have
    // its local player when this is called.
    const PlayerScore* local_score =
        puppet_master_ ? score.getPlayerScore(puppet_master_->getLocalPlayer()->getAddress()) : nullptr;
    OMBREL_ASSERT(local_score);
    // Without an entry for the player the screen keeps what it showed before.
    if (!local_score)
        return;
    points_label_->setText(std::to_string(local_score->getUpgradePoints()));
    // The widget arrays hold three categories, so NUM_UPGRADE_CATEGORIES must not exceed three.
    for (unsigned k = 0; k < NUM_UPGRADE_CATEGORIES; ++k)
    {
        buttons_[k]->setEnabled(local_score->canUpgrade(k));
        // Each level up to the current one is ticked: at level 2, boxes 1 and 2 are on and box 3
        // is off.
        for (unsigned level = 1; level <= 3; ++level)
            level_boxes_[k][level - 1]->setSelected(level <= local_score->getUpgradeLevel(k));
    }
}

void GUIUpgradeSystem::toggle()
{
    if (window_->isVisible())
    {
        window_->hide();
        window_->deactivate();
    }
    else
    {
        // Activation lets the number keys reach onKeyDown().
        window_->show();
        close_button_->activate();
        window_->activate();
    }
}

bool GUIUpgradeSystem::isVisible() const { return window_->isVisible(); }

bool GUIUpgradeSystem::choose(std::uint8_t category)
{
    // Between levels there is no game logic to ask; the key still closes.
    auto* logic =
        puppet_master_ ? dynamic_cast<GameLogicClientCommon*>(puppet_master_->getGameLogic()) : nullptr;
    if (logic)
        logic->requestUpgrade(category);
    // Clicks and keys come from the open window, so this closes it whether or not a request was
    // sent.
    toggle();
    return true;
}

bool GUIUpgradeSystem::onKeyDown(const CEGUI::EventArgs& args)
{
    switch (static_cast<const CEGUI::KeyEventArgs&>(args).scancode)
    {
    case CEGUI::Key::One:
        return choose(0);
    case CEGUI::Key::Two:
        return choose(1);
    case CEGUI::Key::Three:
        return choose(2);
    default:
        // Other keys are reported as not handled.
        return false;
    }
}

bool GUIUpgradeSystem::onCloseClicked(const CEGUI::EventArgs&)
{
    toggle();
    return true;
}
