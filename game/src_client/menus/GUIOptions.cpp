/*
 * Moves the player's settings between the global parameters, the widgets of options.layout and the
 * user settings file. The constructor finds the widgets, fills the choice lists, subscribes the
 * handlers and then loads. From there loadSettings() carries parameters into widgets, and
 * saveSettings() carries them back and writes the file. Several graphics values pass through
 * lowered_settings on both ways. Key bindings are edited in a map of their own, keymap_, which
 * each load rebuilds and which reaches the file and the input handler on saving. Rebinding turns
 * on rebound_row_: beginCapturing() sets it, captureKey() or captureMouse() pass a name to
 * assignKey(), and endCapturing() clears it.
 */
#include "menus/GUIOptions.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "LocalParameters.h"
#include "Log.h"
#include "RegEx.h"
#include "menus/EditboxValidator.h"
#include "gui/Gui.h"
#include "menus/KeyMapElement.h"
#include "render/LoweredSettings.h"
#include "menus/MainMenu.h"
#include "menus/MenuCombobox.h"
#include "menus/OptionValueItem.h"
#include "scene/SceneManager.h"
#include "app/SdlApp.h"
#include "sound/SoundManager.h"
#include "scene/UserData.h"
#include "input/InputHandler.h"
#include "input/KeyNames.h"

namespace
{
// The twenty characters besides letters, digits and white space that a
// player name may hold, escaped for the pattern.
const std::string NAME_CHARACTERS = "\\^\\.\\$\\|\\(\\)\\[\\]\\*\\+\\?\\_\\-\\#\\,\\@\\!\\=\\~\\'";
// What the edit box may hold at any moment, 0 to 20 characters with white space allowed anywhere.
// It has to accept unfinished names such as "Al", which the stricter pattern below refuses. Both
// patterns are built from NAME_CHARACTERS when the program starts, so that constant must stay
// defined above them.
const std::string NAME_INPUT_PATTERN = "([" + NAME_CHARACTERS + "0-9a-zA-Z\\s]{0,20})";
// What may be saved: three characters that are not white space, then up to 17 that may be, 20 in
// all. "Bob the 2nd" passes, "Al" is too short, and "A b" fails on its second character.
const std::string VALID_NAME_PATTERN =
    "([" + NAME_CHARACTERS + "0-9a-zA-Z]{3})([" + NAME_CHARACTERS + "0-9a-zA-Z\\s]{0,17})";

// Entry names are a four-character prefix followed by the action.
constexpr std::size_t KEYMAP_PREFIX_LENGTH = 4;

// One line of a combo box. The values are read by position when saving, so their order within an
// entry is fixed: one number for a plain setting, width and height for a resolution, three numbers
// for the terrain view.
struct Choice
{
    // The words the box shows; the choice is later found again through the edit text, so two
    // entries of one box must not share them.
    const char* text;
    std::vector<unsigned> values;
};

// A window size outside this table selects no entry, and while the box names none, saving leaves
// both the width and the height as they are.
const Choice RESOLUTIONS[] = {
    {"800x600", {800, 600}},     {"1024x768", {1024, 768}},   {"1152x864", {1152, 864}},
    {"1280x800", {1280, 800}},   {"1280x960", {1280, 960}},   {"1280x1024", {1280, 1024}},
    {"1600x1200", {1600, 1200}}, {"1680x1050", {1680, 1050}}, {"1920x1200", {1920, 1200}}};
const Choice SHADOW_MAPS[] = {{"Low", {512}}, {"Medium", {1024}}, {"High", {2048}}};
const Choice FSAA[] = {{"Off", {0}}, {"2x", {2}}, {"4x", {4}}, {"6x", {6}}, {"8x", {8}}};
// Not filled by fillComboboxes() like the others: applyGraphicsLimits() copies the entries the
// driver can do. "Off" has to stay first, as that loop lets index 0 in whatever the maximum is.
const Choice ANISOTROPY[] = {{"Off", {0}}, {"2x", {2}}, {"4x", {4}}, {"8x", {8}}, {"16x", {16}}};
// Inverse to the quality: the number of mipmap levels dropped.
const Choice TEXTURE_QUALITY[] = {{"Low", {2}}, {"Medium", {1}}, {"High", {0}}};
const Choice SHADER_QUALITY[] = {{"Low", {0}}, {"Medium", {1}}, {"High", {2}}};
const Choice WATER_QUALITY[] = {{"Low", {0}}, {"Medium", {1}}, {"High", {2}}};
// Start grid, number of grids, grid size. The last is what the game ships
// with, so that the box can show it.
const Choice TERRAIN_VIEW[] = {
    {"Low", {1, 4, 3}}, {"Medium", {0, 5, 3}}, {"High", {0, 4, 4}}, {"Very high", {0, 6, 4}}};

// N is taken from the table, so a new line in a table needs no change here. The index becomes the
// entry's id. Entries are appended without emptying the box, so a second call on the same box
// would double them.
template<std::size_t N>
void fill(CEGUI::Combobox* box, const Choice (&choices)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        box->addItem(new OptionValueItem(choices[i].text, static_cast<unsigned>(i), choices[i].values));
}

std::string templateFile() { return joinPath(CONFIG_PATH, USER_CONFIG_TEMPLATE_FILE); }

// Keeps hand-edited or outdated values within the sliders' range: 1.3 becomes 1.0 and -0.2 becomes
// 0.0.
float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

GlobalParameters& params() { return GlobalParameters::instance(); }

// Selects the entries standing for the values; none matching keeps the box.
void showSetting(CEGUI::Combobox* box, const std::vector<unsigned>& values)
{
    // Whole lists are compared, so {1280, 960} does not select "1280x1024" although the widths
    // agree. An item of another class makes the cast null and counts as no match.
    selectMatchingEntries(*box, [&](const CEGUI::ListboxItem& item) {
        const auto* entry = dynamic_cast<const OptionValueItem*>(&item);
        return entry && entry->getValues() == values;
    });
}

// The graphics settings show and save the player's own values: what the
// graphics check lowered for this run stays lowered unless the player
// chooses anew (see LoweredSettings).
void showSetting(CEGUI::Combobox* box, const char* key)
{
    // The one value is wrapped in a list, since entries compare as lists: a shadow map size of
    // 1024 becomes {1024} and selects "Medium".
    showSetting(box, {lowered_settings::chosen<unsigned>(key)});
}

// The chosen entry's values, or null when the edit text names none.
const std::vector<unsigned>* chosenValues(const CEGUI::Combobox* box)
{
    // The result points at the values the entry itself hands out, so it must not be kept across a
    // resetList() of the box.
    const auto* entry = dynamic_cast<const OptionValueItem*>(findChosenEntry(*box));
    return entry ? &entry->getValues() : nullptr;
}

// A box that names no entry leaves the setting alone, so a value the table does not know, such as
// 3 samples, is not overwritten just because the player pressed save.
void store(const CEGUI::Combobox* box, const char* key)
{
    if (const std::vector<unsigned>* values = chosenValues(box))
        lowered_settings::choose<unsigned>(key, values->at(0));
}

// In the order of the three numbers in TERRAIN_VIEW. Loading and saving pair keys and numbers by
// index, so one may not be reordered without the other.
const char* const TERRAIN_VIEW_KEYS[] = {"terrain.start_grid", "terrain.num_grids", "terrain.grid_size"};

// Gathers the three settings into one list that can be compared with an entry: start grid 0, 4
// grids and grid size 4 give {0, 4, 4}, which is "High". A mixture the table lacks matches
// nothing.
std::vector<unsigned> chosenTerrainView()
{
    std::vector<unsigned> values;
    for (const char* key : TERRAIN_VIEW_KEYS)
        values.push_back(lowered_settings::chosen<unsigned>(key));
    return values;
}

// Two failures are told apart. A missing path makes getChild() throw a CEGUI exception, which
// lookUpWidgets() translates; a widget of the wrong class makes the cast null and is reported
// here, before a null pointer can reach a member.
template<class T>
T* widget(CEGUI::Window* root, const std::string& path)
{
    auto* w = dynamic_cast<T*>(root->getChild(path));
    if (!w)
        throw Exception("GUIOptions: widget ") << path << " is not of the expected kind";
    return w;
}
} // namespace

GUIOptions::GraphicsLimits GUIOptions::queryGraphicsLimits()
{
    GraphicsLimits limits;
    // A width of 0 stands for no window. Leaving here means the scene manager is not asked at all,
    // and the defaults of the struct are the answer.
    if (SdlApp::instance().getWidth() == 0)
        return limits;
    SceneManager& scene = SceneManager::instance();
    limits.shaders_enabled = scene.areShadersEnabled();
    // A failing query costs the player the choice but not the screen: the maximum stays 1, below
    // the 2 of "2x", so "Off" is all the anisotropy box offers.
    try
    {
        limits.max_anisotropy = scene.getMaxAnisotropy();
    }
    catch (Exception& e)
    {
        s_log << Log::warning << e.getMessage() << "\n";
    }
    return limits;
}

// The steps depend on each other. The widgets must be found before anything touches them, the
// boxes need their entries before loadSettings() can select one, and the limits come before
// loading because they fill the anisotropy box and decide whether shadows may be ticked.
GUIOptions::GUIOptions(MainMenu* main_menu, const GraphicsLimits& limits)
    : main_menu_(main_menu), keymap_(std::make_unique<LocalParameters>()), limits_(limits)
{
    if (!main_menu_ || !main_menu_->getRootWindow())
        throw Exception("GUIOptions is missing the root window.");
    lookUpWidgets();
    fillComboboxes();
    setUpKeyList();
    capturing_window_->deactivate();
    capturing_window_->hide();
    window_->hide();
    showTab(0);
    // Before loading, so that the values loadSettings() puts in already run through the handlers:
    // the name gets its colour, and a changed music box starts or pauses the music.
    subscribeEvents();
    applyGraphicsLimits(limits);
    loadSettings();
}

// Defined here and not in the header, where LocalParameters and EditboxValidator are merely
// declared: the unique_ptr members need the complete types to delete them.
GUIOptions::~GUIOptions() = default;

void GUIOptions::lookUpWidgets()
{
    CEGUI::Window* root = main_menu_->getRootWindow();
    // CEGUI reports a missing layout or child by its own exception class. It is turned into the
    // game's Exception, so callers of the constructor have one class to catch.
    try
    {
        window_ = CEGUI::WindowManager::getSingleton().loadLayoutFromFile("options.layout");
        root->addChild(window_);
        // The layout counts its pages from 1, the arrays from 0: tab_button_[0] is "tab1_btn" and
        // shows tab_content_[0].
        for (unsigned i = 0; i < 5; ++i)
        {
            tab_content_[i] = window_->getChild("tab" + std::to_string(i + 1) + "_content");
            tab_button_[i] = window_->getChild("tab" + std::to_string(i + 1) + "_btn");
        }
        save_button_ = window_->getChild("save_btn");
        cancel_button_ = window_->getChild("cancel_btn");
        player_name_ = widget<CEGUI::Editbox>(window_, "tab1_content/player_name_editbox");
        invert_mouse_ = widget<CEGUI::ToggleButton>(window_, "tab1_content/invert_mouse_checkbox");
        mouse_sensitivity_ = widget<CEGUI::Slider>(window_, "tab1_content/mouse_sens_slider");
        resolution_ = widget<CEGUI::Combobox>(window_, "tab2_content/res_combobox");
        fullscreen_ = widget<CEGUI::ToggleButton>(window_, "tab2_content/fullscreen_checkbox");
        volume_ = widget<CEGUI::Slider>(window_, "tab3_content/volume_slider");
        sound_device_ = widget<CEGUI::Combobox>(window_, "tab3_content/sound_device_combobox");
        music_ = widget<CEGUI::ToggleButton>(window_, "tab3_content/music_checkbox");
        shadows_ = widget<CEGUI::ToggleButton>(window_, "tab4_content/shadows_enabled_checkbox");
        shadow_map_ = widget<CEGUI::Combobox>(window_, "tab4_content/shadows_quality_combobox");
        fsaa_ = widget<CEGUI::Combobox>(window_, "tab4_content/fsaa_combobox");
        texture_quality_ = widget<CEGUI::Combobox>(window_, "tab4_content/tex_quality_combobox");
        shader_quality_ = widget<CEGUI::Combobox>(window_, "tab4_content/shader_quality_combobox");
        anisotropy_ = widget<CEGUI::Combobox>(window_, "tab4_content/anisotropic_filtering_combobox");
        view_distance_ = widget<CEGUI::Slider>(window_, "tab4_content/view_distance_slider");
        object_density_ = widget<CEGUI::Slider>(window_, "tab4_content/grass_density_slider");
        terrain_view_ = widget<CEGUI::Combobox>(window_, "tab4_content/terrain_view_combobox");
        water_quality_ = widget<CEGUI::Combobox>(window_, "tab4_content/water_quality_combobox");
        key_list_ = widget<CEGUI::MultiColumnList>(window_, "tab5_content/key_list");
        capturing_window_ = window_->getChild("capturing_window");
        key_info_ = window_->getChild("capturing_window/key_info");
    }
    catch (CEGUI::Exception& e)
    {
        throw Exception("GUIOptions is missing a widget! ") << e.getMessage().c_str();
    }
    // The slider starts at 0, so it holds the distance above the smallest scale and not the scale
    // itself. Loading subtracts the minimum and saving adds it again; the three places have to
    // agree.
    view_distance_->setMaxValue(*params().get<float>("client.graphics.max_lod_scale") -
                                *params().get<float>("client.graphics.min_lod_scale"));
    // Takes the looser pattern, because a name being typed passes through lengths of one and two
    // characters.
    name_validator_ = std::make_unique<EditboxValidator>(player_name_, NAME_INPUT_PATTERN);
}

void GUIOptions::fillComboboxes()
{
    fill(resolution_, RESOLUTIONS);
    // The ids simply count the devices in the order they are listed; the device's own index
    // travels as the entry's value.
    unsigned id = 0;
    // The values are unsigned, so a negative device index is raised to 0 first; -1 would otherwise
    // turn into a huge number and be saved as such.
    for (const auto& device : SoundManager::instance().getDevices())
        sound_device_->addItem(
            new OptionValueItem(device.second, id++, {static_cast<unsigned>(std::max(device.first, 0))}));
    fill(shadow_map_, SHADOW_MAPS);
    fill(fsaa_, FSAA);
    fill(texture_quality_, TEXTURE_QUALITY);
    fill(shader_quality_, SHADER_QUALITY);
    fill(terrain_view_, TERRAIN_VIEW);
    fill(water_quality_, WATER_QUALITY);
}

// May be called again after construction. Emptying the anisotropy box also drops its selection,
// and nothing here selects anew: that takes a loadSettings() afterwards, as in the constructor.
void GUIOptions::applyGraphicsLimits(const GraphicsLimits& limits)
{
    limits_ = limits;
    anisotropy_->resetList();
    // Raised to 0 before the cast, as converting a negative float to unsigned is undefined. A
    // maximum of 4.0 then offers "Off", "2x" and "4x" and leaves out "8x" and "16x".
    const unsigned maximum = static_cast<unsigned>(std::max(limits.max_anisotropy, 0.0f));
    for (std::size_t i = 0; i < std::size(ANISOTROPY); ++i)
        if (ANISOTROPY[i].values[0] <= maximum || i == 0)
            anisotropy_->addItem(
                new OptionValueItem(ANISOTROPY[i].text, static_cast<unsigned>(i), ANISOTROPY[i].values));
    shader_quality_->setEnabled(limits.shaders_enabled);
    shadows_->setEnabled(limits.shaders_enabled);
}

void GUIOptions::setUpKeyList()
{
    key_list_->setSelectionMode(CEGUI::MultiColumnList::RowSingle);
    // The rows keep the order of the key map. Heading rows stand among the bindings, and sorting
    // would pull them away from the actions below them.
    key_list_->setUserSortControlEnabled(false);
    key_list_->setUserColumnSizingEnabled(false);
    key_list_->setUserColumnDraggingEnabled(false);
    // Without this CEGUI delivers the second click as another plain click, and the double click
    // that starts a rebinding would not arrive.
    key_list_->setWantsMultiClickEvents(true);
    key_list_->addColumn("Action", 0, CEGUI::UDim(0.65f, 0));
    key_list_->addColumn("Key", 1, CEGUI::UDim(0.28f, 0));
    key_list_->setSortDirection(CEGUI::ListHeaderSegment::None);
    // Setting a font CEGUI does not know throws, so the headers keep their default font when this
    // one is not loaded.
    if (CEGUI::FontManager::getSingleton().isDefined(MenuListboxItem::FONT))
        for (unsigned column = 0; column < 2; ++column)
            key_list_->getHeaderSegmentForColumn(column).setProperty("Font", MenuListboxItem::FONT);
}

// The handlers are bound to this object by plain pointer and the connections are not kept, so the
// object has to live as long as its windows can still send events.
void GUIOptions::subscribeEvents()
{
    using CEGUI::Event;
    for (CEGUI::Window* button : tab_button_)
        button->subscribeEvent(CEGUI::PushButton::EventClicked,
                               Event::Subscriber(&GUIOptions::clickedTab, this));
    save_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                 Event::Subscriber(&GUIOptions::clickedSaveBtn, this));
    cancel_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                   Event::Subscriber(&GUIOptions::clickedCancelBtn, this));
    window_->subscribeEvent(CEGUI::Window::EventKeyDown, Event::Subscriber(&GUIOptions::onKeyDown, this));
    player_name_->subscribeEvent(CEGUI::Window::EventTextChanged,
                                 Event::Subscriber(&GUIOptions::onNameChanged, this));
    volume_->subscribeEvent(CEGUI::Slider::EventValueChanged,
                            Event::Subscriber(&GUIOptions::onVolumeChanged, this));
    music_->subscribeEvent(CEGUI::ToggleButton::EventSelectStateChanged,
                           Event::Subscriber(&GUIOptions::onMusicChanged, this));
    key_list_->subscribeEvent(CEGUI::Window::EventMouseDoubleClick,
                              Event::Subscriber(&GUIOptions::onKeyListDoubleClick, this));
    // The prompt is a child of the screen's window, and CEGUI passes unhandled keys on to the
    // parent. That is why the handler's result matters: a handled Escape ends the prompt and does
    // not reach onKeyDown().
    capturing_window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                                      Event::Subscriber(&GUIOptions::onCaptureKeyDown, this));
    capturing_window_->subscribeEvent(CEGUI::Window::EventMouseClick,
                                      Event::Subscriber(&GUIOptions::onCaptureClick, this));
    capturing_window_->subscribeEvent(CEGUI::Window::EventMouseWheel,
                                      Event::Subscriber(&GUIOptions::onCaptureWheel, this));
}

void GUIOptions::show()
{
    window_->show();
    window_->activate();
    // Loading at every opening also discards what an earlier visit left in the widgets unsaved.
    loadSettings();
}

void GUIOptions::hide() { window_->hide(); }

CEGUI::Window* GUIOptions::getWidget(const std::string& path) const { return window_->getChild(path); }

void GUIOptions::showTab(unsigned tab)
{
    for (unsigned i = 0; i < 5; ++i)
        tab_content_[i]->setVisible(i == tab);
}

bool GUIOptions::isValidPlayerName(const std::string& name)
{
    // Static, so the pattern is compiled once at the first call; onNameChanged() asks again at
    // every change of the text.
    static const RegEx valid(VALID_NAME_PATTERN);
    return valid.matchWhole(name);
}

// Serves opening and cancelling alike, so it must set every widget that saveSettings() reads; one
// left out would carry a discarded edit into the next save.
void GUIOptions::loadSettings()
{
    GlobalParameters& p = params();
    std::string name = *p.get<std::string>("client.app.player_name");
    static const RegEx input(NAME_INPUT_PATTERN);
    // A stored name that could not even be typed, for instance one of 25 characters, is shown as
    // "Player". The setting itself changes when the player saves.
    if (!input.matchWhole(name))
        name = "Player";
    player_name_->setText(fromUtf8(name));
    invert_mouse_->setSelected(*p.get<bool>("camera.invert_mouse"));
    mouse_sensitivity_->setCurrentValue(clamp01(*p.get<float>("client.input.mouse_sensitivity")));
    showSetting(resolution_, {*p.get<unsigned>("client.app.initial_window_width"),
                              *p.get<unsigned>("client.app.initial_window_height")});
    fullscreen_->setSelected(*p.get<bool>("client.app.fullscreen"));
    showSetting(sound_device_, "client.sound.device_index");
    const float volume = clamp01(*p.get<float>("client.sound.volume"));
    volume_->setCurrentValue(volume);
    // Set directly, because the slider sends its event just when its value changes, and it may
    // already stand at this one.
    SoundManager::instance().setListenerGain(volume);
    music_->setSelected(*p.get<bool>("client.music.enabled"));
    // Without shaders the box is shown unticked whatever the setting says.
    shadows_->setSelected(limits_.shaders_enabled &&
                          lowered_settings::chosen<bool>("client.shadows.enabled"));
    showSetting(shadow_map_, "client.shadows.map_size");
    showSetting(fsaa_, "client.graphics.fsaa_samples");
    // An anisotropy of 1 filters as none does: both are "Off".
    const unsigned anisotropy = *p.get<unsigned>("client.graphics.anisotropic_filtering");
    showSetting(anisotropy_, {anisotropy <= 1 ? 0u : anisotropy});
    showSetting(texture_quality_, "client.graphics.texture_quality");
    // Without shaders the box shows "Low". The vector is written out because a bare {0} could also
    // be taken for a null key and so fit the other overload.
    if (limits_.shaders_enabled)
        showSetting(shader_quality_, "client.graphics.shader_quality");
    else
        showSetting(shader_quality_, std::vector<unsigned>{0});
    showSetting(terrain_view_, chosenTerrainView());
    showSetting(water_quality_, "client.graphics.water_quality");
    const float min_lod = *p.get<float>("client.graphics.min_lod_scale");
    const float max_lod = *p.get<float>("client.graphics.max_lod_scale");
    // The way back from scale to slider position; a stored scale below the minimum gives 0, the
    // left end.
    view_distance_->setCurrentValue(
        std::clamp(*p.get<float>("client.graphics.lod_scale") - min_lod, 0.0f, max_lod));
    object_density_->setCurrentValue(clamp01(lowered_settings::chosen<float>("instances.user_density")));
    fillKeyList();
}

// Parameters first, then the file, then the key map into the same file, and last the input
// handler. Each later step relies on what the earlier ones have written.
void GUIOptions::saveSettings()
{
    GlobalParameters& p = params();
    const std::string name = toUtf8(player_name_->getText());
    // An invalid name is passed over without a message: the old one stays, and all other settings
    // are still saved.
    if (isValidPlayerName(name))
    {
        p.set<std::string>("client.app.player_name", name);
        // While the main menu has a client task, the name also goes through the console, as in
        // "name Bob", besides being stored.
        if (main_menu_->getClientTask())
            Console::instance().executeCommand("name " + name);
    }
    p.set<bool>("camera.invert_mouse", invert_mouse_->isSelected());
    p.set<float>("client.input.mouse_sensitivity", mouse_sensitivity_->getCurrentValue());
    // Width and height change together or not at all.
    if (const std::vector<unsigned>* size = chosenValues(resolution_))
    {
        p.set<unsigned>("client.app.initial_window_width", size->at(0));
        p.set<unsigned>("client.app.initial_window_height", size->at(1));
    }
    p.set<bool>("client.app.fullscreen", fullscreen_->isSelected());
    store(sound_device_, "client.sound.device_index");
    const float volume = clamp01(volume_->getCurrentValue());
    p.set<float>("client.sound.volume", volume);
    SoundManager::instance().setListenerGain(volume);
    p.set<bool>("client.music.enabled", music_->isSelected());
    lowered_settings::choose<bool>("client.shadows.enabled", shadows_->isSelected());
    store(shadow_map_, "client.shadows.map_size");
    store(fsaa_, "client.graphics.fsaa_samples");
    store(anisotropy_, "client.graphics.anisotropic_filtering");
    store(texture_quality_, "client.graphics.texture_quality");
    store(shader_quality_, "client.graphics.shader_quality");
    // One choice of three values: another view is the player's in all three.
    if (const std::vector<unsigned>* view = chosenValues(terrain_view_); view && *view != chosenTerrainView())
        for (std::size_t i = 0; i < std::size(TERRAIN_VIEW_KEYS); ++i)
            lowered_settings::setChosen<unsigned>(TERRAIN_VIEW_KEYS[i], view->at(i));
    store(water_quality_, "client.graphics.water_quality");
    // With a minimum of 0.5 and the slider at 0.7 the scale saved is 1.2; loading turns it back
    // into 0.7.
    p.set<float>("client.graphics.lod_scale",
                 *p.get<float>("client.graphics.min_lod_scale") + view_distance_->getCurrentValue());
    lowered_settings::choose<float>("instances.user_density", clamp01(object_density_->getCurrentValue()));

    const std::string file = getUserConfigFile(false);
    lowered_settings::saveUserSettings(file);
    // Actions the game has added since the file was made get their entries
    // first, so that their bindings are written and loaded too.
    addMissingKeyBindings(templateFile(), file, KEYMAP_SECTION);
    keymap_->saveParameters(file, KEYMAP_SECTION);
    // Last, since the input handler reads the bindings from the file and not from keymap_.
    input_handler::InputHandler::instance().loadKeymap(file, KEYMAP_SECTION);
}

void GUIOptions::fillKeyList()
{
    key_list_->resetList();
    // The reset has removed the cell this may point to, so a rebinding in progress cannot go on.
    rebound_row_ = nullptr;
    // Afresh, so that a rebinding of an entry the file lacks is discarded too.
    keymap_ = std::make_unique<LocalParameters>();
    keymap_->loadParameters(getUserConfigFile(false), KEYMAP_SECTION);
    addTemplateBindings();
    // Parameters are kept in one cache per type, and a type without entries may have none, so its
    // presence is checked before getCache() is called.
    if (keymap_->getCaches().count(getTypeName<std::vector<std::string>>()) == 0)
    {
        // An empty or missing key map leaves the page empty; the screen
        // itself stays usable.
        s_log << Log::warning << "The user settings hold no configurable key map; no key can be rebound.\n";
        return;
    }
    for (const auto& entry : keymap_->getCache<std::vector<std::string>>())
    {
        const std::string& name = entry.first;
        // Four characters or fewer leave no action after the prefix. Such an entry gets no row,
        // and the loop goes on with the next.
        if (name.size() <= KEYMAP_PREFIX_LENGTH)
        {
            s_log << Log::warning << "Malformed entry in keymap: " << name << "\n";
            continue;
        }
        const std::string action = name.substr(KEYMAP_PREFIX_LENGTH);
        const unsigned row = key_list_->addRow();
        // An entry without a key is a heading. Its empty key cell is what makes beginCapturing()
        // refuse it, and it cannot clash with a key in assignKey().
        if (entry.second.empty())
        {
            key_list_->setItem(
                new KeyMapElement("-------------------- " + action + " --------------------", ""), 0, row);
            key_list_->setItem(new KeyMapElement("", ""), 1, row);
        }
        else
        {
            // "abcdJump" shows as "Jump" and keeps "abcd" in the element, from which assignKey()
            // puts the full name together again. Of several keys the first is shown.
            key_list_->setItem(new KeyMapElement(action, name.substr(0, KEYMAP_PREFIX_LENGTH)), 0, row);
            key_list_->setItem(new KeyMapElement(entry.second.front(), ""), 1, row);
        }
    }
}

// Compares actions without their prefixes: if the file has "0007Jump" and the template "0012Jump",
// the action counts as bound and the player's key stays. What is added goes into keymap_ alone and
// reaches the file on saving.
void GUIOptions::addTemplateBindings()
{
    LocalParameters defaults;
    defaults.loadParameters(templateFile(), KEYMAP_SECTION);
    if (defaults.getCaches().count(getTypeName<std::vector<std::string>>()) == 0)
        return;
    std::set<std::string> bound;
    // If the file gave no bindings at all, the set stays empty and every well-formed entry of the
    // template is taken over.
    if (keymap_->getCaches().count(getTypeName<std::vector<std::string>>()) != 0)
        for (const auto& entry : keymap_->getCache<std::vector<std::string>>())
            if (entry.first.size() > KEYMAP_PREFIX_LENGTH)
                bound.insert(entry.first.substr(KEYMAP_PREFIX_LENGTH));
    for (const auto& entry : defaults.getCache<std::vector<std::string>>())
        if (entry.first.size() > KEYMAP_PREFIX_LENGTH &&
            bound.count(entry.first.substr(KEYMAP_PREFIX_LENGTH)) == 0)
            keymap_->set<std::vector<std::string>>(entry.first, entry.second);
}

// Returns false, and leaves no rebinding under way, when no row is selected or the row is a
// heading.
bool GUIOptions::beginCapturing()
{
    CEGUI::ListboxItem* selected = key_list_->getFirstSelectedItem();
    rebound_row_ = nullptr;
    if (!selected)
        return false;
    // The selected item may be a cell of either column, so both cells are fetched again through
    // the row.
    const unsigned row = key_list_->getItemRowIndex(selected);
    CEGUI::ListboxItem* action = key_list_->getItemAtGridReference(CEGUI::MCLGridRef(row, 0));
    CEGUI::ListboxItem* key = key_list_->getItemAtGridReference(CEGUI::MCLGridRef(row, 1));
    if (!key || key->getText().empty())
        return false;
    rebound_row_ = action;
    key_info_->setText("");
    capturing_window_->show();
    // Key presses go to the active window, so showing the prompt alone would not be enough.
    capturing_window_->activate();
    return true;
}

bool GUIOptions::captureKey(unsigned gui_scan_code)
{
    if (!rebound_row_)
        return false;
    // Escape always ends the prompt without a change and therefore cannot be bound to an action.
    if (gui_scan_code == CEGUI::Key::Escape)
    {
        endCapturing();
        return true;
    }
    // The name is found in two steps, from CEGUI's scan code to SDL's key and from there to the
    // name stored in the key map.
    const std::string name =
        input_handler::keyCodeToName(static_cast<std::uint16_t>(Gui::guiKeyToSdlKey(gui_scan_code)));
    if (name == "INVALID")
        return false;
    // True also when assignKey() refuses a key already in use: the press is dealt with, and the
    // prompt stays open with the reason.
    assignKey(name);
    return true;
}

void GUIOptions::captureMouse(const std::string& name)
{
    if (!rebound_row_ || name.empty())
        return;
    assignKey(name);
}

// Keeps each key bound to at most one action when rebinding. A key found in another row is refused
// with a message, and the player can try the next one at once.
void GUIOptions::assignKey(const std::string& key)
{
    const unsigned rebound = key_list_->getItemRowIndex(rebound_row_);
    for (unsigned row = 0; row < key_list_->getRowCount(); ++row)
    {
        // The row's own key does not count as taken: pressing it again is accepted and closes the
        // prompt.
        if (row == rebound)
            continue;
        CEGUI::ListboxItem* bound = key_list_->getItemAtGridReference(CEGUI::MCLGridRef(row, 1));
        if (bound && toUtf8(bound->getText()) == key)
        {
            CEGUI::ListboxItem* action = key_list_->getItemAtGridReference(CEGUI::MCLGridRef(row, 0));
            // CEGUI reads "[" as the start of a formatting tag, and a key may have that name, so
            // the text is shown as it stands.
            key_info_->setTextParsingEnabled(false);
            key_info_->setText(fromUtf8(key + " key is already used for: " + toUtf8(action->getText())));
            return;
        }
    }
    // The cast holds because fillKeyList() puts nothing but KeyMapElement objects into the list.
    const auto* action = static_cast<const KeyMapElement*>(rebound_row_);
    // Replaces all keys the action had by this one. The change lives in keymap_ until it is saved,
    // and the next load throws it away.
    keymap_->set<std::vector<std::string>>(action->getKept() + toUtf8(action->getText()), {key});
    CEGUI::ListboxItem* cell = key_list_->getItemAtGridReference(CEGUI::MCLGridRef(rebound, 1));
    cell->setText(fromUtf8(key));
    // A list does not notice that the text of one of its items has changed; it has to be told to
    // lay out and draw again.
    key_list_->handleUpdatedItemData();
    endCapturing();
}

// The common end of a finished and an abandoned rebinding; clearing rebound_row_ is what makes
// isCapturing() false.
void GUIOptions::endCapturing()
{
    key_info_->setText("");
    capturing_window_->deactivate();
    capturing_window_->hide();
    rebound_row_ = nullptr;
}

bool GUIOptions::clickedTab(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* button = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    for (unsigned i = 0; i < 5; ++i)
        if (tab_button_[i] == button)
            showTab(i);
    return true;
}

bool GUIOptions::clickedSaveBtn(const CEGUI::EventArgs&)
{
    saveSettings();
    hide();
    main_menu_->showStartWindow();
    return true;
}

bool GUIOptions::clickedCancelBtn(const CEGUI::EventArgs&)
{
    // Volume and music have followed the widgets while the screen was open; loading brings both
    // back to the stored values, along with the widgets and the key list.
    loadSettings();
    hide();
    main_menu_->showStartWindow();
    return true;
}

bool GUIOptions::onKeyDown(const CEGUI::EventArgs& args)
{
    // Other keys are reported as unhandled, so that CEGUI can pass them on.
    if (static_cast<const CEGUI::KeyEventArgs&>(args).scancode != CEGUI::Key::Escape)
        return false;
    return clickedCancelBtn(args);
}

bool GUIOptions::onNameChanged(const CEGUI::EventArgs&)
{
    // A bad name is coloured and not corrected, since the player may still be typing;
    // saveSettings() skips it if it stays.
    player_name_->setProperty("NormalTextColour", isValidPlayerName(toUtf8(player_name_->getText()))
                                                      ? VALID_NAME_COLOUR
                                                      : INVALID_NAME_COLOUR);
    return true;
}

bool GUIOptions::onVolumeChanged(const CEGUI::EventArgs&)
{
    // Lets the player hear the new volume; the setting itself is written on saving.
    SoundManager::instance().setListenerGain(clamp01(volume_->getCurrentValue()));
    return true;
}

bool GUIOptions::onMusicChanged(const CEGUI::EventArgs&)
{
    // Runs on loading too, so cancelling after a change of the box also restores the music.
    if (music_->isSelected())
        main_menu_->playMusic(false);
    else
        main_menu_->pauseMusic(false);
    return true;
}

bool GUIOptions::onKeyListDoubleClick(const CEGUI::EventArgs&)
{
    beginCapturing();
    return true;
}

bool GUIOptions::onCaptureKeyDown(const CEGUI::EventArgs& args)
{
    return captureKey(static_cast<const CEGUI::KeyEventArgs&>(args).scancode);
}

bool GUIOptions::onCaptureClick(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    // Stays empty for any further button, which captureMouse() ignores; the prompt then goes on
    // waiting.
    std::string name;
    if (mouse.button == CEGUI::LeftButton)
        name = "LeftButton";
    else if (mouse.button == CEGUI::RightButton)
        name = "RightButton";
    else if (mouse.button == CEGUI::MiddleButton)
        name = "MiddleButton";
    captureMouse(name);
    return true;
}

bool GUIOptions::onCaptureWheel(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    // Just the direction counts, so a fast turn and a slow one give the same name, and a change of
    // 0 gives none.
    if (mouse.wheelChange > 0)
        captureMouse("WheelUp");
    else if (mouse.wheelChange < 0)
        captureMouse("WheelDown");
    return true;
}
