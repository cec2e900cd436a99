#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RegisteredFpGroup.h"
#include "udpeer/SystemAddress.h"

class EditboxValidator;
class MainMenu;

namespace network
{
namespace master
{
class ServerInfo;
class ServerList;
} // namespace master
} // namespace network

namespace CEGUI
{
class Editbox;
class EventArgs;
class MultiColumnList;
class Window;
} // namespace CEGUI

// The main-menu screen from which the player finds a game server and joins
// it: internet servers from the master server and LAN servers answering a
// broadcast ping, one tab each, the selected server's details with its
// level's minimap, and a direct-connect dialog whose host and port are kept
// in the user settings. The main menu owns it; its windows belong to the GUI
// tree. Main thread only: the lists' network work runs in scheduler tasks.
class GUIServerBrowser
{
public:
    // How a chosen server is joined: directly by its address when it is on
    // this machine's /24 network, else through the master server's
    // punch-through, which first tries direct_port.
    struct ConnectDecision
    {
        bool direct = false;
        std::string host;
        std::uint16_t port = 0;
        udpeer::SystemAddress server;
        std::uint16_t direct_port = 0;
    };
    static ConnectDecision decideConnection(const network::master::ServerInfo& info,
                                            const std::vector<std::string>& local_interfaces);

    // Throws Exception "GUIServerBrowser is missing the root window." or
    // "GUIServerBrowser screen is missing a widget!", and "Unable to startup
    // network interface" when a list's peer cannot start.
    explicit GUIServerBrowser(MainMenu* main_menu);
    virtual ~GUIServerBrowser();

    GUIServerBrowser(const GUIServerBrowser&) = delete;
    GUIServerBrowser& operator=(const GUIServerBrowser&) = delete;

    // Shows the browser and queries both lists afresh.
    void show();
    // Hides browser and dialog and stops both lists.
    void hide();

    void updateInternet();
    void scanLan();
    void showInternetTab();
    void showLanTab();
    // Joins the selected server of the visible tab; nothing without one.
    void connectToSelected();
    void openDirectConnect();
    void clickedDirectConnectOkBtn();
    void cancelDirectConnect();

    network::master::ServerList& getInternetServers() const { return *internet_servers_; }
    network::master::ServerList& getLanServers() const { return *lan_servers_; }
    CEGUI::MultiColumnList* getInternetList() const { return internet_list_; }
    CEGUI::MultiColumnList* getLanList() const { return lan_list_; }
    CEGUI::Window* getWindow() const { return window_; }
    CEGUI::Window* getDialog() const { return dialog_; }
    CEGUI::Editbox* getHostEditbox() const { return host_editbox_; }
    CEGUI::Editbox* getPortEditbox() const { return port_editbox_; }
    // A label or the preview of the browser, by its path below the window.
    CEGUI::Window* getWidget(const std::string& path) const;

    static constexpr const char* MASTER_UNREACHABLE = "Sorry, the master server currently is unreachable.";

private:
    void lookUpWidgets();
    void setUpList(CEGUI::MultiColumnList* list);
    // Level, mode and players as wide as their widest text, header included;
    // the server's name takes the rest.
    static void fitColumns(CEGUI::MultiColumnList* list);
    void subscribeEvents();
    void registerObservers();
    void appendRows(const network::master::ServerList& servers, CEGUI::MultiColumnList* list,
                    CEGUI::Window* count_label);
    void clearInfoPanel();
    void refreshInfoPanel(CEGUI::MultiColumnList* list);
    // The record of the list's selected row; null without a selection.
    static const network::master::ServerInfo* selectedServer(const CEGUI::MultiColumnList& list);
    void backToStartWindow();
    void showMinimap(const std::string& level);
    void showInternetNotice(const std::string& text);

    bool onClicked(const CEGUI::EventArgs& args);
    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onSelectionChanged(const CEGUI::EventArgs& args);
    bool onDoubleClick(const CEGUI::EventArgs& args);
    bool onDialogKeyDown(const CEGUI::EventArgs& args);

    MainMenu* main_menu_;
    std::unique_ptr<network::master::ServerList> internet_servers_;
    std::unique_ptr<network::master::ServerList> lan_servers_;
    RegisteredFpGroup handles_;

    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* dialog_ = nullptr;
    CEGUI::Window* internet_container_ = nullptr;
    CEGUI::Window* lan_container_ = nullptr;
    CEGUI::Window* internet_button_ = nullptr;
    CEGUI::Window* lan_button_ = nullptr;
    CEGUI::Window* connect_button_ = nullptr;
    CEGUI::Window* cancel_button_ = nullptr;
    CEGUI::Window* update_button_ = nullptr;
    CEGUI::Window* scan_button_ = nullptr;
    CEGUI::Window* connect_to_ip_button_ = nullptr;
    CEGUI::Window* notification_label_ = nullptr;
    // What the master server's side last said; the LAN tab hides it and the
    // internet tab shows it again.
    std::string internet_notice_;
    CEGUI::MultiColumnList* internet_list_ = nullptr;
    CEGUI::MultiColumnList* lan_list_ = nullptr;
    CEGUI::Window* internet_count_ = nullptr;
    CEGUI::Window* lan_count_ = nullptr;
    CEGUI::Window* name_text_ = nullptr;
    CEGUI::Window* ip_text_ = nullptr;
    CEGUI::Window* port_text_ = nullptr;
    CEGUI::Window* map_text_ = nullptr;
    CEGUI::Window* players_text_ = nullptr;
    CEGUI::Window* minimap_image_ = nullptr;
    CEGUI::Window* ok_button_ = nullptr;
    CEGUI::Window* dialog_cancel_button_ = nullptr;
    CEGUI::Editbox* host_editbox_ = nullptr;
    CEGUI::Editbox* port_editbox_ = nullptr;
    std::unique_ptr<EditboxValidator> host_validator_;
    std::unique_ptr<EditboxValidator> port_validator_;
};
