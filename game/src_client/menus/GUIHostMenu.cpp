/*
 * Fills the host screen from the level folders, fixed lists and saved settings, and writes the
 * player's choices back when Host is clicked. Choices depend on each other in one direction: the
 * level decides the game modes listed, and the mode decides whether bots can be chosen, so a
 * change is passed down through listGameModes and then offerBots. List entries carry a value
 * beside their visible text, and it is this value that is compared with the settings and stored in
 * them.
 */
#include "menus/GUIHostMenu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>

#include "Exception.h"
#include "logic/GameLogicServer.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "menus/EditboxValidator.h"
#include "menus/GameTextListboxItem.h"
#include "render/LoweredSettings.h"
#include "menus/MainMenu.h"
#include "menus/MenuCombobox.h"
#include "menus/MenuListboxItem.h"
#include "scene/UserData.h"
#include "dyn_class_loading/ClassLoader.h"
#include "ovm/LevelData.h"
#include "rules/GameLogicServerCommon.h"

namespace
{
const char* const GAME_LOGIC_PREFIX = "GameLogicServer";

// The whole text as an unsigned decimal number; false for an empty text,
// anything but digits, or a value beyond unsigned.
bool parseUnsigned(const std::string& text, unsigned& value)
{
    // Nine digits at most give 999999999, which fits a 32-bit unsigned, so neither stoul nor the
    // cast can overflow. Longer texts are refused whatever their value, leading zeros included. On
    // failure value is left untouched.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    value = static_cast<unsigned>(std::stoul(text));
    return true;
}

// Null when nothing is chosen, and also for an entry that is not a GameTextListboxItem; callers
// treat both as no choice.
const GameTextListboxItem* chosen(const CEGUI::Combobox& box)
{
    return dynamic_cast<const GameTextListboxItem*>(findChosenEntry(box));
}

// The stored value, not the visible text: \"300\" for the entry shown as \"5 min\". An entry of
// another type gives an empty string.
std::string valueOf(const CEGUI::ListboxItem& item)
{
    const auto* entry = dynamic_cast<const GameTextListboxItem*>(&item);
    return entry ? entry->getValue() : std::string();
}

void addEntry(CEGUI::Combobox* box, const std::string& text, unsigned id, const std::string& value)
{
    box->addItem(new GameTextListboxItem(text, id, value));
}

// Shows the entry whose number is closest to the saved one (the lower of
// two as close): a value saved by hand or by another version that the box
// does not offer would otherwise leave the box empty, and hosting would fail
// until the player noticed and chose an entry.
void selectNearestEntry(CEGUI::Combobox& box, const char* key, double saved)
{
    const CEGUI::ListboxItem* nearest = nullptr;
    double nearest_value = 0.0;
    for (std::size_t i = 0; i < box.getItemCount(); ++i)
    {
        const CEGUI::ListboxItem* item = box.getListboxItemFromIndex(i);
        // stod throws on a text that is not a number, so this function suits only boxes whose
        // entries all have numeric values.
        const double value = std::stod(valueOf(*item));
        // The strict comparison keeps the earlier entry on a tie, which is the lower one because
        // the boxes are filled in ascending order. With 5 saved and 4 and 6 offered, both are 1
        // away and 4 stays.
        if (!nearest || std::abs(value - saved) < std::abs(nearest_value - saved))
        {
            nearest = item;
            nearest_value = value;
        }
    }
    if (!nearest)
        return;
    if (nearest_value != saved)
        s_log << Log::warning << key << " " << saved << " is not offered on the host screen; showing "
              << nearest->getText().c_str() << "\n";
    // Compared by address, so that exactly the entry found is matched.
    selectMatchingEntries(box, [nearest](const CEGUI::ListboxItem& item) { return &item == nearest; });
}

// A missing path makes getChild throw a CEGUI exception, which the constructor translates; a
// widget of the wrong type throws Exception from here and passes that handler by.
template<class T>
T* widget(CEGUI::Window* root, const char* path)
{
    auto* w = dynamic_cast<T*>(root->getChild(path));
    if (!w)
        throw Exception("GUIHostMenu: widget ") << path << " is not of the expected kind";
    return w;
}
} // namespace

GUIHostMenu::GUIHostMenu(MainMenu* main_menu) : main_menu_(main_menu)
{
    // A null main menu ends in the same exception as a missing root window, so the other methods
    // can use main_menu_ without a check.
    CEGUI::Window* root = main_menu_ ? main_menu_->getRootWindow() : nullptr;
    if (!root)
        throw Exception("GUIHostMenu is missing the root window.");
    try
    {
        window_ = CEGUI::WindowManager::getSingleton().loadLayoutFromFile("hostmenu.layout");
        // Attached before the lookups below, since their paths start at the root window.
        root->addChild(window_);
        name_editbox_ = widget<CEGUI::Editbox>(root, "hostmenu/server_name_editbox");
        port_editbox_ = widget<CEGUI::Editbox>(root, "hostmenu/server_port_editbox");
        game_type_combobox_ = widget<CEGUI::Combobox>(root, "hostmenu/server_game_type_combobox");
        map_combobox_ = widget<CEGUI::Combobox>(root, "hostmenu/server_map_combobox");
        max_players_combobox_ = widget<CEGUI::Combobox>(root, "hostmenu/server_max_players_combobox");
        bot_limit_combobox_ = widget<CEGUI::Combobox>(root, "hostmenu/server_bot_limit_combobox");
        time_limit_combobox_ = widget<CEGUI::Combobox>(root, "hostmenu/server_time_limit_combobox");
        bot_limit_label_ = root->getChild("hostmenu/server_bot_limit_label");
        host_button_ = root->getChild("hostmenu/host_btn");
        cancel_button_ = root->getChild("hostmenu/cancel_btn");
    }
    catch (CEGUI::Exception& e)
    {
        throw Exception("GUIHostMenu is missing a widget! ") << e.getMessage().c_str();
    }
    // Both patterns end in a star and so accept an empty text, which lets the player clear the
    // box; applySettings refuses empty entries, and checks the port's range as well.
    name_validator_ = std::make_unique<EditboxValidator>(name_editbox_, "[0-9a-zA-Z\\.\\-\\ \\#]*");
    port_validator_ = std::make_unique<EditboxValidator>(port_editbox_, "[0-9]*");
    window_->hide();

    // The lists must be filled before preselect, which can only select entries that are already
    // there.
    listLevels(LEVELS_FOLDER);
    addFixedEntries();
    subscribeEvents();
    preselect();
}

GUIHostMenu::~GUIHostMenu() = default;

void GUIHostMenu::show()
{
    window_->show();
    window_->activate();
}

void GUIHostMenu::hide() { window_->hide(); }

std::vector<std::string> GUIHostMenu::findLevels(const std::string& folder)
{
    std::vector<std::string> names;
    try
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (std::filesystem::is_regular_file(entry.path().string() + "/objects.xml"))
                names.push_back(entry.path().filename().string());
    }
    catch (const std::filesystem::filesystem_error&)
    {
        s_log << Log::error << "Could not retrieve map names in GUIHostMenu\n";
    }
    // Directory iteration has no specified order; sorting gives the list, and the ids made from
    // its positions, a stable one.
    std::sort(names.begin(), names.end());
    return names;
}

void GUIHostMenu::listLevels(const std::string& folder)
{
    map_combobox_->resetList();
    const std::vector<std::string> names = findLevels(folder);
    for (std::size_t i = 0; i < names.size(); ++i)
        addEntry(map_combobox_, names[i], static_cast<unsigned>(i), names[i]);
}

void GUIHostMenu::addFixedEntries()
{
    for (unsigned players : {2u, 4u, 6u, 8u})
        addEntry(max_players_combobox_, std::to_string(players), players, std::to_string(players));
    for (unsigned bots = 0; bots <= 6; ++bots)
        addEntry(bot_limit_combobox_, std::to_string(bots), bots, std::to_string(bots));
    for (unsigned i = 0; i < 6; ++i)
    {
        // Shown in minutes but stored in seconds: i = 0 gives \"5 min\" with the value 300, i = 5
        // gives \"30 min\" with 1800.
        const unsigned minutes = 5 * (i + 1);
        addEntry(time_limit_combobox_, std::to_string(minutes) + " min", i, std::to_string(minutes * 60));
    }
}

void GUIHostMenu::subscribeEvents()
{
    using CEGUI::Event;
    host_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                 Event::Subscriber(&GUIHostMenu::clickedHostBtn, this));
    cancel_button_->subscribeEvent(CEGUI::PushButton::EventClicked,
                                   Event::Subscriber(&GUIHostMenu::clickedCancelBtn, this));
    window_->subscribeEvent(CEGUI::Window::EventKeyDown, Event::Subscriber(&GUIHostMenu::onKeyDown, this));
    map_combobox_->subscribeEvent(CEGUI::Combobox::EventListSelectionAccepted,
                                  Event::Subscriber(&GUIHostMenu::onLevelAccepted, this));
    game_type_combobox_->subscribeEvent(CEGUI::Combobox::EventListSelectionAccepted,
                                        Event::Subscriber(&GUIHostMenu::onGameModeAccepted, this));
}

void GUIHostMenu::preselect()
{
    GlobalParameters& p = GlobalParameters::instance();
    name_editbox_->setText(fromUtf8(*p.get<std::string>("server.settings.name")));
    port_editbox_->setText(std::to_string(*p.get<unsigned>("server.settings.listen_port")));

    const std::string level = *p.get<std::string>("server.settings.level_name");
    selectMatchingEntries(*map_combobox_,
                          [&](const CEGUI::ListboxItem& item) { return valueOf(item) == level; });
    selectNearestEntry(*max_players_combobox_, "server.settings.max_connections",
                       *p.get<unsigned>("server.settings.max_connections"));
    selectNearestEntry(*bot_limit_combobox_, "server.settings.bot_limit",
                       *p.get<unsigned>("server.settings.bot_limit"));
    selectNearestEntry(*time_limit_combobox_, "server.settings.time_limit",
                       *p.get<float>("server.settings.time_limit"));

    // Needs the level selected above, because the modes are read from the level the map box shows.
    // It also selects the first mode, which the saved one then replaces.
    listGameModes();
    const std::string type = *p.get<std::string>("server.settings.type");
    selectMatchingEntries(*game_type_combobox_,
                          [&](const CEGUI::ListboxItem& item) { return valueOf(item) == type; });
    // Repeated because the saved mode may differ from the first one in playing with bots. If the
    // first has none, the saved count was set aside and is brought back here.
    offerBots();
}

void GUIHostMenu::listGameModes()
{
    game_type_combobox_->resetList();
    std::vector<std::string> modes;
    try
    {
        ovm::LevelData level;
        level.load(toUtf8(map_combobox_->getText()));
        modes = *level.getProperties().get<std::vector<std::string>>("metadata.valid_gamemodes");
    }
    catch (Exception& e)
    {
        s_log << Log::error << "failed to determine valid game types: " << e.getMessage()
              << "\nListing all possible game types.\n";
        // The fallback when the level cannot be loaded or its list of modes cannot be read: the
        // registered server logic classes, sorted by name.
        modes = dyn_class_loading::ClassLoader<GameLogicServer>::instance().getRegisteredClasses();
        std::sort(modes.begin(), modes.end());
    }
    const std::string prefix = GAME_LOGIC_PREFIX;
    for (std::size_t i = 0; i < modes.size(); ++i)
    {
        std::string mode = modes[i];
        // Class names lose their prefix and names without it stay as they are, so both sources
        // give the same short form, which is also the form saved in \"server.settings.type\".
        if (mode.compare(0, prefix.size(), prefix) == 0)
            mode.erase(0, prefix.size());
        addEntry(game_type_combobox_, gameModeLabel(mode), static_cast<unsigned>(i), mode);
    }
    selectFirstEntry(*game_type_combobox_);
    offerBots();
}

bool GUIHostMenu::modePlaysWithBots() const
{
    const GameTextListboxItem* mode = chosen(*game_type_combobox_);
    // With no mode chosen the bots box stays usable; applySettings refuses a missing mode before
    // it gets to the bots.
    return !mode || GameLogicServerCommon::playsWithBots(mode->getValue());
}

void GUIHostMenu::offerBots()
{
    const bool bots = modePlaysWithBots();
    // The box's disabled state tells whether the count was already set aside. Only the change from
    // enabled to disabled saves it: going from a mode with 4 bots through two modes without any
    // keeps \"4\", where saving each time would overwrite it with \"0\".
    if (!bots && !bot_limit_combobox_->isDisabled())
    {
        const GameTextListboxItem* shown = chosen(*bot_limit_combobox_);
        bots_chosen_ = shown ? shown->getValue() : std::string();
        selectMatchingEntries(*bot_limit_combobox_,
                              [](const CEGUI::ListboxItem& item) { return valueOf(item) == "0"; });
    }
    else if (bots && bot_limit_combobox_->isDisabled() && !bots_chosen_.empty())
    {
        const std::string count = bots_chosen_;
        selectMatchingEntries(*bot_limit_combobox_,
                              [&count](const CEGUI::ListboxItem& item) { return valueOf(item) == count; });
    }
    // Done last, because the branches above read the state the box had before this call.
    bot_limit_combobox_->setEnabled(bots);
    bot_limit_label_->setText(bots ? BOTS_LABEL : NO_BOTS_LABEL);
}

// Settings accepted before a failing entry stay changed in memory, but the file is written only
// once all entries have passed.
bool GUIHostMenu::applySettings()
{
    GlobalParameters& p = GlobalParameters::instance();
    const std::string name = toUtf8(name_editbox_->getText());
    if (name.empty())
        return false;
    p.set<std::string>("server.settings.name", name);

    // An empty box fails in parseUnsigned; 0 and, for example, 70000 parse but are refused by the
    // range check.
    unsigned port = 0;
    // A port is 16 bits; anything above would be cut to another port.
    if (!parseUnsigned(toUtf8(port_editbox_->getText()), port) || port == 0 || port > 0xFFFF)
        return false;
    p.set<unsigned>("server.settings.listen_port", port);

    const GameTextListboxItem* type = chosen(*game_type_combobox_);
    if (!type)
        return false;
    p.set<std::string>("server.settings.type", type->getValue());

    const GameTextListboxItem* level = chosen(*map_combobox_);
    if (!level)
        return false;
    p.set<std::string>("server.settings.level_name", level->getValue());

    unsigned number = 0;
    const GameTextListboxItem* players = chosen(*max_players_combobox_);
    if (!players || !parseUnsigned(players->getValue(), number))
        return false;
    p.set<unsigned>("server.settings.max_connections", number);

    // A mode without bots shows 0 but keeps the player's count for the
    // modes that have them; its server adds none whatever the count.
    if (modePlaysWithBots())
    {
        const GameTextListboxItem* bots = chosen(*bot_limit_combobox_);
        if (!bots || !parseUnsigned(bots->getValue(), number))
            return false;
        p.set<unsigned>("server.settings.bot_limit", number);
    }

    const GameTextListboxItem* time_limit = chosen(*time_limit_combobox_);
    if (!time_limit)
        return false;
    p.set<float>("server.settings.time_limit", std::stof(time_limit->getValue()));

    // A failed write counts as a failure of the whole call, so clickedHostBtn then shows the
    // invalid-configuration notice and does not host, although every value is already set.
    return lowered_settings::saveUserSettings(getUserConfigFile(false));
}

bool GUIHostMenu::clickedHostBtn(const CEGUI::EventArgs&)
{
    // The start window is brought back before the check, so the player is there whether hosting
    // goes ahead or the notification appears.
    hide();
    main_menu_->showStartWindow();
    if (applySettings())
        main_menu_->clickedHostBtn();
    else
        main_menu_->showNotification(INVALID_CONFIGURATION);
    return true;
}

bool GUIHostMenu::clickedCancelBtn(const CEGUI::EventArgs&)
{
    hide();
    main_menu_->showStartWindow();
    return true;
}

bool GUIHostMenu::onKeyDown(const CEGUI::EventArgs& args)
{
    // The cast relies on this handler being subscribed to key events only. Returning false reports
    // other keys as unhandled.
    if (static_cast<const CEGUI::KeyEventArgs&>(args).scancode != CEGUI::Key::Escape)
        return false;
    return clickedCancelBtn(args);
}

bool GUIHostMenu::onLevelAccepted(const CEGUI::EventArgs&)
{
    // Also refreshes the bots box, as listGameModes ends with offerBots. The mode chosen before is
    // not kept: the new level's first mode is selected.
    listGameModes();
    return true;
}

bool GUIHostMenu::onGameModeAccepted(const CEGUI::EventArgs&)
{
    offerBots();
    return true;
}
