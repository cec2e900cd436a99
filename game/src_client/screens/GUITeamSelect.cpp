/*
 * Turns a click or a number key into a team change request to the current game logic. The
 * constructor fetches the widgets, hides the menu and hooks up both inputs, which all end in
 * choose(). That looks the logic up anew for each request, so the screen holds no pointer to it.
 * setTeams() labels the buttons, while setVisible() and toggle() open and close the menu.
 */
#include "screens/GUITeamSelect.h"

#include <CEGUI/CEGUI.h>

#include "players/InputActions.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "screens/GUIScore.h"
#include "modes/GameLogicClientCommon.h"
#include "gui/Gui.h"
#include "screens/ScoreElement.h"
#include "rules/Team.h"

// layout_ is initialised first, so a null parent or a bad layout throws before a widget is looked
// up or an action registered.
GUITeamSelect::GUITeamSelect(PuppetMasterClient* puppet_master, CEGUI::Window* parent)
    : layout_(parent, "teamselectmenu.layout", "GUITeamSelect is missing the root window."),
      puppet_master_(puppet_master)
{
    menu_ = layout_.child("menu");
    button1_ = layout_.childAs<CEGUI::PushButton>("menu/btn1");
    button2_ = layout_.childAs<CEGUI::PushButton>("menu/btn2");
    button1_text_ = layout_.child("menu/btn1/text");
    button2_text_ = layout_.child("menu/btn2/text");
    button3_ = layout_.childAs<CEGUI::PushButton>("menu/btn3");
    menu_->hide();

    menu_->subscribeEvent(CEGUI::Window::EventKeyDown,
                          CEGUI::Event::Subscriber(&GUITeamSelect::onKeyDown, this));
    // Clicks on the menu go no further than the menu.
    menu_->subscribeEvent(CEGUI::Window::EventMouseButtonDown,
                          CEGUI::Event::Subscriber([](const CEGUI::EventArgs&) { return true; }));
    button1_->subscribeEvent(CEGUI::PushButton::EventClicked,
                             CEGUI::Event::Subscriber(&GUITeamSelect::onButton1Clicked, this));
    button2_->subscribeEvent(CEGUI::PushButton::EventClicked,
                             CEGUI::Event::Subscriber(&GUITeamSelect::onButton2Clicked, this));
    button3_->subscribeEvent(CEGUI::PushButton::EventClicked,
                             CEGUI::Event::Subscriber(&GUITeamSelect::onButton3Clicked, this));
    Gui::instance().trackWindow(menu_);
    // Without the input service the menu still opens through setVisible(); only the bound action
    // is lacking.
    if (InputActions* actions = GameLogicClientCommon::services().input_actions)
        actions->registerAction(
            "Change Team",
            [this](bool pressed) {
                // Acting on the press alone keeps one keystroke from toggling twice, on press and
                // on release.
                if (pressed)
                    toggle();
            },
            handles_);
}

// The registered action captures this, so it has to go before the members it uses.
GUITeamSelect::~GUITeamSelect() { handles_.deregisterAll(); }

void GUITeamSelect::setTeams(const std::vector<Team*>& teams)
{
    if (teams.size() == 1)
    {
        button1_->show();
        button1_text_->show();
        // The word is added to the text already there, so a layout text of "1 " becomes "1 Join".
        // A second call would add it again.
        button1_text_->setText(button1_text_->getText() + "Join");
        button1_text_->setProperty("TextColours", GUIScore::colourRect(*teams[0]));
        button2_->hide();
        button2_text_->hide();
    }
    else if (teams.size() == 2)
    {
        CEGUI::Window* buttons[2] = {button1_, button2_};
        CEGUI::Window* texts[2] = {button1_text_, button2_text_};
        for (unsigned i = 0; i < 2; ++i)
        {
            buttons[i]->show();
            texts[i]->show();
            texts[i]->setText(texts[i]->getText() + ScoreElement::toGuiString(teams[i]->getName()));
            texts[i]->setProperty("TextColours", GUIScore::colourRect(*teams[i]));
        }
    }
    else
    {
        // With no team or more than two, the buttons stay as the layout made them.
        s_log << Log::warning << "GUITeamSelect cannot handle Team size: " << teams.size() << "\n";
    }
}

void GUITeamSelect::setVisible(bool visible)
{
    // Activation gives the menu the keyboard; without it onKeyDown() would not receive the number
    // keys.
    menu_->setVisible(visible);
    if (visible)
        menu_->activate();
    else
        menu_->deactivate();
}

void GUITeamSelect::toggle() { setVisible(!menu_->isVisible()); }

bool GUITeamSelect::isVisible() const { return menu_->isVisible(); }

bool GUITeamSelect::choose(std::uint8_t team)
{
    auto* logic =
        puppet_master_ ? dynamic_cast<GameLogicClientCommon*>(puppet_master_->getGameLogic()) : nullptr;
    // No puppet master, no logic and a logic of another type all end here, and the menu stays
    // open.
    if (!logic)
        return false;
    logic->sendTeamChangeRequest(team);
    // The choice comes from the open menu, so toggling closes it.
    toggle();
    return true;
}

bool GUITeamSelect::onKeyDown(const CEGUI::EventArgs& args)
{
    std::uint8_t team = 0;
    switch (static_cast<const CEGUI::KeyEventArgs&>(args).scancode)
    {
    case CEGUI::Key::One:
        team = 0;
        break;
    case CEGUI::Key::Two:
        team = 1;
        break;
    case CEGUI::Key::Three:
        team = INVALID_TEAM_ID;
        break;
    default:
        // Keys not handled here are left for other handlers.
        return false;
    }
    choose(team);
    return true;
}

bool GUITeamSelect::onButton1Clicked(const CEGUI::EventArgs&) { return choose(0); }

bool GUITeamSelect::onButton2Clicked(const CEGUI::EventArgs&) { return choose(1); }

bool GUITeamSelect::onButton3Clicked(const CEGUI::EventArgs&) { return choose(INVALID_TEAM_ID); }
