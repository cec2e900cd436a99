#include <string>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "NullGui.h"
#include "client/GameTextListboxItem.h"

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

} // namespace
