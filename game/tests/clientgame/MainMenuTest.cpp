/*
 * Drives the main menu through its public calls, key events and a button click, and checks which
 * windows are visible and which text they hold. The fixture supplies the menu and the helpers that
 * look up its windows by path. One test replaces that menu with a new one, built while a recording
 * GUI stands in for the program's, and so sees what was drawn during construction. That GUI passes
 * calls on to the one it wraps and adds a note of the menu's state for each frame.
 */
#include <memory>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "GuiScreenTestSupport.h"
#include "MenuTestSupport.h"
#include "LogCapture.h"
#include "PhysicsTestParameters.h"
#include "Scheduler.h"
#include "gui/GuiHooks.h"
#include "menus/MainMenu.h"
#include "app/SdlApp.h"

namespace
{

// The settings and user settings file of the program; see MenuTestSupport.h.
using MainMenuTest = menu_test::MenuTest;

TEST_F(MainMenuTest, StartsWithTheStartWindowAndHostAndJoin)
{
    menu->showStartWindow();
    EXPECT_TRUE(shown("main_menu"));
    EXPECT_TRUE(shown("main"));
    for (const char* visible : {"main_menu/host_btn", "main_menu/join_btn", "main_menu/quit_btn"})
        EXPECT_TRUE(shown(visible)) << visible;
    for (const char* hidden :
         {"main_menu/continue_btn", "main_menu/disconnect_btn", "notification", "loading_screen", "credits"})
        EXPECT_FALSE(shown(hidden)) << hidden;
}

TEST_F(MainMenuTest, ShowKeepsOneMenuWindowAndWarnsAboutOthers)
{
    menu->showLoadingScreen("Connecting to somewhere...");
    EXPECT_TRUE(shown("loading_screen"));
    EXPECT_FALSE(shown("main_menu"));
    EXPECT_EQ(std::string(child("loading_screen/label")->getText().c_str()), "Connecting to somewhere...");
    menu->show(menu->getCreditsWindow());
    EXPECT_TRUE(shown("credits"));
    EXPECT_FALSE(shown("loading_screen"));
    LogCapture log;
    menu->show(child("main"));
    EXPECT_TRUE(log.contains(" Unhandled MainMenu::show call\n")) << log.text();
    // The warning does not keep the last window up: the credits are hidden even for a window that
    // show does not handle.
    EXPECT_FALSE(shown("credits"));
}

TEST_F(MainMenuTest, AnExceptionShowsItsInnermostMessageAndShutsTheGameDownOnTheNextUpdate)
{
    // The history entries name functions the exception passed through; the notification must hold
    // the message alone, behind "ERROR: ".
    Exception e("The server is full. Try connecting again at a later time.");
    e.addHistory("TankApp::handleNetwork");
    e.addHistory("TankAppClient::handleNetwork");
    // Through the scheduler's event 0, as a failing task reports it.
    Scheduler::instance().fireEvent(0, &e);
    EXPECT_TRUE(shown("notification"));
    EXPECT_EQ(menu->getNotificationText(),
              "ERROR: The server is full. Try connecting again at a later time.");
    Scheduler::instance().update(0.01f);
    EXPECT_EQ(menu->getClientTask(), nullptr);
}

TEST_F(MainMenuTest, ReturnSpaceOrEscapeCloseTheNotificationAndOtherKeysPassOn)
{
    const struct
    {
        SDLKey key;
        Uint16 unicode;
        bool closes;
    } cases[] = {
        {SDLK_RETURN, '\r', true}, {SDLK_SPACE, ' ', true}, {SDLK_ESCAPE, 27, true}, {SDLK_a, 'a', false}};
    // Each round shows the notification anew, so a key that closed it does not affect the next
    // case. For 'a', closes is false: the notification must still be up and the main menu hidden.
    for (const auto& c : cases)
    {
        menu->showNotification("ERROR: test");
        menu->keyDown(keyOf(c.key, c.unicode));
        EXPECT_EQ(shown("notification"), !c.closes) << c.key;
        EXPECT_EQ(shown("main_menu"), c.closes) << c.key;
    }
}

// The credits, opened with their button, close with Escape as the other
// menu screens do; other keys leave them open.
TEST_F(MainMenuTest, EscapeClosesTheCreditsAndOtherKeysLeaveThemOpen)
{
    const struct
    {
        SDLKey key;
        Uint16 unicode;
        bool closes;
    } cases[] = {{SDLK_ESCAPE, 27, true}, {SDLK_a, 'a', false}, {SDLK_RETURN, '\r', false}};
    for (const auto& c : cases)
    {
        // Back to the start window first: the 'a' case leaves the credits open, and the Return
        // case must open them itself.
        menu->showStartWindow();
        CEGUI::WindowEventArgs clicked(child("main_menu/credits_btn"));
        child("main_menu/credits_btn")->fireEvent(CEGUI::PushButton::EventClicked, clicked);
        // Fatal, because with credits that never opened the Escape case would pass without testing
        // anything.
        ASSERT_TRUE(shown("credits"));
        menu->keyDown(keyOf(c.key, c.unicode));
        EXPECT_EQ(shown("credits"), !c.closes) << c.key;
        EXPECT_EQ(shown("main_menu"), c.closes) << c.key;
    }
}

// The GUI of the program, with what each drawn frame showed of the menu's
// root window: whether the start window was up, and whether the options
// screen, the first of the screens that take long to build, was there yet.
class FrameRecordingGui : public GuiHooks
{
public:
    // Both flags start false, so a frame drawn before the root window exists counts as showing
    // neither.
    struct Frame
    {
        bool start_window = false;
        bool options = false;
    };
    explicit FrameRecordingGui(GuiHooks& gui) : gui_(gui) {}

    // In drawing order, so that front() is the first frame drawn.
    std::vector<Frame> frames;

    void init(int width, int height) override { gui_.init(width, height); }
    void setWindowSize(int width, int height) override { gui_.setWindowSize(width, height); }
    void timePulse(float seconds) override { gui_.timePulse(seconds); }
    void render() override
    {
        Frame frame;
        // isChild is asked first because CEGUI's getChild throws for a name that is not there.
        frame.start_window =
            root_ && root_->isChild("main_menu") && root_->getChild("main_menu")->isVisible();
        // Being attached is enough here, visible or not: the question is whether the screen has
        // been built.
        frame.options = root_ && root_->isChild("options");
        frames.push_back(frame);
        gui_.render();
    }
    void setMouseCursorVisible(bool visible) override { gui_.setMouseCursorVisible(visible); }
    void getMouseCursorPosition(float& x, float& y) const override { gui_.getMouseCursorPosition(x, y); }
    bool injectKeyDown(const SDL_keysym& key) override { return gui_.injectKeyDown(key); }
    bool injectKeyUp(const SDL_keysym& key) override { return gui_.injectKeyUp(key); }
    bool injectMouseMotion(const SDL_MouseMotionEvent& motion) override
    {
        return gui_.injectMouseMotion(motion);
    }
    bool injectMouseButtonDown(const SDL_MouseButtonEvent& button) override
    {
        return gui_.injectMouseButtonDown(button);
    }
    bool injectMouseButtonUp(const SDL_MouseButtonEvent& button) override
    {
        return gui_.injectMouseButtonUp(button);
    }
    CEGUI::Window* createRootWindow(const std::string& name) override
    {
        // Remembered so that render can inspect the window the menu builds its screens in.
        root_ = gui_.createRootWindow(name);
        return root_;
    }
    void destroyWindow(CEGUI::Window* window) override { gui_.destroyWindow(window); }
    void setGuiSheet(CEGUI::Window* window) override { gui_.setGuiSheet(window); }

private:
    // Not owned: the wrapped GUI must outlive this object.
    GuiHooks& gui_;
    CEGUI::Window* root_ = nullptr;
};

// After the intro the window stays black until the program's first frame:
// the menu is drawn as soon as its own windows are there, before the
// screens that take seconds to build on a slow machine.
TEST_F(MainMenuTest, TheStartWindowIsDrawnBeforeTheSlowScreensAreBuilt)
{
    SdlApp& app = SdlApp::instance();
    // Cleared before the old menu is destroyed, so that the app keeps no current task from it.
    app.setCurrentTask(nullptr);
    menu.reset();
    FrameRecordingGui recording(*app.getGui());
    // Must be in place before the menu is constructed, since the frames to check are drawn by its
    // constructor.
    app.setGui(&recording);
    menu = std::make_unique<MainMenu>();
    // The recorder is a local object while the menu lives on in the fixture, so the app must stop
    // pointing to it before the test returns.
    app.setGui(&nullGui());
    // Fatal, as front() of an empty vector is undefined.
    ASSERT_FALSE(recording.frames.empty());
    EXPECT_TRUE(recording.frames.front().start_window);
    EXPECT_FALSE(recording.frames.front().options);
    ASSERT_NE(menu->getOptions(), nullptr);
    // Absent in the first frame and present now: together the two checks prove that the options
    // screen was built after that frame.
    EXPECT_TRUE(menu->getRootWindow()->isChild("options"));
    menu->focus();
}

TEST_F(MainMenuTest, AnotherPlayersMarkupIsShownAsText)
{
    menu->showNotification("ERROR: [colour='FFFF0000']red");
    EXPECT_EQ(menu->getNotificationText(), "ERROR: [colour='FFFF0000']red");
    // Needed besides the text check: getText returns the tag unchanged even when CEGUI parses it,
    // and only with parsing off is it drawn as plain characters instead of colouring "red".
    EXPECT_FALSE(child("notification/label")->isTextParsingEnabled());
}

} // namespace
