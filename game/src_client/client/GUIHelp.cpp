/*
 * Loads the help layout, starts with its window hidden and connects two buttons and an input
 * action to it. The action and the close button both end in toggle(), which flips the window's
 * current visibility, so no separate open flag has to be kept in step.
 */
#include "client/GUIHelp.h"

#include <CEGUI/CEGUI.h>

#include "Exception.h"
#include "InputActions.h"
#include "client/GameLogicClientCommon.h"
#include "client/Gui.h"

GUIHelp::GUIHelp(CEGUI::Window* parent)
    : layout_(parent, "help.layout", "GUIHelp is missing the root window. XXX hack!")
{
    if (!layout_.getRoot()->isChild("window"))
        throw Exception("GUI Help screen is missing a widget!");
    window_ = layout_.child("window");
    tab_content_ = layout_.child("window/tab1_content");
    tab_button_ = layout_.childAs<CEGUI::PushButton>("window/tab1_btn");
    close_button_ = layout_.childAs<CEGUI::PushButton>("window/close_btn");
    window_->hide();
    tab_content_->show();

    tab_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                CEGUI::Event::Subscriber(&GUIHelp::onTabClicked, this));
    close_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                  CEGUI::Event::Subscriber(&GUIHelp::onCloseClicked, this));
    Gui::instance().trackWindow(window_);
    // Without input actions in the services the help still works through toggle(), just without
    // the action.
    if (InputActions* actions = GameLogicClientCommon::services().input_actions)
        actions->registerAction(
            "Show Help",
            [this](bool pressed) {
                // Only the press counts; reacting to the release as well would close the window
                // again at once.
                if (pressed)
                    toggle();
            },
            handles_);
}

// The registered action captures this object, so it must be gone before the object is.
GUIHelp::~GUIHelp() { handles_.deregisterAll(); }

void GUIHelp::toggle() { window_->setVisible(!window_->isVisible()); }

bool GUIHelp::isVisible() const { return window_->isVisible(); }

bool GUIHelp::onTabClicked(const CEGUI::EventArgs&)
{
    tab_content_->show();
    return true;
}

bool GUIHelp::onCloseClicked(const CEGUI::EventArgs&)
{
    toggle();
    return true;
}
