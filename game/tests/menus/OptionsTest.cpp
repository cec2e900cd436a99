/*
 * Checks the options screen against the settings in memory, the user's config file and the sound
 * listener. A typical test puts values into GlobalParameters, calls show() to load them into the
 * widgets, changes widgets as a player would, and then saves or cancels. The outcome is read from
 * GlobalParameters, from a fresh LocalParameters loaded from the file, or from the widgets after
 * another show(). The settings and the register of lowered settings outlive a single screen
 * action, so the tests that lower settings reset that register before they start and again at
 * their end.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "LocalParameters.h"
#include "LogCapture.h"
#include "MenuTestSupport.h"
#include "RegisteredFpGroup.h"
#include "menus/GUIOptions.h"
#include "render/LoweredSettings.h"
#include "render/SoftwareRendererSettings.h"
#include "sound/SoundManager.h"
#include "scene/UserData.h"
#include "input/InputHandler.h"

namespace
{

using menu_test::entries;

// Gives the tests short access to the widgets of the options screen that belongs to the base
// fixture's menu. Paths are relative to the options window, such as "tab3_content/volume_slider".
class OptionsTest : public menu_test::MenuTest
{
protected:
    // The menu is dereferenced here, so the base fixture must have it ready in its own
    // constructor. Creating it in SetUp() would be too late, because GoogleTest calls that after
    // construction.
    OptionsTest() : options(*menu->getOptions()) {}

    // T must be the widget's real class or a base of it, since the result of the cast is
    // dereferenced directly.
    template<class T>
    T& widget(const std::string& path) const
    {
        return *dynamic_cast<T*>(options.getWidget(path));
    }
    // Tests choose an entry by setting the box's text and fire no list selection themselves;
    // saving then goes by that text.
    CEGUI::Combobox& combo(const std::string& path) const { return widget<CEGUI::Combobox>(path); }
    std::string text(const std::string& path) const { return options.getWidget(path)->getText().c_str(); }
    // Fires the clicked event straight at the button, with no mouse position involved, so the
    // button's page need not be open. The handlers have run when this returns, and the results can
    // be checked on the next line.
    void click(const std::string& path)
    {
        CEGUI::WindowEventArgs args(options.getWidget(path));
        options.getWidget(path)->fireEvent(CEGUI::PushButton::EventClicked, args);
    }

    // Refers to the menu's own screen, not a copy, so it must not be used after the menu is gone.
    GUIOptions& options;
};

} // namespace

// The cases mark out the rule: the first three characters must come from the set without a space,
// so "Bob x" passes while "B b" and " Bob" fail. Length ends at 20: the letters a to t pass, and
// adding u fails. The last name holds a two-byte UTF-8 letter, which is outside the set.
TEST_F(OptionsTest, PlayerNamesAreValidWithThreeLeadingCharactersOfTheSet)
{
    const struct
    {
        const char* name;
        bool valid;
    } cases[] = {
        {"Bob", true},
        {"Bob x", true},
        {"Bo", false},
        {"B b", false},
        {" Bob", false},
        {"[x]_Tank-01#,@!=~'", true},
        {"abcdefghijklmnopqrst", true},
        {"abcdefghijklmnopqrstu", false},
        {"Bob<", false},
        {"B\xC3\xA9n", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GUIOptions::isValidPlayerName(c.name), c.valid) << c.name;
        // The edit box shows a valid name in the normal colour, others in red.
        CEGUI::Window* box = options.getWidget("tab1_content/player_name_editbox");
        // The cast makes CEGUI decode the bytes as UTF-8. A plain char pointer would turn each
        // byte into a character of its own, and the box would hold another text than the one
        // checked above.
        box->setText(reinterpret_cast<const CEGUI::utf8*>(c.name));
        const std::string colour = box->getProperty("NormalTextColour").c_str();
        // The colour constant is searched for within the property's text, so the property may hold
        // more than that one value.
        EXPECT_NE(colour.find(c.valid ? GUIOptions::VALID_NAME_COLOUR : GUIOptions::INVALID_NAME_COLOUR),
                  std::string::npos)
            << c.name << ": " << colour;
    }
}

// The first save must leave the old name "Tester" in place, and the second must replace it. The
// screen is not shown again in between, so a refused name does not keep the next save from
// working.
TEST_F(OptionsTest, AnInvalidNameIsNotSavedAndAValidOneIs)
{
    GlobalParameters& p = GlobalParameters::instance();
    options.show();
    options.getWidget("tab1_content/player_name_editbox")->setText("B b");
    options.saveSettings();
    EXPECT_EQ(*p.get<std::string>("client.app.player_name"), "Tester");
    options.getWidget("tab1_content/player_name_editbox")->setText("Bob x");
    options.saveSettings();
    EXPECT_EQ(*p.get<std::string>("client.app.player_name"), "Bob x");
    // A fresh LocalParameters holds only what is loaded into it here, so the check proves that the
    // name reached the file and not just the running settings.
    LocalParameters saved;
    saved.loadParameters(getUserConfigFile(false), "config");
    EXPECT_EQ(*saved.get<std::string>("client.app.player_name"), "Bob x");
}

// Follows one value through the sound listener: 0.8 from the setting on show(), 0.2 as soon as the
// slider moves, and 0.8 again after cancel. Cancel has to put back the listener and the slider,
// and leave the setting at 0.8, before the main menu returns.
TEST_F(OptionsTest, MovingTheVolumeActsAtOnceAndCancelRestoresIt)
{
    GlobalParameters::instance().set<float>("client.sound.volume", 0.8f);
    options.show();
    EXPECT_FLOAT_EQ(SoundManager::instance().getListenerGain(), 0.8f);
    widget<CEGUI::Slider>("tab3_content/volume_slider").setCurrentValue(0.2f);
    EXPECT_FLOAT_EQ(SoundManager::instance().getListenerGain(), 0.2f);
    click("cancel_btn");
    EXPECT_FLOAT_EQ(SoundManager::instance().getListenerGain(), 0.8f);
    EXPECT_FLOAT_EQ(widget<CEGUI::Slider>("tab3_content/volume_slider").getCurrentValue(), 0.8f);
    EXPECT_FLOAT_EQ(*GlobalParameters::instance().get<float>("client.sound.volume"), 0.8f);
    EXPECT_FALSE(options.getWindow()->isVisible());
    EXPECT_TRUE(shown("main_menu"));
}

// Sets widgets on four pages, saves once through the button, and expects the same values in the
// running settings and in the file. A new widget on the screen needs a line in both halves of this
// test.
TEST_F(OptionsTest, SaveMapsEveryWidgetToItsSetting)
{
    options.show();
    widget<CEGUI::ToggleButton>("tab1_content/invert_mouse_checkbox").setSelected(true);
    widget<CEGUI::Slider>("tab1_content/mouse_sens_slider").setCurrentValue(0.75f);
    combo("tab2_content/res_combobox").setText("1280x960");
    widget<CEGUI::ToggleButton>("tab2_content/fullscreen_checkbox").setSelected(true);
    widget<CEGUI::Slider>("tab3_content/volume_slider").setCurrentValue(0.5f);
    widget<CEGUI::ToggleButton>("tab3_content/music_checkbox").setSelected(false);
    combo("tab4_content/shadows_quality_combobox").setText("High");
    combo("tab4_content/fsaa_combobox").setText("8x");
    combo("tab4_content/tex_quality_combobox").setText("Low");
    combo("tab4_content/shader_quality_combobox").setText("Medium");
    combo("tab4_content/terrain_view_combobox").setText("Low");
    combo("tab4_content/water_quality_combobox").setText("Medium");
    widget<CEGUI::Slider>("tab4_content/view_distance_slider").setCurrentValue(1.5f);
    widget<CEGUI::Slider>("tab4_content/grass_density_slider").setCurrentValue(0.25f);
    click("save_btn");

    LocalParameters saved;
    saved.loadParameters(getUserConfigFile(false), "config");
    // The casts give both pointers one type, which the braced list needs before the loop can run
    // the same checks on memory and file.
    for (const ParameterManager* p : {static_cast<const ParameterManager*>(&GlobalParameters::instance()),
                                      static_cast<const ParameterManager*>(&saved)})
    {
        EXPECT_TRUE(*p->get<bool>("camera.invert_mouse"));
        EXPECT_FLOAT_EQ(*p->get<float>("client.input.mouse_sensitivity"), 0.75f);
        // One text feeds two settings: "1280x960" is split into width 1280 and height 960.
        EXPECT_EQ(*p->get<unsigned>("client.app.initial_window_width"), 1280u);
        EXPECT_EQ(*p->get<unsigned>("client.app.initial_window_height"), 960u);
        EXPECT_TRUE(*p->get<bool>("client.app.fullscreen"));
        EXPECT_FLOAT_EQ(*p->get<float>("client.sound.volume"), 0.5f);
        EXPECT_FALSE(*p->get<bool>("client.music.enabled"));
        EXPECT_EQ(*p->get<unsigned>("client.shadows.map_size"), 2048u);
        EXPECT_EQ(*p->get<unsigned>("client.graphics.fsaa_samples"), 8u);
        // Texture quality counts the other way round from water quality: "Low" is 2 here, while
        // "Low" water is saved as 0.
        EXPECT_EQ(*p->get<unsigned>("client.graphics.texture_quality"), 2u);
        EXPECT_EQ(*p->get<unsigned>("client.graphics.shader_quality"), 1u);
        // The terrain view is one choice stored as three settings; "Low" stands for start grid 1,
        // 4 grids and grid size 3.
        EXPECT_EQ(*p->get<unsigned>("terrain.start_grid"), 1u);
        EXPECT_EQ(*p->get<unsigned>("terrain.num_grids"), 4u);
        EXPECT_EQ(*p->get<unsigned>("terrain.grid_size"), 3u);
        EXPECT_EQ(*p->get<unsigned>("client.graphics.water_quality"), 1u);
        // min_lod_scale 0.5 + slider 1.5
        EXPECT_FLOAT_EQ(*p->get<float>("client.graphics.lod_scale"), 2.0f);
        EXPECT_FLOAT_EQ(*p->get<float>("instances.user_density"), 0.25f);
    }
    EXPECT_FALSE(options.getWindow()->isVisible());
}

// A window size that the list does not offer, here 1366x768, must survive a visit to the screen.
// Saving with an empty box leaves both width and height alone.
TEST_F(OptionsTest, ASizeWithoutEntryKeepsTheBoxAndIsNotOverwritten)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.app.initial_window_width", 1366);
    p.set<unsigned>("client.app.initial_window_height", 768);
    // Emptied first, because show() leaves the box's text as it was when no entry fits; the check
    // below would otherwise see an earlier text.
    combo("tab2_content/res_combobox").setText("");
    options.show();
    EXPECT_EQ(text("tab2_content/res_combobox"), "");
    options.saveSettings();
    EXPECT_EQ(*p.get<unsigned>("client.app.initial_window_width"), 1366u);
    EXPECT_EQ(*p.get<unsigned>("client.app.initial_window_height"), 768u);
}

// The window is made once at the start: the page that changes it says so,
// below where the resolution's open list reaches.
TEST_F(OptionsTest, TheDisplayPageSaysItsChoicesWaitForTheNextStart)
{
    options.show();
    // The page must be opened first: isEffectiveVisible() also needs every parent of the label to
    // be visible.
    click("tab2_btn");
    CEGUI::Window* note = options.getWidget("tab2_content/restart_label");
    EXPECT_TRUE(note->isEffectiveVisible());
    EXPECT_EQ(text("tab2_content/restart_label"),
              "Resolution and full screen take effect when the game is started again.");
    // A CEGUI combobox's area includes the room for its open list, so its lower edge is how far
    // the list can reach. Only the relative parts of the positions are compared, not the pixel
    // offsets.
    EXPECT_GE(note->getArea().d_min.d_y.d_scale,
              options.getWidget("tab2_content/res_combobox")->getArea().d_max.d_y.d_scale);
}

// The second limit is the highest anisotropy on offer: 8 gives Off, 2x, 4x and 8x, while 1 leaves
// Off alone. With the first limit false, shadows show as off and shader quality as "Low", both
// locked, although the settings ask for true and 2.
TEST_F(OptionsTest, QualityChoicesFollowTheGraphicsDriver)
{
    options.applyGraphicsLimits({true, 8.0f});
    EXPECT_EQ(entries(combo("tab4_content/anisotropic_filtering_combobox")),
              (std::vector<std::string>{"Off", "2x", "4x", "8x"}));
    options.applyGraphicsLimits({true, 1.0f});
    EXPECT_EQ(entries(combo("tab4_content/anisotropic_filtering_combobox")), std::vector<std::string>{"Off"});

    GlobalParameters::instance().set<bool>("client.shadows.enabled", true);
    GlobalParameters::instance().set<unsigned>("client.graphics.shader_quality", 2);
    options.applyGraphicsLimits({false, 1.0f});
    options.show();
    EXPECT_EQ(text("tab4_content/shader_quality_combobox"), "Low");
    EXPECT_FALSE(widget<CEGUI::ToggleButton>("tab4_content/shadows_enabled_checkbox").isSelected());
    EXPECT_TRUE(options.getWidget("tab4_content/shadows_enabled_checkbox")->isDisabled());
    EXPECT_TRUE(options.getWidget("tab4_content/shader_quality_combobox")->isDisabled());
}

// Every box shows the setting the game ships with: an anisotropy of 1
// filters as none does, and the terrain view has an entry of its own.
TEST_F(OptionsTest, TheShippedGraphicsSettingsShowInTheirBoxes)
{
    // The terrain values are start grid, number of grids and grid size, in that order. "Very high"
    // (0, 6, 4) and "High" (0, 4, 4) differ only in the number of grids, so a match on the other
    // two could not tell them apart.
    const struct
    {
        unsigned anisotropy;
        std::vector<unsigned> terrain;
        const char* anisotropy_text;
        const char* terrain_text;
    } cases[] = {
        {1, {0, 6, 4}, "Off", "Very high"}, {0, {0, 4, 4}, "Off", "High"}, {4, {1, 4, 3}, "4x", "Low"}};
    GlobalParameters& p = GlobalParameters::instance();
    // A limit of 16 keeps the "4x" entry in the list for the last case.
    options.applyGraphicsLimits({true, 16.0f});
    for (const auto& c : cases)
    {
        p.set<unsigned>("client.graphics.anisotropic_filtering", c.anisotropy);
        p.set<unsigned>("terrain.start_grid", c.terrain[0]);
        p.set<unsigned>("terrain.num_grids", c.terrain[1]);
        p.set<unsigned>("terrain.grid_size", c.terrain[2]);
        options.show();
        EXPECT_EQ(text("tab4_content/anisotropic_filtering_combobox"), c.anisotropy_text) << c.anisotropy;
        EXPECT_EQ(text("tab4_content/terrain_view_combobox"), c.terrain_text) << c.terrain_text;
        // Saving without a change must write back the same view. The number of grids is checked
        // because it is what separates "Very high" from "High".
        options.saveSettings();
        EXPECT_EQ(*p.get<unsigned>("terrain.num_grids"), c.terrain[1]);
    }
}

TEST_F(OptionsTest, TabButtonsShowOnePageEach)
{
    // All 25 pairs of button and page are checked, so a click must hide the other four pages as
    // well as show its own. isVisible() reads the page's own flag, which is why the screen need
    // not be open.
    for (int tab = 1; tab <= 5; ++tab)
    {
        click("tab" + std::to_string(tab) + "_btn");
        for (int page = 1; page <= 5; ++page)
            EXPECT_EQ(options.getWidget("tab" + std::to_string(page) + "_content")->isVisible(), page == tab)
                << tab << " " << page;
    }
}

// The capability check lowers settings for this run only: every save keeps
// the player's own choice in the file, unless the player chose anew.
TEST_F(OptionsTest, SettingsTheDriverLoweredAreSavedAsThePlayerChoseThem)
{
    // The player's values have to be in place before lower() is called, since they are what a
    // later save must bring back. Shader quality goes from 2 to 0 for the run, and the file must
    // still get 2.
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.graphics.shader_quality", 2);
    p.set<unsigned>("client.graphics.water_quality", 2);
    p.set<bool>("client.shadows.enabled", true);
    lowered_settings::reset();
    lowered_settings::lower<bool>("client.shadows.enabled", false);
    lowered_settings::lower<unsigned>("client.graphics.shader_quality", 0);
    lowered_settings::lower<unsigned>("client.graphics.water_quality", 1);

    options.applyGraphicsLimits({false, 1.0f});
    options.show();
    // This is a real choice by the player: water was 2, lowered to 1, and is now set to "Low". The
    // file must therefore get 0, neither the lowered 1 nor the earlier 2.
    combo("tab4_content/water_quality_combobox").setText("Low");
    options.saveSettings();

    LocalParameters saved;
    saved.loadParameters(getUserConfigFile(false), "config");
    EXPECT_TRUE(*saved.get<bool>("client.shadows.enabled"));
    EXPECT_EQ(*saved.get<unsigned>("client.graphics.shader_quality"), 2u);
    EXPECT_EQ(*saved.get<unsigned>("client.graphics.water_quality"), 0u);
    // The run goes on with the lowered values.
    EXPECT_FALSE(*p.get<bool>("client.shadows.enabled"));
    EXPECT_EQ(*p.get<unsigned>("client.graphics.shader_quality"), 0u);
    // Clears the register so that the lowered entries do not carry over into later tests in the
    // same process.
    lowered_settings::reset();
}

// A software renderer's run draws with lowered settings, but the screen shows
// the player's own: saving them keeps the run lowered and the file the
// player's, and another choice is the player's in the run and the file.
TEST_F(OptionsTest, ASoftwareRenderersLoweredSettingsShowAndSaveAsThePlayerChoseThem)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.graphics.fsaa_samples", 4);
    p.set<unsigned>("client.graphics.water_quality", 2);
    p.set<bool>("client.shadows.enabled", true);
    p.set<float>("instances.user_density", 1.0f);
    p.set<unsigned>("client.graphics.shader_quality", 2);
    p.set<unsigned>("terrain.start_grid", 0);
    p.set<unsigned>("terrain.num_grids", 6);
    p.set<unsigned>("terrain.grid_size", 4);
    lowered_settings::reset();
    // llvmpipe is Mesa's software renderer, and its name makes fit() lower the settings set above.
    // The assertion stops the test here if nothing was lowered, as the rest depends on it.
    ASSERT_TRUE(SoftwareRendererSettings::fit("llvmpipe (LLVM 15.0.6, 256 bits)"));
    // Generous limits, so that whatever is lowered below comes from the software renderer and the
    // shader box is not locked at "Low".
    options.applyGraphicsLimits({true, 16.0f});

    // Turns settings of three types into floats so that one comparison covers them all. The order
    // is samples, water, shadows, density, number of grids, start grid, grid size; savedValues
    // must keep the same order.
    const auto runValues = [&] {
        return std::vector<float>{float(*p.get<unsigned>("client.graphics.fsaa_samples")),
                                  float(*p.get<unsigned>("client.graphics.water_quality")),
                                  float(*p.get<bool>("client.shadows.enabled")),
                                  *p.get<float>("instances.user_density"),
                                  float(*p.get<unsigned>("terrain.num_grids")),
                                  float(*p.get<unsigned>("terrain.start_grid")),
                                  float(*p.get<unsigned>("terrain.grid_size"))};
    };
    // Loads the file anew on each call, so it reflects the latest save.
    const auto savedValues = [&] {
        LocalParameters saved;
        saved.loadParameters(getUserConfigFile(false), "config");
        return std::vector<float>{float(*saved.get<unsigned>("client.graphics.fsaa_samples")),
                                  float(*saved.get<unsigned>("client.graphics.water_quality")),
                                  float(*saved.get<bool>("client.shadows.enabled")),
                                  *saved.get<float>("instances.user_density"),
                                  float(*saved.get<unsigned>("terrain.num_grids")),
                                  float(*saved.get<unsigned>("terrain.start_grid")),
                                  float(*saved.get<unsigned>("terrain.grid_size"))};
    };
    // The number of grids stays at 6 for the run, while the start grid goes from 0 to 1 and the
    // grid size from 4 to 3.
    const std::vector<float> lowered{0, 0, 0, 0, 6, 1, 3};
    const std::vector<float> players{4, 2, 1, 1, 6, 0, 4};
    ASSERT_EQ(runValues(), lowered);

    options.show();
    EXPECT_EQ(text("tab4_content/fsaa_combobox"), "4x");
    EXPECT_EQ(text("tab4_content/water_quality_combobox"), "High");
    EXPECT_EQ(text("tab4_content/terrain_view_combobox"), "Very high");
    // Shader quality is in neither vector, so it is checked here: the run uses 1, while the box
    // shows the player's 2 as "High".
    EXPECT_EQ(*p.get<unsigned>("client.graphics.shader_quality"), 1u);
    EXPECT_EQ(text("tab4_content/shader_quality_combobox"), "High");
    EXPECT_TRUE(widget<CEGUI::ToggleButton>("tab4_content/shadows_enabled_checkbox").isSelected());
    EXPECT_FLOAT_EQ(widget<CEGUI::Slider>("tab4_content/grass_density_slider").getCurrentValue(), 1.0f);

    // Nothing was changed on the screen, so the file gets the player's values and the run stays
    // lowered. Writing the boxes' values into the run would undo the lowering.
    options.saveSettings();
    EXPECT_EQ(savedValues(), players);
    EXPECT_EQ(runValues(), lowered);
    options.show();
    EXPECT_EQ(text("tab4_content/terrain_view_combobox"), "Very high");

    // "High" is 0, 4, 4: of the terrain's three values only the number of
    // grids differs from the player's, yet the whole view is the new choice,
    // the first grid and the grid size too.
    combo("tab4_content/terrain_view_combobox").setText("High");
    combo("tab4_content/water_quality_combobox").setText("Medium");
    options.saveSettings();
    // The file takes water 1 and the view 4, 0, 4 from the new choices and keeps the player's
    // samples, shadows and density.
    EXPECT_EQ(savedValues(), (std::vector<float>{4, 1, 1, 1, 4, 0, 4}));
    // The run takes the same water and terrain values, so start grid 1 and grid size 3 become 0
    // and 4. Samples, shadows and density were not chosen anew and stay at 0.
    EXPECT_EQ(runValues(), (std::vector<float>{0, 1, 0, 0, 4, 0, 4}));
    options.show();
    EXPECT_EQ(text("tab4_content/terrain_view_combobox"), "High");
    EXPECT_EQ(text("tab4_content/water_quality_combobox"), "Medium");
    // The untouched box still shows the player's 4x after the second save, although the run uses 0
    // samples.
    EXPECT_EQ(text("tab4_content/fsaa_combobox"), "4x");
    lowered_settings::reset();
}
