/*
 * Exercises the client's GUI layer from key codes up to whole windows. The first tests feed tables
 * of values to functions that need no window; the logger test writes through the library's logger
 * and reads the captured log. The window tests share a fixture with two root windows, one of them
 * the current sheet, and follow the mouse capture held by the SdlApp singleton as windows open and
 * close. The input tests add an active edit box to that fixture, inject SDL events and compare
 * what reaches the windows. Since the application object outlives a test, the fixture sets the
 * capture state at both ends.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "NullGui.h"
#include "gui/Gui.h"
#include "gui/GuiLogger.h"
#include "app/SdlApp.h"

namespace
{

TEST(GuiKeyTableTest, EveryPairMapsBothWaysAndTheTableHas108Pairs)
{
    const auto& table = Gui::keyTable();
    EXPECT_EQ(table.size(), 108u);
    // insert().second is false for a code seen before, so a code used twice is reported by its
    // number, besides failing the round trip.
    std::set<unsigned> sdl_keys;
    std::set<unsigned> gui_keys;
    for (const auto& [sdl, gui] : table)
    {
        EXPECT_TRUE(sdl_keys.insert(sdl).second) << "SDL key " << sdl << " twice";
        EXPECT_TRUE(gui_keys.insert(gui).second) << "GUI key " << gui << " twice";
        EXPECT_EQ(Gui::sdlKeyToGuiKey(sdl), gui) << sdl;
        EXPECT_EQ(Gui::guiKeyToSdlKey(gui), sdl) << gui;
    }
    // Every code either direction maps is in the table: exact inverse.
    for (unsigned code = 0; code < 1024; ++code)
    {
        // Zero is the answer for a code without an entry, so those are skipped. A mapped one must
        // come back: 97 (SDLK_a) gives 30, and 30 gives 97.
        if (const unsigned gui = Gui::sdlKeyToGuiKey(code))
        {
            EXPECT_EQ(Gui::guiKeyToSdlKey(gui), code);
        }
        // The same number is now read as a GUI key, which catches an entry that exists in this
        // direction only.
        if (const unsigned sdl = Gui::guiKeyToSdlKey(code))
        {
            EXPECT_EQ(Gui::sdlKeyToGuiKey(sdl), code);
        }
    }
}

TEST(GuiKeyTableTest, KnownKeysAndKeysWithoutAnEntry)
{
    // The round trips above would still pass if two keys had swapped their codes; these literal
    // pairs fix which code belongs to which key.
    const struct
    {
        unsigned sdl;
        unsigned gui;
    } cases[] = {
        {SDLK_a, 30},      {SDLK_z, 44},     {SDLK_q, 16},         {SDLK_1, 2},       {SDLK_9, 10},
        {SDLK_0, 11},      {SDLK_CARET, 41}, {SDLK_ESCAPE, 1},     {SDLK_RETURN, 28}, {SDLK_TAB, 15},
        {SDLK_KP0, 82},    {SDLK_KP9, 73},   {SDLK_KP_ENTER, 156}, {SDLK_UP, 200},    {SDLK_DOWN, 208},
        {SDLK_F1, 59},     {SDLK_F10, 68},   {SDLK_F11, 87},       {SDLK_F12, 88},    {SDLK_F15, 102},
        {SDLK_RCTRL, 157}, {SDLK_LALT, 56},  {SDLK_DELETE, 211},   {SDLK_POWER, 222},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Gui::sdlKeyToGuiKey(c.sdl), c.gui) << c.sdl;
        EXPECT_EQ(Gui::guiKeyToSdlKey(c.gui), c.sdl) << c.gui;
    }
    // The first three are real keys that have no entry, 0 is no key at all, and 5000 lies far
    // beyond the codes the loop above walks; the lookup has to answer 0 for it too.
    for (unsigned missing :
         {unsigned(SDLK_QUOTE), unsigned(SDLK_BACKQUOTE), unsigned(SDLK_CAPSLOCK), 0u, 5000u})
        EXPECT_EQ(Gui::sdlKeyToGuiKey(missing), 0u) << missing;
    EXPECT_EQ(Gui::guiKeyToSdlKey(0), 0u);
    EXPECT_EQ(Gui::guiKeyToSdlKey(255), 0u);
}

TEST(GuiPlacementTest, WideWindowsArePillarBoxedToFourByThree)
{
    // At 1280x720 a 4:3 sheet is 720 * 4 / 3 = 960 wide, 960 / 1280 = 0.75 of the window, and half
    // of the remaining quarter, 0.125, is the left margin. 1280x1024 is narrower than 4:3: the
    // sheet fills the window, yet sheet_width still follows the height, 1024 * 4 / 3 = 1365.333,
    // more than the window has.
    const struct
    {
        float width, height;
        float x, relative_width;
        bool tell_fonts;
        float sheet_width;
    } cases[] = {
        {1280, 720, 0.125f, 0.75f, true, 960},      {1920, 1080, 0.125f, 0.75f, true, 1440},
        {1600, 900, 0.125f, 0.75f, true, 1200},     {1024, 768, 0.0f, 1.0f, false, 1024},
        {1280, 1024, 0.0f, 1.0f, false, 1365.333f}, {800, 600, 0.0f, 1.0f, false, 800},
    };
    for (const auto& c : cases)
    {
        const Gui::SheetPlacement p = Gui::computeSheetPlacement(c.width, c.height);
        EXPECT_FLOAT_EQ(p.x, c.x) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(p.width, c.relative_width) << c.width << "x" << c.height;
        EXPECT_EQ(p.tell_fonts, c.tell_fonts) << c.width << "x" << c.height;
        EXPECT_NEAR(p.sheet_width, c.sheet_width, 0.01f) << c.width << "x" << c.height;
    }
}

TEST(GuiLoggerTest, ErrorsAreErrorLinesAndOtherMessagesDebugLinesOfClassC)
{
    // Called for its effect alone: the GUI has to be up before the library's logger singleton is
    // fetched below.
    nullGui();
    LogCapture log;
    CEGUI::Logger::getSingleton().logEvent("the scheme is broken", CEGUI::Errors);
    EXPECT_TRUE(log.contains("ERROR : CEGUI: the scheme is broken\n")) << log.text();
    CEGUI::Logger::getSingleton().logEvent("loaded a font", CEGUI::Informative);
    EXPECT_TRUE(log.contains("loaded a font\n")) << log.text();
    // The informative message came through just before, so the next one stays out because of this
    // setting, which shows that such messages pass the debug class filter.
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "-");
    CEGUI::Logger::getSingleton().logEvent("hidden", CEGUI::Standard);
    EXPECT_FALSE(log.contains("hidden")) << log.text();
}

// A task's GUI: a root window made the sheet, with frame windows below it.
class GuiWindowsTest : public ::testing::Test
{
protected:
    // Windows are hidden before a test starts, because the library fires its shown event only on a
    // change of visibility. The mouse starts captured, so that a window which releases it makes a
    // visible difference.
    GuiWindowsTest() : gui(nullGui())
    {
        root = gui.createRootWindow("TankApp_root/");
        other_root = gui.createRootWindow("MainMenu_root/");
        gui.setGuiSheet(root);
        for (const char* name : {"console", "score", "equipment"})
        {
            CEGUI::Window* w =
                CEGUI::WindowManager::getSingleton().createWindow("WindowsLook/FrameWindow", name);
            root->addChild(w);
            w->hide();
            gui.trackWindow(w);
            windows.push_back(w);
        }
        // It hangs below the root that is not the sheet, which is what makes it another task's
        // window.
        foreign = CEGUI::WindowManager::getSingleton().createWindow("WindowsLook/FrameWindow", "servers");
        other_root->addChild(foreign);
        foreign->hide();
        gui.trackWindow(foreign);
        // Permission comes first, since a capture request is refused without it.
        SdlApp::instance().setMouseCaptureAllowed(true);
        SdlApp::instance().captureMouse(true, true);
    }
    ~GuiWindowsTest() override
    {
        // The sheet is taken off before its window is destroyed, so that the GUI is not left with
        // a sheet that is gone. The windows below the roots go with them.
        gui.setGuiSheet(nullptr);
        gui.destroyWindow(root);
        gui.destroyWindow(other_root);
        SdlApp::instance().setMouseCaptureAllowed(true);
        SdlApp::instance().captureMouse(false, true);
    }

    bool captured() const { return SdlApp::instance().isMouseCaptured(); }
    // Whether the application lets the mouse be captured now; the capture
    // state is put back.
    bool captureAllowed() const
    {
        SdlApp& app = SdlApp::instance();
        const bool before = app.isMouseCaptured();
        // The answer is read from the effect of a request: if the mouse is not captured after
        // asking, capture is not allowed.
        app.captureMouse(true, true);
        const bool allowed = app.isMouseCaptured();
        app.captureMouse(before, true);
        return allowed;
    }

    // Fonts load their glyphs when first drawn or measured.
    InSourceFolder in_source;
    // Members are initialised in the order of declaration, so in_source exists before nullGui()
    // runs and lasts until the destructor's body is done.
    Gui& gui;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* other_root = nullptr;
    // In the order of creation: 0 is the console, 1 the score, 2 the equipment; the tests pick
    // them by index.
    std::vector<CEGUI::Window*> windows;
    CEGUI::Window* foreign = nullptr;
};

TEST_F(GuiWindowsTest, RootWindowsAreNamedWithoutTheTrailingSlashAndTheSheetIsPlaced)
{
    EXPECT_EQ(std::string(root->getName().c_str()), "TankApp_root");
    // The root's name and "console" must together spell the path that Gui defines for the console
    // window.
    EXPECT_EQ(std::string(windows[0]->getNamePath().c_str()), Gui::CONSOLE_WINDOW_PATH);
    gui.setWindowSize(1280, 720);
    EXPECT_FLOAT_EQ(root->getPosition().d_x.d_scale, 0.125f);
    EXPECT_FLOAT_EQ(root->getSize().d_width.d_scale, 0.75f);
    // A sheet set later is placed by the same rule.
    gui.setGuiSheet(other_root);
    EXPECT_FLOAT_EQ(other_root->getPosition().d_x.d_scale, 0.125f);
    // Back at 4:3 the margin of 0.125 has to go again, so placing a sheet must write the position
    // and width even when nothing is cut off.
    gui.setWindowSize(1024, 768);
    EXPECT_FLOAT_EQ(other_root->getPosition().d_x.d_scale, 0.0f);
    EXPECT_FLOAT_EQ(other_root->getSize().d_width.d_scale, 1.0f);
    gui.setGuiSheet(root);
}

TEST_F(GuiWindowsTest, ShowingASecondWindowHidesTheFirstWithoutItsHideHandlerCapturing)
{
    CEGUI::Window* score = windows[1];
    CEGUI::Window* equipment = windows[2];
    score->show();
    EXPECT_EQ(gui.getOpenWindow(), score);
    EXPECT_FALSE(captured());
    EXPECT_FALSE(captureAllowed()) << "only the console lets the mouse be captured while open";

    equipment->show();
    EXPECT_FALSE(score->isVisible());
    EXPECT_EQ(gui.getOpenWindow(), equipment);
    // Showing the equipment hid the score, and hiding an in-game window normally captures the
    // mouse. Were that to happen here, the player would lose the pointer with a window still open.
    EXPECT_FALSE(captured());

    equipment->hide();
    EXPECT_FALSE(score->isVisible()) << "the first window does not come back";
    EXPECT_EQ(gui.getOpenWindow(), nullptr);
    EXPECT_TRUE(captured()) << "closing an in-game window gives the mouse back to the game";
}

TEST_F(GuiWindowsTest, TheConsoleAllowsCaptureAndClosingItNeverCaptures)
{
    CEGUI::Window* console = windows[0];
    console->show();
    EXPECT_FALSE(captured());
    EXPECT_TRUE(captureAllowed());
    console->hide();
    // show() released the mouse and hide() leaves it so, unlike the in-game windows, whose closing
    // captures it.
    EXPECT_FALSE(captured());
    EXPECT_EQ(gui.getOpenWindow(), nullptr);
}

TEST_F(GuiWindowsTest, HidingAnotherTasksWindowOnlyAllowsCaptureAgain)
{
    foreign->show();
    EXPECT_FALSE(captureAllowed());
    foreign->hide();
    // The window is not below the current sheet, so closing it lifts the ban on capture but does
    // not take the mouse for a game that is not in front.
    EXPECT_FALSE(captured());
    EXPECT_TRUE(captureAllowed());
}

TEST_F(GuiWindowsTest, ADestroyedWindowIsForgotten)
{
    windows[1]->show();
    EXPECT_EQ(gui.getOpenWindow(), windows[1]);
    CEGUI::WindowManager::getSingleton().destroyWindow(windows[1]);
    // destroyWindow only puts the window into the library's dead pool; this call deletes it. From
    // here on windows[1] dangles, so the test asks the GUI alone.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    EXPECT_EQ(gui.getOpenWindow(), nullptr);
    EXPECT_TRUE(captureAllowed()) << "an open window that went keeps the game from the mouse";
}

// A page the player reads and closes keeps the pointer while a tracked
// window opens in front of it and closes again, and gets the keys back; it
// is not hidden by the tracked window. Closed, it gives the mouse back to
// the game, unless it belongs to another task's GUI.
TEST_F(GuiWindowsTest, APageHoldsThePointerWhileItIsShown)
{
    CEGUI::Window* page =
        CEGUI::WindowManager::getSingleton().createWindow("WindowsLook/FrameWindow", "page");
    root->addChild(page);
    page->hide();
    // The page is followed by this call instead of trackWindow, so it does not count as the one
    // open window and a tracked window can be shown without hiding it.
    gui.holdPointerWhileShown(page);
    EXPECT_TRUE(captured()) << "following a hidden page changes nothing";

    page->show();
    EXPECT_FALSE(captured());
    EXPECT_FALSE(captureAllowed());
    windows[1]->show();
    EXPECT_TRUE(page->isVisible());
    // Without the page this hide would capture the mouse, as the score and equipment test shows;
    // the page still on screen prevents it and becomes the active window again.
    windows[1]->hide();
    EXPECT_FALSE(captured());
    EXPECT_FALSE(captureAllowed());
    EXPECT_TRUE(page->isActive());

    page->hide();
    EXPECT_TRUE(captured());

    // Closed while a tracked window is open, the page leaves the mouse to it.
    page->show();
    windows[1]->show();
    // Whichever closes last gives the mouse back: the page's hide leaves it free because the score
    // is open, and the score's hide then captures it.
    page->hide();
    EXPECT_FALSE(captured());
    EXPECT_FALSE(captureAllowed());
    windows[1]->hide();
    EXPECT_TRUE(captured());

    CEGUI::Window* foreign_page =
        CEGUI::WindowManager::getSingleton().createWindow("WindowsLook/FrameWindow", "foreign_page");
    other_root->addChild(foreign_page);
    foreign_page->hide();
    gui.holdPointerWhileShown(foreign_page);
    foreign_page->show();
    foreign_page->hide();
    // The mouse was captured before foreign_page opened, so this shows that its closing does not
    // take the mouse back.
    EXPECT_FALSE(captured());
    EXPECT_TRUE(captureAllowed());
}

// Fields not set here, such as the modifiers, are zero. The scan code matters only to tests that
// check it is not passed on.
SDL_keysym keyOf(SDLKey sym, Uint16 unicode, Uint8 scancode = 0)
{
    SDL_keysym key{};
    key.sym = sym;
    key.unicode = unicode;
    key.scancode = scancode;
    return key;
}

// An edit box with the keyboard, recording the keys that reach it.
class GuiInputTest : public GuiWindowsTest
{
protected:
    GuiInputTest()
    {
        box = static_cast<CEGUI::Editbox*>(
            CEGUI::WindowManager::getSingleton().createWindow("WindowsLook/Editbox", "box"));
        root->addChild(box);
        box->setArea(
            CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 300), CEGUI::UDim(0, 40)));
        // Keys go to the active window, so the recorders below would stay empty without this.
        box->activate();
        // Returning false leaves the event unhandled, so the recorder watches the key without
        // taking it from the edit box.
        box->subscribeEvent(CEGUI::Window::EventKeyDown, [this](const CEGUI::EventArgs& a) {
            downs.push_back(static_cast<const CEGUI::KeyEventArgs&>(a).scancode);
            return false;
        });
        box->subscribeEvent(CEGUI::Window::EventKeyUp, [this](const CEGUI::EventArgs& a) {
            ups.push_back(static_cast<const CEGUI::KeyEventArgs&>(a).scancode);
            return false;
        });
        root->subscribeEvent(CEGUI::Window::EventMouseWheel, [this](const CEGUI::EventArgs& a) {
            wheel.push_back(static_cast<const CEGUI::MouseEventArgs&>(a).wheelChange);
            return true;
        });
    }

    CEGUI::Editbox* box = nullptr;
    std::vector<unsigned> downs;
    std::vector<unsigned> ups;
    std::vector<float> wheel;
};

TEST_F(GuiInputTest, CharactersFollowKeysExceptForTabReturnAndHighCodes)
{
    gui.injectKeyDown(keyOf(SDLK_a, 'a', 38));
    gui.injectKeyDown(keyOf(SDLK_TAB, '\t'));
    gui.injectKeyDown(keyOf(SDLK_RETURN, '\r'));
    gui.injectKeyDown(keyOf(SDLK_KP_ENTER, '\r'));
    // 0xE9 is 233, outside ASCII: the key arrives as 18, but no character is typed.
    gui.injectKeyDown(keyOf(SDLK_e, 0xE9));
    gui.injectKeyDown(keyOf(SDLK_b, 'b'));
    EXPECT_EQ(std::string(box->getText().c_str()), "ab");
    // The library reports a key that also typed a character twice.
    downs.erase(std::unique(downs.begin(), downs.end()), downs.end());
    // Neighbouring repeats were folded above, which loses nothing because no key is pressed twice
    // in a row. The first entry is 30, the table's code for SDLK_a, and not the injected scan code
    // 38.
    EXPECT_EQ(downs, (std::vector<unsigned>{30, 15, 28, 156, 18, 48}));
}

TEST_F(GuiInputTest, KeyUpCarriesTheMappedKeyNotTheHardwareScanCode)
{
    gui.injectKeyDown(keyOf(SDLK_a, 'a', 38));
    // The release carries no character, so the key can be found only through its symbol; passing
    // the scan code on would give 38.
    gui.injectKeyUp(keyOf(SDLK_a, 0, 38));
    EXPECT_EQ(ups, (std::vector<unsigned>{30}));
}

TEST_F(GuiInputTest, TheWheelStepsOnPressOnlyAndUnknownButtonsInjectNothing)
{
    SDL_MouseMotionEvent motion{};
    // The edit box ends at 300 by 40 within the root, so the pointer is off it and the wheel
    // reaches the root's recorder.
    motion.x = 500;
    motion.y = 500;
    gui.injectMouseMotion(motion);
    SDL_MouseButtonEvent button{};
    button.button = 4;
    gui.injectMouseButtonDown(button);
    gui.injectMouseButtonUp(button);
    button.button = 5;
    gui.injectMouseButtonDown(button);
    gui.injectMouseButtonUp(button);
    // Four calls give two steps: button 4 counts +1 and button 5 counts -1 on the press, and the
    // releases add nothing.
    EXPECT_EQ(wheel, (std::vector<float>{1.0f, -1.0f}));
    button.button = 6;
    EXPECT_FALSE(gui.injectMouseButtonDown(button));
    EXPECT_FALSE(gui.injectMouseButtonUp(button));
}

} // namespace
