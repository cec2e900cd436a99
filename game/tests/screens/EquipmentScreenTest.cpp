#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScreensTestSupport.h"
#include "screens/GUITankEquipment.h"

namespace
{
using namespace screens_test;
using Choices = std::array<std::uint8_t, 4>;

class EquipmentScreenTest : public ScreensTest
{
protected:
    GUITankEquipment& screen() { return *screens().getEquipment(); }
    CEGUI::Combobox* box(unsigned slot)
    {
        return static_cast<CEGUI::Combobox*>(
            widget(task.root, "tankequipment/window/equipment_combobox" + std::to_string(slot)));
    }
    std::vector<std::string> boxTexts()
    {
        std::vector<std::string> texts;
        for (unsigned k = 0; k < 4; ++k)
            texts.push_back(box(k)->getText().c_str());
        return texts;
    }
    std::string preview(unsigned index)
    {
        return widget(task.root, "tankequipment/window/preview_image" + std::to_string(index))
            ->getProperty("Image")
            .c_str();
    }
    std::string description()
    {
        return widget(task.root, "tankequipment/window/desc_text")->getText().c_str();
    }
    // Highlights a choice in the slot's list, as the mouse over it does.
    void highlight(unsigned slot, unsigned index) { box(slot)->setItemSelectState(index, true); }
    // Takes the highlighted choice, as a click in the open list does.
    void acceptHighlighted(unsigned slot)
    {
        CEGUI::ComboDropList* list = box(slot)->getDropList();
        CEGUI::WindowEventArgs args(list);
        list->fireEvent(CEGUI::ComboDropList::EventListSelectionAccepted, args,
                        CEGUI::ComboDropList::EventNamespace);
    }
    std::vector<Choices> equipmentSent() const
    {
        std::vector<Choices> sent;
        for (const Request& r : sentRequests())
            if (r.type == game_command::GCC_EQUIPMENT)
                sent.push_back(r.read<game_command::EquipmentRequest>().choices);
        return sent;
    }
    // A user settings file as the program keeps it, with a stored choice.
    void writeSettings()
    {
        std::ofstream(settings_file)
            << "<?xml version=\"1.0\" ?>\n<parameters>\n<super_section name=\"config\">\n"
               "<section name=\"player\"><variable name=\"equipment\" "
               "value=\"[primary_weapon2;secondary_weapon0;first_skill1;second_skill2]\" "
               "type=\"vector&lt;string&gt;\" /></section>\n</super_section>\n</parameters>\n";
    }
    std::string settings() const
    {
        std::ifstream in(settings_file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The stored choice shows in the lists and the previews of its two pairs.
TEST_F(EquipmentScreenTest, TheStoredChoiceIsRestored)
{
    load("TeamDeathmatch");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Heavy Impact", "Machine Gun", "Ram Bucket", "Boost"}));
    EXPECT_EQ(preview(1), "data/textures/gui/primary_weapon2secondary_weapon0.png");
    EXPECT_EQ(preview(0), "data/textures/gui/first_skill1second_skill2.png");
    EXPECT_EQ(box(2)->getItemCount(), 3u);
    EXPECT_EQ(std::string(box(2)->getListboxItemFromIndex(2)->getText().c_str()), "Guided Missile");
}

// Joining sends the stored choice and leaves the screen closed; without a
// user settings file the choice is in effect all the same and the failed
// save is only logged.
TEST_F(EquipmentScreenTest, JoiningSendsTheStoredChoiceEvenWithoutASettingsFile)
{
    LogCapture log;
    load("TeamDeathmatch");
    EXPECT_EQ(equipmentSent(), (std::vector<Choices>{{2, 0, 1, 2}}));
    EXPECT_FALSE(screen().isVisible());
    EXPECT_TRUE(log.contains("The equipment choice could not be stored: Could not find user settings."));
}

// Highlighting changes the pair's preview and the description only; taking
// the choice and accepting sends it, closes the screen and stores it.
TEST_F(EquipmentScreenTest, AChoiceTakenAndAcceptedIsSentAndStored)
{
    writeSettings();
    load("TeamDeathmatch");
    sentRequests().clear();
    actions.press("Show Tank Equipment Screen");
    ASSERT_TRUE(screen().isVisible());

    highlight(3, 1);
    EXPECT_EQ(preview(0), "data/textures/gui/first_skill1second_skill1.png");
    EXPECT_EQ(preview(1), "data/textures/gui/primary_weapon2secondary_weapon0.png");
    EXPECT_EQ(description(), "About skill.shield");
    EXPECT_EQ(screen().getAcceptedChoice()[3], "second_skill2");
    // Back on the stored skill: the list shows what is highlighted.
    highlight(3, 2);

    highlight(0, 0);
    EXPECT_EQ(preview(1), "data/textures/gui/primary_weapon0secondary_weapon0.png");
    acceptHighlighted(0);
    EXPECT_EQ(screen().getAcceptedChoice()[0], "primary_weapon0");
    EXPECT_EQ(boxTexts()[0], "Splash Cannon");
    EXPECT_TRUE(equipmentSent().empty());

    click(widget(task.root, "tankequipment/window/ok_btn"));
    EXPECT_EQ(equipmentSent(), (std::vector<Choices>{{0, 0, 1, 2}}));
    EXPECT_FALSE(screen().isVisible());
    EXPECT_EQ(
        *GlobalParameters::instance().get<std::vector<std::string>>("player.equipment"),
        (std::vector<std::string>{"primary_weapon0", "secondary_weapon0", "first_skill1", "second_skill2"}));
    EXPECT_NE(settings().find("[primary_weapon0;secondary_weapon0;first_skill1;second_skill2]"),
              std::string::npos)
        << settings();
}

// While the player looks through a slot's open list, the description of the
// highlighted choice stays in view: no open list lies over it.
TEST_F(EquipmentScreenTest, AnOpenListLeavesTheDescriptionInView)
{
    load("TeamDeathmatch");
    screen().toggle();
    const CEGUI::Rectf text =
        widget(task.root, "tankequipment/window/desc_text")->getUnclippedOuterRect().get();
    ASSERT_GT(text.getHeight(), 0.0f);
    for (unsigned slot = 0; slot < 4; ++slot)
    {
        box(slot)->showDropList();
        const CEGUI::Rectf list = box(slot)->getDropList()->getUnclippedOuterRect().get();
        EXPECT_GT(list.getHeight(), 0.0f) << slot;
        EXPECT_TRUE(list.d_max.d_y <= text.d_min.d_y || list.d_min.d_y >= text.d_max.d_y)
            << slot << ": the list reaches from " << list.d_min.d_y << " to " << list.d_max.d_y
            << ", the description from " << text.d_min.d_y << " to " << text.d_max.d_y;
        box(slot)->hideDropList();
    }
}

// Escape closes; Return and Space accept; other keys are not the screen's.
TEST_F(EquipmentScreenTest, KeysOfTheOpenScreen)
{
    load("TeamDeathmatch");
    sentRequests().clear();
    Gui& gui = task.gui;
    screen().toggle();
    EXPECT_FALSE(gui.injectKeyDown(keyOf(SDLK_x)));
    EXPECT_TRUE(screen().isVisible());
    EXPECT_TRUE(gui.injectKeyDown(keyOf(SDLK_ESCAPE)));
    EXPECT_FALSE(screen().isVisible());
    for (SDLKey key : {SDLK_RETURN, SDLK_SPACE})
    {
        screen().toggle();
        EXPECT_TRUE(gui.injectKeyDown(keyOf(key, key == SDLK_SPACE ? ' ' : '\r')));
        EXPECT_FALSE(screen().isVisible()) << key;
    }
    EXPECT_EQ(equipmentSent().size(), 2u);
}

// A stored code no choice has leaves its list empty: nothing is sent or
// stored until the player picks one, and the screen stays open. A stored
// choice of fewer than four codes is reported and treated the same.
TEST_F(EquipmentScreenTest, StoredChoicesThatAreNotFourKnownCodesSendNothing)
{
    struct Case
    {
        std::vector<std::string> stored;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"primary_weapon9", "secondary_weapon0", "first_skill1", "second_skill2"},
         {"", "Machine Gun", "Ram Bucket", "Boost"}},
        {{"primary_weapon1"}, {"Armor Piercing", "", "", ""}},
        {{}, {"", "", "", ""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored.size());
        setStoredEquipment(c.stored);
        LogCapture log;
        load("TeamDeathmatch");
        EXPECT_EQ(boxTexts(), c.shown);
        EXPECT_TRUE(equipmentSent().empty());
        EXPECT_EQ(log.contains("equipment codes instead of 4"), c.stored.size() != 4);
        screen().toggle();
        EXPECT_TRUE(screen().accept());
        EXPECT_TRUE(screen().isVisible());
        EXPECT_TRUE(equipmentSent().empty());
        EXPECT_EQ(*GlobalParameters::instance().get<std::vector<std::string>>("player.equipment"), c.stored);
    }
}

TEST_F(EquipmentScreenTest, SoccerHasNoEquipmentScreenAndSendsNothingAtJoin)
{
    load("Soccer");
    EXPECT_EQ(screens().getEquipment(), nullptr);
    EXPECT_FALSE(task.root->isChild("tankequipment"));
    EXPECT_TRUE(equipmentSent().empty());
    EXPECT_EQ(actions.keys.count("Show Tank Equipment Screen"), 0u);
}

} // namespace
