#include <string>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "NullGui.h"
#include "menus/GameTextListboxItem.h"
#include "menus/MenuListboxItem.h"
#include "screens/ScoreElement.h"

namespace
{

// Player and level names in lists are shown as typed, markup included, and
// the list hands back the value its owner stored with each row.
TEST(GameTextListboxItemTest, ShowsMarkupAsTextAndKeepsItsValue)
{
    nullGui();
    CEGUI::Window* window =
        CEGUI::WindowManager::getSingleton().createWindow("WindowsLook/Combobox", "levels");
    auto* box = static_cast<CEGUI::Combobox*>(window);
    const std::string shown = "[colour='FFFF0000']Crater [image='x']";
    box->addItem(new GameTextListboxItem(shown, 7, "crater"));
    box->addItem(new GameTextListboxItem("Training ground \xC3\xA9", 8, "training_ground"));
    ASSERT_EQ(box->getItemCount(), 2u);
    auto* first = static_cast<GameTextListboxItem*>(box->getListboxItemFromIndex(0));
    EXPECT_FALSE(first->isTextParsingEnabled());
    EXPECT_EQ(std::string(first->getText().c_str()), shown);
    EXPECT_EQ(first->getID(), 7u);
    EXPECT_EQ(first->getValue(), "crater");
    auto* second = static_cast<GameTextListboxItem*>(box->getListboxItemFromIndex(1));
    EXPECT_EQ(std::string(second->getText().c_str()), "Training ground \xC3\xA9");
    EXPECT_EQ(second->getValue(), "training_ground");
    // The combo box deletes its items.
    CEGUI::WindowManager::getSingleton().destroyWindow(window);
}

// Names and chat from other players, server-list records and rcon replies
// may hold any bytes; the GUI's decoder trusts its input and read past the
// end of a truncated sequence (the sanitizer build aborts on that). Every
// kind of row shows invalid sequences as replacement characters.
TEST(GameTextListboxItemTest, InvalidUtf8InEveryKindOfRowShowsAsReplacementCharacters)
{
    nullGui();
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"hi\xF0", "hi" + R},
        {"\xE2\x82", R},
        {"name\xFF\xC0\xAF", "name" + R + R + R},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
    {
        const GameTextListboxItem level(c.first, 1, "value");
        const MenuListboxItem server(c.first, 2);
        const ScoreElement score(c.first);
        EXPECT_EQ(std::string(level.getText().c_str()), c.second);
        EXPECT_EQ(server.getTextUtf8(), c.second);
        EXPECT_EQ(std::string(score.getText().c_str()), c.second);
    }
}

} // namespace
