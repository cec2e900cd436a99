/*
 * Works the options screen's key list by firing CEGUI events at the list, its capture prompt and
 * its buttons, and reads the outcome from the cells, the prompt's message and the settings file.
 * The fixture writes a small key map into the user's file before it makes the menu, so the first
 * rows are known: 0 is the Driving heading, 1 Accelerate, 2 Decelerate, 3 Fire. Actions that file
 * lacks come after them from the template. A rebinding shows in the list at once; saving writes it
 * to the file and puts it in force, and cancelling drops it.
 */
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "ClientProgramTestSupport.h"
#include "LocalParameters.h"
#include "LogCapture.h"
#include "MenuTestSupport.h"
#include "RegisteredFpGroup.h"
#include "menus/GUIOptions.h"
#include "scene/UserData.h"
#include "input/InputHandler.h"

namespace
{

using client_program_test::readFile;

using Rows = std::vector<std::pair<std::string, std::string>>;

// The user settings file with the given configurable key map in place of
// the template's.
void writeKeymap(const std::string& variables)
{
    const std::string file = getUserConfigFile(false);
    std::string text = readFile(file);
    const std::string open = "<super_section name=\"configurable_keymap\">";
    const std::size_t begin = text.find(open);
    // Searching from begin finds the tag that closes this section and not an earlier one. The
    // replaced range stops just before that tag, so it stays in place. The section must exist:
    // otherwise begin is npos and replace throws std::out_of_range.
    const std::size_t end = text.find("</super_section>", begin);
    text.replace(begin, end - begin, open + "\n" + variables);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // a menu reads the file.
    std::ofstream(file) << text;
}

// An entry "<section>.<action>": the three-character section and its dot
// are the prefix that orders the list.
std::string entry(const std::string& section, const std::string& action, const std::string& value)
{
    // The brackets of the type are escaped because they stand inside an XML attribute. The
    // arguments go in as they are, so they must not contain quotes or other XML special
    // characters.
    return "<section name=\"" + section + "\"><variable name=\"" + action + "\" value=\"" + value +
           "\" type=\"vector&lt;string&gt;\" /></section>\n";
}

class KeyBindingTest : public menu_test::MenuTest
{
protected:
    KeyBindingTest()
    {
        // The screen keeps what it read once: a menu made after the file.
        menu.reset();
        // An empty key list makes an entry a heading, as with Driving. Decelerate carries a
        // modifier, which the list does not show: "[s;LSHIFT]" appears as "s". The last entry has
        // a section of one character instead of three and is there to set off the malformed-entry
        // message.
        writeKeymap(entry("k00", "Driving", "[]") + entry("k01", "Accelerate", "[w]") +
                    entry("k02", "Decelerate", "[s;LSHIFT]") + entry("k03", "Fire", "[LeftButton]") +
                    entry("k", "ab", "[x]"));
        menu = std::make_unique<MainMenu>();
        options = menu->getOptions();
        options->show();
    }

    // Copies the shown text, action from column 0 and key from column 1, so a result stays as it
    // was when the list changes later.
    Rows rows() const
    {
        Rows list;
        CEGUI::MultiColumnList& keys = *options->getKeyList();
        for (unsigned row = 0; row < keys.getRowCount(); ++row)
            list.emplace_back(keys.getItemAtGridReference(CEGUI::MCLGridRef(row, 0))->getText().c_str(),
                              keys.getItemAtGridReference(CEGUI::MCLGridRef(row, 1))->getText().c_str());
        return list;
    }
    void doubleClickRow(unsigned row)
    {
        CEGUI::MultiColumnList& keys = *options->getKeyList();
        // The click carries no position, so the selection tells which row is meant. The old
        // selection is cleared first to leave just this row selected.
        keys.clearAllSelections();
        keys.setItemSelectState(CEGUI::MCLGridRef(row, 0), true);
        CEGUI::MouseEventArgs click(&keys);
        click.button = CEGUI::LeftButton;
        keys.fireEvent(CEGUI::Window::EventMouseDoubleClick, click);
    }
    bool promptShown() const { return options->getWidget("capturing_window")->isVisible(); }
    std::string message() const { return options->getWidget("capturing_window/key_info")->getText().c_str(); }
    void press(CEGUI::Key::Scan key)
    {
        // The scan code goes straight to the prompt window, without passing through SDL or the
        // keyboard focus.
        CEGUI::KeyEventArgs args(options->getWidget("capturing_window"));
        args.scancode = key;
        options->getWidget("capturing_window")->fireEvent(CEGUI::Window::EventKeyDown, args);
    }
    void clickButton(const std::string& path)
    {
        CEGUI::WindowEventArgs args(options->getWidget(path));
        options->getWidget(path)->fireEvent(CEGUI::PushButton::EventClicked, args);
    }

    // Members are built before the constructor's body runs, so this also catches what the new menu
    // logs while it reads the key map.
    LogCapture log;
    // Belongs to the menu made in the constructor. A test that replaces menu must ask the new one
    // for its screen and leave this pointer alone.
    GUIOptions* options = nullptr;
};

} // namespace

TEST_F(KeyBindingTest, TheListShowsBindingsAndHeadingsInEntryOrder)
{
    const Rows all = rows();
    ASSERT_GT(all.size(), 4u);
    EXPECT_EQ(Rows(all.begin(), all.begin() + 4),
              (Rows{{"-------------------- Driving --------------------", ""},
                    {"Accelerate", "w"},
                    {"Decelerate", "s"},
                    {"Fire", "LeftButton"}}));
    EXPECT_TRUE(log.contains("Malformed entry in keymap: k.ab")) << log.text();
    // The actions the file lacks follow with the template's keys; those it
    // binds are listed once, with the file's key.
    EXPECT_NE(
        std::find(all.begin(), all.end(), std::make_pair(std::string("Upgrade Weapons"), std::string("z"))),
        all.end());
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const auto& row) { return row.first == "Accelerate"; }), 1);
}

TEST_F(KeyBindingTest, AHeadingOpensNoPromptAndABindingDoes)
{
    doubleClickRow(0);
    EXPECT_FALSE(promptShown());
    EXPECT_FALSE(options->isCapturing());
    doubleClickRow(1);
    EXPECT_TRUE(promptShown());
    EXPECT_EQ(message(), "");
}

TEST_F(KeyBindingTest, AKeyInUseIsRefusedAndEscapeLeavesEverythingAsItWas)
{
    doubleClickRow(1);
    // Decelerate needs LSHIFT together with s, yet s alone already counts as taken. The refusal
    // keeps the prompt open, so another key can follow or Escape can end it.
    press(CEGUI::Key::S);
    EXPECT_EQ(message(), "s key is already used for: Decelerate");
    EXPECT_TRUE(promptShown());
    press(CEGUI::Key::Escape);
    EXPECT_FALSE(promptShown());
    EXPECT_EQ(rows()[1].second, "w");
    // The stored key map is checked besides the cell, whose text alone would not reveal a changed
    // value behind it.
    EXPECT_EQ(*options->getKeymap().get<std::vector<std::string>>("k01.Accelerate"),
              std::vector<std::string>{"w"});
}

TEST_F(KeyBindingTest, WheelAndMiddleButtonBindByTheirNames)
{
    const struct
    {
        float wheel;
        CEGUI::MouseButton button;
        const char* bound;
    } cases[] = {{1.0f, CEGUI::NoButton, "WheelUp"},
                 {-1.0f, CEGUI::NoButton, "WheelDown"},
                 {0.0f, CEGUI::MiddleButton, "MiddleButton"}};
    CEGUI::Window* prompt = options->getWidget("capturing_window");
    // Each round rebinds row 1 from where the last one left it: w, WheelUp, WheelDown,
    // MiddleButton. The sign of the wheel change decides the name, and a case with no wheel
    // movement is sent as a click.
    for (const auto& c : cases)
    {
        doubleClickRow(1);
        CEGUI::MouseEventArgs mouse(prompt);
        mouse.wheelChange = c.wheel;
        mouse.button = c.button;
        prompt->fireEvent(c.wheel != 0.0f ? CEGUI::Window::EventMouseWheel : CEGUI::Window::EventMouseClick,
                          mouse);
        EXPECT_EQ(rows()[1].second, c.bound);
        EXPECT_FALSE(promptShown()) << c.bound;
    }
    // The right button fires the secondary weapon, which the file lacks and
    // the template binds: it is taken.
    doubleClickRow(1);
    CEGUI::MouseEventArgs right(prompt);
    right.button = CEGUI::RightButton;
    prompt->fireEvent(CEGUI::Window::EventMouseClick, right);
    EXPECT_EQ(message(), "RightButton key is already used for: Fire Secondary Weapon");
    EXPECT_TRUE(promptShown());
}

// Rebound, saved, in force at once, and still there when the program
// starts again: the input handler and a fresh screen read it from the file.
TEST_F(KeyBindingTest, AReboundKeyTakesEffectOnSaveAndSurvivesARestart)
{
    // The handler is a singleton that outlives the test, while the callbacks below capture local
    // counters by reference. That is why the test ends by unloading the key map and deregistering
    // the actions.
    input_handler::InputHandler& input = input_handler::InputHandler::instance();
    RegisteredFpGroup actions;
    int accelerate = 0;
    int decelerate = 0;
    input.registerAction("Accelerate", input_handler::PlainCallback([&] { ++accelerate; }), actions);
    input.registerAction("Decelerate", input_handler::PlainCallback([&] { ++decelerate; }), actions);
    int upgrade = 0;
    input.registerAction("Upgrade Weapons", input_handler::PlainCallback([&] { ++upgrade; }), actions);

    // Decelerate had a modifier: the new binding has none.
    doubleClickRow(2);
    press(CEGUI::Key::K);
    EXPECT_EQ(rows()[2].second, "k");
    doubleClickRow(1);
    press(CEGUI::Key::I);
    EXPECT_EQ(rows()[1].second, "i");
    clickButton("save_btn");

    // With no modifier held, k can fire Decelerate only if the old LSHIFT went away together with
    // s.
    input.setModifierState(0);
    EXPECT_TRUE(input.onKeyDown(SDLK_i));
    EXPECT_TRUE(input.onKeyDown(SDLK_k));
    // The old key of Accelerate must be free now, so the handler reports the press as not handled.
    EXPECT_FALSE(input.onKeyDown(SDLK_w));
    EXPECT_EQ(accelerate, 1);
    EXPECT_EQ(decelerate, 1);
    // An action the file lacked is saved and bound with the template's key.
    EXPECT_TRUE(input.onKeyDown(SDLK_z));
    EXPECT_EQ(upgrade, 1);

    // A fresh parameter set shows what the save wrote, not what the screen remembers. Entries from
    // the user's file keep their names, such as k02.Decelerate, while an action taken from the
    // template is stored under "key.".
    LocalParameters saved;
    saved.loadParameters(getUserConfigFile(false), GUIOptions::KEYMAP_SECTION);
    EXPECT_EQ(*saved.get<std::vector<std::string>>("k02.Decelerate"), std::vector<std::string>{"k"});
    EXPECT_EQ(*saved.get<std::vector<std::string>>("key.Upgrade Weapons"), std::vector<std::string>{"z"});
    // Accelerate is already bound as k01.Accelerate; a second entry under "key." would list it
    // twice.
    EXPECT_THROW(saved.get<std::vector<std::string>>("key.Accelerate"), ParamNotFoundException);

    // The next start: a new menu and a new key map from the same file.
    menu.reset();
    // The map in force since the save is dropped first, so the name checked below comes from the
    // file.
    input.unloadKeymap(getUserConfigFile(false), GUIOptions::KEYMAP_SECTION);
    input.loadKeymap(getUserConfigFile(false), GUIOptions::KEYMAP_SECTION);
    EXPECT_EQ(input.getKeyName("Accelerate"), "i");
    menu = std::make_unique<MainMenu>();
    menu->getOptions()->show();
    const CEGUI::MultiColumnList& keys = *menu->getOptions()->getKeyList();
    EXPECT_EQ(std::string(keys.getItemAtGridReference(CEGUI::MCLGridRef(1, 1))->getText().c_str()), "i");
    input.unloadKeymap(getUserConfigFile(false), GUIOptions::KEYMAP_SECTION);
    actions.deregisterAll();
}

TEST_F(KeyBindingTest, CancelDiscardsARebinding)
{
    // The whole text is kept for comparison, so cancelling must leave the file unchanged down to
    // its layout.
    const std::string before = readFile(getUserConfigFile(false));
    doubleClickRow(1);
    press(CEGUI::Key::I);
    // Also of an action the file lacks.
    const Rows all = rows();
    // The iterator points into the copy, not into the list, so the row number taken from it holds
    // through the rebinding and the reopening.
    const auto upgrade =
        std::find_if(all.begin(), all.end(), [](const auto& row) { return row.first == "Upgrade Weapons"; });
    ASSERT_NE(upgrade, all.end());
    doubleClickRow(unsigned(upgrade - all.begin()));
    press(CEGUI::Key::J);
    EXPECT_EQ(rows()[unsigned(upgrade - all.begin())].second, "j");
    clickButton("cancel_btn");
    EXPECT_EQ(readFile(getUserConfigFile(false)), before);
    // Reopening must bring back both sources: w from the user's file and z from the template.
    options->show();
    EXPECT_EQ(rows()[1].second, "w");
    EXPECT_EQ(rows()[unsigned(upgrade - all.begin())].second, "z");
}

// A user file without configurable bindings lists the template's; the
// menu and its screens open.
TEST_F(KeyBindingTest, AnEmptyKeyMapListsTheTemplatesBindings)
{
    // The section itself stays in the file, only without entries.
    writeKeymap("");
    menu.reset();
    ASSERT_NO_THROW(menu = std::make_unique<MainMenu>());
    // The expected count is taken from the template, so it follows changes there: one row for each
    // string-list entry, headings included.
    LocalParameters shipped;
    shipped.loadParameters(std::string(CONFIG_PATH) + USER_CONFIG_TEMPLATE_FILE, GUIOptions::KEYMAP_SECTION);
    EXPECT_EQ(menu->getOptions()->getKeyList()->getRowCount(),
              shipped.getCache<std::vector<std::string>>().size());
}
