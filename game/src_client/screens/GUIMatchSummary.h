#pragma once

#include <string>

#include "screens/MatchSummary.h"
#include "screens/ScreenLayout.h"

class PuppetMasterClient;

namespace CEGUI
{
class EventArgs;
class MultiColumnList;
class PushButton;
class Window;
} // namespace CEGUI

// The end-of-match page: two text blocks side by side above a list of the
// players with name, skill and skill change, the local player's row
// highlighted, and an ok button (or Return) that closes it. Shown, it comes to
// the front and frees the mouse until it is closed. Loaded from
// "matchsummary.layout" below the game task's root window; hidden until the
// game logic fills and shows it.
class GUIMatchSummary : public MatchSummary
{
public:
    // Throws Exception without parent and the GUI library's exception when
    // the layout or a widget is missing.
    GUIMatchSummary(PuppetMasterClient* puppet_master, CEGUI::Window* parent);
    ~GUIMatchSummary() override;

    // Showing releases the mouse.
    void setVisible(float show) override;
    void setTexts(const std::string& left, const std::string& right) override;
    void setColumnTitles(const std::string& second, const std::string& third) override;
    // Rows are appended; nothing clears the list.
    void addRow(const std::string& name, const std::string& skill, const std::string& skill_change,
                bool selected) override;

    bool isVisible() const override;
    // The right text block as shown: the figures.
    std::string getRightText() const;

protected:
    virtual void createWidgets();
    virtual void setupList();
    virtual void subscribeEvents();

    bool onOkClicked(const CEGUI::EventArgs& args);
    // Return and keypad Enter act as the ok button.
    bool onKeyDown(const CEGUI::EventArgs& args);

    ScreenLayout layout_;
    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* left_text_ = nullptr;
    CEGUI::Window* right_text_ = nullptr;
    CEGUI::PushButton* ok_button_ = nullptr;
    CEGUI::MultiColumnList* list_ = nullptr;
};
