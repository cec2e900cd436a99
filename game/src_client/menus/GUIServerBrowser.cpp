/*
 * Lets the player pick a game server from an internet list or a local network list, or type an
 * address, and then connect. Two ServerList objects run the queries and report through observers;
 * each arrival appends rows to the matching list widget, and the selected row fills the info
 * panel. Connecting first hides the browser, which stops both queries, and then hands over to the
 * main menu, directly or by punch-through as decideConnection() finds. Both tabs share the info
 * panel and the notification label, so changing tabs fills them anew.
 */
#include "menus/GUIServerBrowser.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <CEGUI/CEGUI.h>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "menus/EditboxValidator.h"
#include "menus/GuiText.h"
#include "menus/ListLook.h"
#include "render/LoweredSettings.h"
#include "menus/MainMenu.h"
#include "menus/MenuListboxItem.h"
#include "menus/ServerListInfoElement.h"
#include "menus/ServerListPlayerElement.h"
#include "scene/UserData.h"
#include "lobby/ServerList.h"
#include "network/AddressHelpers.h"
#include "ovm/DataPaths.h"

using network::master::ServerInfo;
using network::master::ServerList;

namespace
{
const char* const LEVELS_RESOURCE_GROUP = "levels";
// The least of the list's width the server names keep.
constexpr float MIN_NAME_SHARE = 0.2f;

std::string players(const ServerInfo& info)
{
    return std::to_string(info.current_players_) + " / " + std::to_string(info.max_players_);
}

// Server names, level names and the master server's messages come from outside. With parsing on,
// CEGUI would take a "[" in them for a formatting tag, so they are shown as plain text.
void setLabel(CEGUI::Window* label, const std::string& text)
{
    label->setTextParsingEnabled(false);
    label->setText(fromUtf8(text));
}

// A port typed into the dialog: 1 to 65535 in decimal, nothing else.
bool parsePort(const std::string& text, unsigned& port)
{
    // Five digits at most keep the conversion below from overflowing. "99999" gets through here
    // and is refused by the range check, as is "0", while "00080" counts as 80.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    // Written before the range is checked, so the caller may use the port just when the result is
    // true.
    port = static_cast<unsigned>(std::stoul(text));
    return port >= 1 && port <= 0xFFFF;
}
} // namespace

// Picks between two routes. A server on this machine or in the subnet of the first local interface
// gets a host and port for a direct connection; for any other, the full address and a direct port
// are filled in for punch-through. The caller reads the fields that belong to the flag.
GUIServerBrowser::ConnectDecision
GUIServerBrowser::decideConnection(const ServerInfo& info, const std::vector<std::string>& local_interfaces)
{
    ConnectDecision decision;
    const std::string address = info.address_.toString(false);
    decision.server = info.address_;
    decision.port = info.address_.port;
    // A server on this machine is always reached directly: punch-through
    // asks the master server, which a machine without a network cannot
    // reach, and the attempt failed only at its time-out.
    const bool on_this_machine = address.compare(0, 4, "127.") == 0;
    // The list may be empty on a machine without a network, so front() is guarded; such a machine
    // can still reach its own server through the first test.
    if (on_this_machine ||
        (!local_interfaces.empty() && network::isSameSubnet(local_interfaces.front(), address)))
    {
        decision.direct = true;
        decision.host = address;
        return decision;
    }
    // The records carry no port of their own for the direct attempt (the
    // field is reserved and 0): the server's game port is the one to try.
    decision.direct_port = info.address_.port;
    return decision;
}

GUIServerBrowser::GUIServerBrowser(MainMenu* main_menu) : main_menu_(main_menu)
{
    // The minimap previews are read from the level folders.
    auto* provider =
        dynamic_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
    // A directory that is already set stays. With a resource provider of another class the cast is
    // null and the step is skipped.
    if (provider && provider->getResourceGroupDirectory(LEVELS_RESOURCE_GROUP).empty())
        provider->setResourceGroupDirectory(LEVELS_RESOURCE_GROUP, "data/levels/");
    if (!main_menu_ || !main_menu_->getRootWindow())
        throw Exception("GUIServerBrowser is missing the root window.");
    lookUpWidgets();
    // The host takes names as well as dotted numbers. Both patterns also accept an empty text, so
    // the boxes can be cleared while typing; the port's range is checked when OK is clicked.
    host_validator_ = std::make_unique<EditboxValidator>(host_editbox_, "[0-9a-zA-Z.]*");
    port_validator_ = std::make_unique<EditboxValidator>(port_editbox_, "[0-9]*");
    GlobalParameters& p = GlobalParameters::instance();
    host_editbox_->setText(fromUtf8(*p.get<std::string>("client.network.host")));
    port_editbox_->setText(std::to_string(*p.get<unsigned>("client.network.port")));

    internet_servers_ = std::make_unique<ServerList>();
    setUpList(internet_list_);
    lan_servers_ = std::make_unique<ServerList>();
    setUpList(lan_list_);

    window_->hide();
    dialog_->hide();
    // The internet page is the one in front at first. No query starts here; that waits for show().
    internet_container_->show();
    lan_container_->hide();
    lan_count_->hide();
    subscribeEvents();
    // Last, because the callbacks use the list widgets and both server lists, which have to exist
    // by then.
    registerObservers();
}

GUIServerBrowser::~GUIServerBrowser()
{
    // The observers go before the lists they watch, so that no callback can reach a browser that
    // is being taken down.
    handles_.deregisterAll();
    lan_servers_.reset();
    internet_servers_.reset();
}

void GUIServerBrowser::lookUpWidgets()
{
    CEGUI::Window* root = main_menu_->getRootWindow();
    try
    {
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        window_ = windows.loadLayoutFromFile("serverbrowser.layout");
        dialog_ = windows.loadLayoutFromFile("directconnect.layout");
        root->addChild(window_);
        root->addChild(dialog_);
        internet_container_ = window_->getChild("internet_container");
        lan_container_ = window_->getChild("lan_container");
        internet_button_ = window_->getChild("internet_btn");
        lan_button_ = window_->getChild("lan_btn");
        connect_button_ = window_->getChild("connect_btn");
        cancel_button_ = window_->getChild("cancel_btn");
        update_button_ = window_->getChild("internet_container/update_btn");
        scan_button_ = window_->getChild("lan_container/scan_btn");
        connect_to_ip_button_ = window_->getChild("connect_to_ip_btn");
        notification_label_ = window_->getChild("filter_window/notification_area_label");
        // Unlike a missing child, a widget of the wrong class does not throw but gives null here;
        // the check after the block turns that into the same exception.
        internet_list_ = dynamic_cast<CEGUI::MultiColumnList*>(window_->getChild("internet_container/list"));
        lan_list_ = dynamic_cast<CEGUI::MultiColumnList*>(window_->getChild("lan_container/list"));
        internet_count_ = window_->getChild("filter_window/server_count_internet_text");
        lan_count_ = window_->getChild("filter_window/server_count_lan_text");
        name_text_ = window_->getChild("server_info/name_text");
        ip_text_ = window_->getChild("server_info/ip_text");
        port_text_ = window_->getChild("server_info/port_text");
        map_text_ = window_->getChild("server_info/map_text");
        players_text_ = window_->getChild("server_info/players_text");
        minimap_image_ = window_->getChild("server_info/minimap_image");
        ok_button_ = dialog_->getChild("ok_btn");
        dialog_cancel_button_ = dialog_->getChild("cancel_btn");
        host_editbox_ = dynamic_cast<CEGUI::Editbox*>(dialog_->getChild("host_editbox"));
        port_editbox_ = dynamic_cast<CEGUI::Editbox*>(dialog_->getChild("port_editbox"));
    }
    catch (CEGUI::Exception&)
    {
        throw Exception("GUIServerBrowser screen is missing a widget!");
    }
    if (!internet_list_ || !lan_list_ || !host_editbox_ || !port_editbox_)
        throw Exception("GUIServerBrowser screen is missing a widget!");
}

void GUIServerBrowser::setUpList(CEGUI::MultiColumnList* list)
{
    list->setSelectionMode(CEGUI::MultiColumnList::RowSingle);
    // Sorting means that a row's number need not be the number of its record. Code that needs the
    // record of a row reads it from the row itself, see selectedServer().
    list->setUserSortControlEnabled(true);
    list->setUserColumnSizingEnabled(false);
    list->setUserColumnDraggingEnabled(false);
    // Needed for the double click that connects; CEGUI otherwise sends it as a second plain click.
    list->setWantsMultiClickEvents(true);
    list->setShowHorzScrollbar(false);
    // These shares add up to 0.99 and hold while the list is empty; fitColumns() sets them anew
    // when rows arrive.
    list->addColumn("Name", 0, CEGUI::UDim(0.3f, 0));
    list->addColumn("Map", 1, CEGUI::UDim(0.3f, 0));
    list->addColumn("Mode", 2, CEGUI::UDim(0.25f, 0));
    list->addColumn("Players", 3, CEGUI::UDim(0.14f, 0));
    list->setSortDirection(CEGUI::ListHeaderSegment::None);
    // Naming a font that is not loaded would throw, so the headers then keep their own.
    if (CEGUI::FontManager::getSingleton().isDefined(MenuListboxItem::FONT))
        for (unsigned column = 0; column < 4; ++column)
            list->getHeaderSegmentForColumn(column).setProperty("Font", MenuListboxItem::FONT);
}

void GUIServerBrowser::subscribeEvents()
{
    using CEGUI::Event;
    // All nine buttons share one handler, which tells them apart by the window in the event. A new
    // button needs an entry here and a branch in onClicked().
    for (CEGUI::Window* button :
         {internet_button_, lan_button_, connect_button_, cancel_button_, update_button_, scan_button_,
          connect_to_ip_button_, ok_button_, dialog_cancel_button_})
        button->subscribeEvent(CEGUI::PushButton::EventClicked,
                               Event::Subscriber(&GUIServerBrowser::onClicked, this));
    window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                            Event::Subscriber(&GUIServerBrowser::onKeyDown, this));
    for (CEGUI::MultiColumnList* list : {internet_list_, lan_list_})
    {
        list->subscribeEvent(CEGUI::MultiColumnList::EventSelectionChanged,
                             Event::Subscriber(&GUIServerBrowser::onSelectionChanged, this));
        list->subscribeEvent(CEGUI::Window::EventMouseDoubleClick,
                             Event::Subscriber(&GUIServerBrowser::onDoubleClick, this));
    }
    for (CEGUI::Editbox* box : {host_editbox_, port_editbox_})
        box->subscribeEvent(CEGUI::Window::EventKeyDown,
                            Event::Subscriber(&GUIServerBrowser::onDialogKeyDown, this));
}

void GUIServerBrowser::registerObservers()
{
    // The handles collected here and below are what the destructor uses to sign off again.
    internet_servers_->addObserver(
        Observable::Callback0([this] { appendRows(*internet_servers_, internet_list_, internet_count_); }),
        network::master::SLE_ENTRY_ADDED, handles_);
    // The message arrives as an untyped pointer to a string; null counts as an empty notice and
    // clears the label.
    internet_servers_->addObserver(
        Observable::CallbackUserData([this](Observable*, void* text, std::uint32_t) {
            showInternetNotice(text ? *static_cast<const std::string*>(text) : std::string());
        }),
        network::master::SLE_MASTER_MESSAGE, handles_);
    internet_servers_->addObserver(Observable::Callback0([this] { showInternetNotice(MASTER_UNREACHABLE); }),
                                   network::master::SLE_MASTER_UNREACHABLE, handles_);
    lan_servers_->addObserver(
        Observable::Callback0([this] { appendRows(*lan_servers_, lan_list_, lan_count_); }),
        network::master::SLE_ENTRY_ADDED, handles_);
}

CEGUI::Window* GUIServerBrowser::getWidget(const std::string& path) const { return window_->getChild(path); }

// Starts both searches anew at every opening, whichever tab is in front, so the other list is
// filling as well when the player turns to it.
void GUIServerBrowser::show()
{
    window_->show();
    window_->activate();
    dialog_->hide();
    updateInternet();
    scanLan();
}

// Ends the searches too. Whatever leaves the browser comes through here, so no query goes on
// behind a game or the start screen.
void GUIServerBrowser::hide()
{
    window_->hide();
    dialog_->hide();
    internet_servers_->stop();
    lan_servers_->stop();
}

// Rows and records must be emptied together, because appendRows() starts at the number of rows:
// with five old rows left over, the first five new servers would not be listed. The query starts
// last, on empty lists.
void GUIServerBrowser::updateInternet()
{
    clearInfoPanel();
    showInternetNotice("");
    internet_list_->resetList();
    internet_servers_->clear();
    // The dash stays until the first server is listed; a search that finds none does not turn it
    // into 0.
    setLabel(internet_count_, "-");
    internet_servers_->startInternetQuery();
}

void GUIServerBrowser::scanLan()
{
    clearInfoPanel();
    lan_list_->resetList();
    lan_servers_->clear();
    setLabel(lan_count_, "-");
    // The port searched is the one this machine's own server setting names.
    lan_servers_->startLanQuery(static_cast<std::uint16_t>(
        *GlobalParameters::instance().get<unsigned>("server.settings.listen_port")));
}

void GUIServerBrowser::appendRows(const ServerList& servers, CEGUI::MultiColumnList* list,
                                  CEGUI::Window* count_label)
{
    // Rows follow the record count: what arrived while the browser was
    // hidden is added at the next arrival.
    if (!window_->isVisible())
        return;
    // One copy serves the whole loop, so its indices stay valid whatever happens to the server
    // list meanwhile.
    const std::vector<ServerList::Entry> entries = servers.getServers();
    // With three rows shown and five records known, records 3 and 4 are added. This holds as long
    // as records are appended at the end and rows are removed just by a reset.
    for (std::size_t i = list->getRowCount(); i < entries.size(); ++i)
    {
        const ServerInfo& info = entries[i].info_;
        const unsigned row = list->addRow();
        // The first cell carries the whole record and not just the name; the info panel and
        // connecting get their data from it.
        list->setItem(new ServerListInfoElement(info), 0, row);
        list->setItem(new MenuListboxItem(info.level_, 0, MenuListboxItem::SMALL_FONT), 1, row);
        list->setItem(new MenuListboxItem(gameModeLabel(info.type_), 0, MenuListboxItem::SMALL_FONT), 2, row);
        list->setItem(new ServerListPlayerElement(info.current_players_, info.max_players_), 3, row);
    }
    // The list is laid out again before the columns are measured, and the count is taken from the
    // rows actually shown.
    list->handleUpdatedItemData();
    fitColumns(list);
    setLabel(count_label, std::to_string(list->getRowCount()));
}

void GUIServerBrowser::fitColumns(CEGUI::MultiColumnList* list)
{
    // Fixed shares cut "training_ground" and "TeamDeathmatch" short; a
    // level's and a mode's names are short words, read whole, while a
    // server's name is free text and gives way.
    fitColumnsToText(*list, 0, MIN_NAME_SHARE);
}

void GUIServerBrowser::clearInfoPanel()
{
    for (CEGUI::Window* label : {name_text_, ip_text_, port_text_, map_text_, players_text_})
        setLabel(label, "-");
    minimap_image_->setProperty("Image", "");
}

// Null when nothing is selected. The result points to the record the row's first cell hands out,
// so it is good until the list is reset; whoever goes on to hide or refill must copy it first.
const ServerInfo* GUIServerBrowser::selectedServer(const CEGUI::MultiColumnList& list)
{
    const CEGUI::ListboxItem* selected = list.getFirstSelectedItem();
    if (!selected)
        return nullptr;
    // The selected item can be any cell of the row, so the way leads through its row to column 0,
    // the one with the record.
    const auto* element = dynamic_cast<const ServerListInfoElement*>(
        list.getItemAtGridReference(CEGUI::MCLGridRef(list.getItemRowIndex(selected), 0)));
    return element ? &element->getInfo() : nullptr;
}

// Also runs when a selection disappears, and then puts the dashes back, so the panel does not go
// on describing a server that is no longer chosen.
void GUIServerBrowser::refreshInfoPanel(CEGUI::MultiColumnList* list)
{
    const ServerInfo* selected = selectedServer(*list);
    if (!selected)
    {
        clearInfoPanel();
        return;
    }
    const ServerInfo& info = *selected;
    setLabel(name_text_, info.name_);
    setLabel(ip_text_, info.address_.toString(false));
    setLabel(port_text_, std::to_string(info.address_.port));
    setLabel(map_text_, info.level_);
    setLabel(players_text_, players(info));
    showMinimap(info.level_);
}

void GUIServerBrowser::showMinimap(const std::string& level)
{
    // The name comes from any server that answers: it may name no other
    // file than a level's own minimap.
    if (!ovm::isPlainPathComponent(level))
    {
        s_log << Log::warning << "Unable to load minimap preview in GUIServerBrowser. Exception:"
              << "level name \"" << level << "\" is not a plain folder name\n";
        minimap_image_->setProperty("Image", "");
        return;
    }
    // The path doubles as the image's name in CEGUI, so each minimap is loaded once and found by
    // isDefined() afterwards. For a level "castle" the file asked for is "castle/minimap.png"
    // within the group, whose default directory is "data/levels/".
    const std::string file = "data/levels/" + level + "/minimap.png";
    try
    {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        if (!images.isDefined(file))
            images.addFromImageFile(file, level + "/minimap.png", LEVELS_RESOURCE_GROUP);
        minimap_image_->setProperty("Image", file);
    }
    catch (CEGUI::Exception& e)
    {
        // A level the player does not have is nothing unusual: the preview stays empty, and the
        // server can still be chosen.
        s_log << Log::warning
              << "Unable to load minimap preview in GUIServerBrowser. Exception:" << e.getMessage().c_str()
              << "\n";
        minimap_image_->setProperty("Image", "");
    }
}

void GUIServerBrowser::showInternetNotice(const std::string& text)
{
    // Kept even while the local network tab is in front, where the label must not show it;
    // showInternetTab() puts it up later.
    internet_notice_ = text;
    if (internet_container_->isVisible())
        setLabel(notification_label_, text);
}

void GUIServerBrowser::showInternetTab()
{
    setLabel(notification_label_, internet_notice_);
    internet_container_->show();
    lan_container_->hide();
    lan_count_->hide();
    internet_count_->show();
    refreshInfoPanel(internet_list_);
}

void GUIServerBrowser::showLanTab()
{
    // The local search has no notices of its own. The stored internet notice is untouched and
    // returns with its tab.
    setLabel(notification_label_, "");
    internet_container_->hide();
    lan_container_->show();
    lan_count_->show();
    internet_count_->hide();
    refreshInfoPanel(lan_list_);
}

void GUIServerBrowser::connectToSelected()
{
    // The visible container decides which list counts; a selection left in the hidden one is
    // ignored.
    const ServerInfo* selected =
        selectedServer(internet_container_->isVisible() ? *internet_list_ : *lan_list_);
    if (!selected)
        return;
    // Copied before anything is hidden or stopped, so the connection does not depend on the row
    // staying in the list.
    const ServerInfo info = *selected;
    hide();
    const ConnectDecision decision = decideConnection(info, network::getLocalInterfaces());
    if (decision.direct)
        main_menu_->connectDirectly(decision.host, decision.port);
    else
        main_menu_->connectWithPunchthrough(decision.server, decision.direct_port);
}

void GUIServerBrowser::openDirectConnect()
{
    // Comes first, because hide() closes the dialog as well; the other way round the dialog would
    // vanish at once.
    hide();
    dialog_->show();
    dialog_->activate();
    // The host box takes the focus, so the player can type at once and move on to the port with
    // Tab.
    host_editbox_->activate();
}

void GUIServerBrowser::clickedDirectConnectOkBtn()
{
    // Nothing happens while the dialog is closed, so a late call cannot connect with whatever the
    // boxes still hold.
    if (!dialog_->isVisible())
        return;
    const std::string host = toUtf8(host_editbox_->getText());
    unsigned port = 0;
    if (!parsePort(toUtf8(port_editbox_->getText()), port))
    {
        // No number, or none a server can listen on: the dialog stays open.
        s_log << Log::warning << "Direct connect needs a port from 1 to 65535, not \""
              << toUtf8(port_editbox_->getText()) << "\".\n";
        port_editbox_->activate();
        return;
    }
    // Failing to write the file is logged and does not stop the connection. The two parameters are
    // set before the write, so the address is still remembered for this run.
    try
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<std::string>("client.network.host", host);
        p.set<unsigned>("client.network.port", port);
        lowered_settings::saveUserSettings(getUserConfigFile(false));
    }
    catch (Exception& e)
    {
        s_log << Log::error << e.getMessage()
              << " occurred on saving host name at GUIServerBrowser::clickedDirectConnectOkBtn\n";
    }
    hide();
    main_menu_->connectDirectly(host, port);
}

// Goes back to the browser and not to the start screen, which also begins both searches again.
void GUIServerBrowser::cancelDirectConnect() { show(); }

void GUIServerBrowser::backToStartWindow()
{
    hide();
    main_menu_->showStartWindow();
}

bool GUIServerBrowser::onClicked(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* button = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // The tab buttons only swap what is visible; the running queries and the rows stay as they
    // are.
    if (button == internet_button_)
        showInternetTab();
    else if (button == lan_button_)
        showLanTab();
    else if (button == connect_button_)
        connectToSelected();
    else if (button == cancel_button_)
        backToStartWindow();
    else if (button == update_button_)
        updateInternet();
    else if (button == scan_button_)
        scanLan();
    else if (button == connect_to_ip_button_)
        openDirectConnect();
    else if (button == ok_button_)
        clickedDirectConnectOkBtn();
    else if (button == dialog_cancel_button_)
        cancelDirectConnect();
    return true;
}

bool GUIServerBrowser::onKeyDown(const CEGUI::EventArgs& args)
{
    // Keys other than Escape are left unhandled, so that CEGUI can pass them on.
    if (static_cast<const CEGUI::KeyEventArgs&>(args).scancode != CEGUI::Key::Escape)
        return false;
    backToStartWindow();
    return true;
}

bool GUIServerBrowser::onSelectionChanged(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* list = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // The list that sent the event is the one shown, so the panel follows the latest change in
    // either of them.
    refreshInfoPanel(list == internet_list_ ? internet_list_ : lan_list_);
    return true;
}

bool GUIServerBrowser::onDoubleClick(const CEGUI::EventArgs&)
{
    // Acts on the selection and not on the spot clicked; without a selected row nothing happens.
    connectToSelected();
    return true;
}

bool GUIServerBrowser::onDialogKeyDown(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    // With two boxes in the dialog, Tab just swaps between them: from the host to the port, and
    // from the port back to the host.
    if (key.scancode == CEGUI::Key::Tab)
    {
        (key.window == host_editbox_ ? static_cast<CEGUI::Window*>(port_editbox_) : host_editbox_)
            ->activate();
        return true;
    }
    // The same as clicking OK, including the port check that may keep the dialog open.
    if (key.scancode == CEGUI::Key::Return)
    {
        clickedDirectConnectOkBtn();
        return true;
    }
    // Any other key stays unhandled, so the edit box still gets it for moving the cursor or
    // deleting.
    return false;
}
