#include "screens/GUIMatchSummary.h"

#include <CEGUI/CEGUI.h>

#include "app/SdlApp.h"
#include "gui/Gui.h"
#include "screens/ScoreElement.h"

GUIMatchSummary::GUIMatchSummary(PuppetMasterClient*, CEGUI::Window* parent)
    : layout_(parent, "matchsummary.layout", "GUIMatchSummary is missing the root window.")
{
    // Virtual calls here run this class's steps, also for a derived screen.
    createWidgets();
    setupList();
    subscribeEvents();
    window_->hide();
    // Followed from hidden on: the page frees the mouse while it is up, also
    // when the team choice opens in front of it and closes again.
    Gui::instance().holdPointerWhileShown(window_);
}

GUIMatchSummary::~GUIMatchSummary() = default;

void GUIMatchSummary::createWidgets()
{
    window_ = layout_.child("window");
    left_text_ = layout_.child("window/match_text_left");
    right_text_ = layout_.child("window/match_text_right");
    // The texts hold player names: shown as typed, never read as markup.
    left_text_->setTextParsingEnabled(false);
    right_text_->setTextParsingEnabled(false);
    ok_button_ = layout_.childAs<CEGUI::PushButton>("window/ok_btn");
    list_ = layout_.childAs<CEGUI::MultiColumnList>("window/list");
}

void GUIMatchSummary::setupList()
{
    list_->setSelectionMode(CEGUI::MultiColumnList::RowSingle);
    list_->setUserSortControlEnabled(false);
    list_->setUserColumnSizingEnabled(false);
    list_->setUserColumnDraggingEnabled(false);
    list_->setWantsMultiClickEvents(true);
    list_->setSortDirection(CEGUI::ListHeaderSegment::None);
    // It takes no input; disabled, the skin would draw its header blank.
    list_->setMousePassThroughEnabled(true);
    list_->addColumn("Name", 0, CEGUI::UDim(0.74f, 0.0f));
    list_->addColumn("Skill", 1, CEGUI::UDim(0.15f, 0.0f));
    list_->addColumn(" + / - ", 2, CEGUI::UDim(0.1f, 0.0f));
}

void GUIMatchSummary::subscribeEvents()
{
    ok_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                               CEGUI::Event::Subscriber(&GUIMatchSummary::onOkClicked, this));
    window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                            CEGUI::Event::Subscriber(&GUIMatchSummary::onKeyDown, this));
}

void GUIMatchSummary::setVisible(float show)
{
    if (show == 0.0f)
    {
        window_->hide();
        return;
    }
    window_->show();
    // Screens shown after it (the next level's team choice) must not hide
    // it while the player still reads it; its keys come to it.
    window_->moveToFront();
    window_->activate();
    SdlApp::instance().captureMouse(false, false);
}

bool GUIMatchSummary::isVisible() const { return window_->isVisible(); }

std::string GUIMatchSummary::getRightText() const { return right_text_->getText().c_str(); }

void GUIMatchSummary::setTexts(const std::string& left, const std::string& right)
{
    left_text_->setText(ScoreElement::toGuiString(left));
    right_text_->setText(ScoreElement::toGuiString(right));
}

void GUIMatchSummary::setColumnTitles(const std::string& second, const std::string& third)
{
    list_->getHeaderSegmentForColumn(1).setText(second);
    // A figure column without a title has nothing to show (an unranked match
    // has no skill change): the second column takes its place.
    const bool third_shown = !third.empty();
    if (!third_shown && list_->getColumnCount() == 3)
        list_->removeColumn(2);
    else if (third_shown && list_->getColumnCount() == 2)
        list_->addColumn(third, 2, CEGUI::UDim(0.1f, 0.0f));
    list_->setColumnHeaderWidth(1, CEGUI::UDim(third_shown ? 0.15f : 0.25f, 0.0f));
    if (third_shown)
        list_->getHeaderSegmentForColumn(2).setText(third);
}

void GUIMatchSummary::addRow(const std::string& name, const std::string& skill,
                             const std::string& skill_change, bool selected)
{
    const unsigned row = list_->addRow();
    const std::string cells[3] = {name, skill, skill_change};
    for (unsigned c = 0; c < 3 && c < list_->getColumnCount(); ++c)
    {
        auto* cell = new ScoreElement(cells[c]);
        cell->setSelected(selected);
        list_->setItem(cell, c, row);
    }
}

bool GUIMatchSummary::onOkClicked(const CEGUI::EventArgs&)
{
    setVisible(0.0f);
    notifyClosed();
    return true;
}

bool GUIMatchSummary::onKeyDown(const CEGUI::EventArgs& args)
{
    const CEGUI::Key::Scan key = static_cast<const CEGUI::KeyEventArgs&>(args).scancode;
    if (key != CEGUI::Key::Return && key != CEGUI::Key::NumpadEnter)
        return false;
    return onOkClicked(args);
}
