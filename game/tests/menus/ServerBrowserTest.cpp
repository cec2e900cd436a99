/*
 * Checks the server browser's two lists, its details panel and messages, and the ways it joins a
 * game. Tests that need servers script the answers first, through masterLists, lanAnswers or a
 * handler of their own. They then open the browser and let time.run call pump, so that requests
 * and replies cross between the peers step by step. rowsOf and label read back what the widgets
 * show. Clicks and most keys are fired straight at the widgets, so their effects can be checked
 * with no time step between.
 */
#include <cctype>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "LobbyTestSupport.h"
#include "LocalParameters.h"
#include "LogCapture.h"
#include "MenuTestSupport.h"
#include "menus/GUIHostMenu.h"
#include "menus/GUIServerBrowser.h"
#include "gui/Gui.h"
#include "menus/ServerListInfoElement.h"
#include "menus/ServerListPlayerElement.h"
#include "scene/UserData.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/ServerInfo.h"
#include "lobby/ServerList.h"
#include "network/VersionInfo.h"

using namespace lobby_test;
using network::master::ServerInfo;

namespace
{

// Builds one server entry as a game server would describe itself. Both player counts are narrowed
// to eight bits, so they must stay at 255 or below; 256 would wrap to 0.
ServerInfo record(const std::string& name, const std::string& ip, std::uint16_t port, unsigned current,
                  unsigned maximum, const std::string& level = "crater",
                  const std::string& mode = "Deathmatch")
{
    ServerInfo info;
    info.name_ = name;
    info.level_ = level;
    info.type_ = mode;
    info.max_players_ = static_cast<std::uint8_t>(maximum);
    info.current_players_ = static_cast<std::uint8_t>(current);
    info.version_ = VERSION_SERVER;
    info.address_.setBinaryAddress(ip);
    info.address_.port = port;
    return info;
}

// Uses the record's own writer, so the browser has to decode what the real format produces. Master
// replies and LAN answers both take their bytes from here.
Bytes bytesOfRecord(const ServerInfo& info)
{
    udpeer::BitStream stream;
    info.writeToBitstream(stream);
    return bytesOf(stream);
}

using Rows = std::vector<std::vector<std::string>>;

// Copies the cells in the order the list shows them, so a comparison checks sorting or arrival
// order too. The four columns are name, level, mode and players, and each cell must hold an item
// because its text is read without a null check.
Rows rowsOf(const CEGUI::MultiColumnList& list)
{
    Rows rows;
    for (unsigned row = 0; row < list.getRowCount(); ++row)
    {
        std::vector<std::string> cells;
        for (unsigned column = 0; column < 4; ++column)
            cells.push_back(list.getItemAtGridReference(CEGUI::MCLGridRef(row, column))->getText().c_str());
        rows.push_back(cells);
    }
    return rows;
}

// The browser against a stand-in master server and a LAN game server, both
// peers on 127.0.0.1; the LAN ping goes to 127.0.0.1 instead of the
// broadcast address.
class ServerBrowserTest : public menu_test::MenuTest
{
protected:
    ServerBrowserTest()
    {
        setMasterServer("127.0.0.1", master.port());
        GlobalParameters& p = GlobalParameters::instance();
        p.set<std::string>("client.server_list.lan_broadcast_address", "127.0.0.1");
        p.set<unsigned>("server.settings.listen_port", lan_server.port());
        // own_version_ is not a member declared here, so its value is kept for the destructor to
        // put back. Otherwise the client version set for this test would remain after it.
        saved_version = own_version_;
        own_version_ = VERSION_CLIENT;
        browser = menu->getServerBrowser();
    }
    ~ServerBrowserTest() override { own_version_ = saved_version; }

    // Runs from the time member's callback. Both peers are served on each call, as a request left
    // unread by either would get no reply however long a test waits.
    void pump()
    {
        master.pump();
        lan_server.pump();
    }
    // The master's answers: a token, then the servers of the list request.
    void masterLists(const std::vector<ServerInfo>& servers)
    {
        // The handler runs later, from pump, so it holds its own copy of the list; callers often
        // pass a temporary. The request id sits at index 1 of a two-byte packet but at index 5 of
        // a nine-byte one, which is one byte plus the width of the u32 token. Each server goes out
        // in a packet of its own, in list order. An empty list still hands out the token but sends
        // no rows.
        master.onPacket = [this, servers](const udpeer::Packet& p) {
            if (p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
                master.advertise(p.systemAddress, Wire().u8(network::master::MPI_AUTH_TOKEN).u32(5).bytes());
            else if (p.length == 9 && p.data[5] == network::master::MPI_REQUEST_SERVER_LIST)
                for (const ServerInfo& info : servers)
                    master.advertise(p.systemAddress, Wire().u8(97).raw(bytesOfRecord(info)).bytes());
        };
    }
    // The bare record is the whole ping response here, whereas a master reply puts one byte before
    // it.
    void lanAnswers(const ServerInfo& info)
    {
        const Bytes bytes = bytesOfRecord(info);
        lan_server.peer.setOfflinePingResponse(bytes.data(), bytes.size());
    }
    std::string label(const std::string& path) const { return browser->getWidget(path)->getText().c_str(); }
    // Handlers run before this returns. No mouse position or hit test is involved, so the widget
    // need not be under a pointer.
    void click(CEGUI::Window* button)
    {
        CEGUI::WindowEventArgs args(button);
        button->fireEvent(CEGUI::PushButton::EventClicked, args);
    }
    // Clearing first leaves just the asked row selected, even in a list that allows several. The
    // row is addressed through its first cell.
    void select(CEGUI::MultiColumnList& list, unsigned row)
    {
        list.clearAllSelections();
        list.setItemSelectState(CEGUI::MCLGridRef(row, 0), true);
    }

    LogCapture log;
    VersionInfo saved_version;
    RecordingPeer master;
    RecordingPeer lan_server;
    // Borrowed from the menu, so the fixture does not delete it.
    GUIServerBrowser* browser = nullptr;
    // Stays below the two peers: members are destroyed in reverse order, so the callback that uses
    // them goes before they do.
    SteppedTime time{[this] { pump(); }};
};

} // namespace

TEST_F(ServerBrowserTest, BothTabsListTheirOwnServers)
{
    masterLists({record("far away", "10.1.2.3", 2006, 3, 16),
                 record("busy", "10.1.2.4", 2007, 12, 16, "soccer_pitch", "Soccer")});
    lanAnswers(record("next door", "0.0.0.0", lan_server.port(), 1, 8, "training_ground", "TeamDeathmatch"));
    browser->show();
    // No time has been stepped yet, so no answer can have arrived and the count is still a dash,
    // not a 0.
    EXPECT_EQ(label("filter_window/server_count_internet_text"), "-");
    // Listing takes two exchanges, the token and then the servers, so the run is split into
    // several steps.
    time.run(1.5f, 0.25f);

    EXPECT_EQ(rowsOf(*browser->getInternetList()), (Rows{{"far away", "crater", "Deathmatch", "3 / 16"},
                                                         {"busy", "soccer_pitch", "Soccer", "12 / 16"}}));
    EXPECT_EQ(label("filter_window/server_count_internet_text"), "2");
    // A mode reads as the host screen names it.
    EXPECT_EQ(rowsOf(*browser->getLanList()),
              (Rows{{"next door", "training_ground", "Team Deathmatch", "1 / 8"}}));
    EXPECT_EQ(label("filter_window/server_count_lan_text"), "1");
    // The LAN entry carries the address its answer came from.
    const auto* lan = dynamic_cast<const ServerListInfoElement*>(
        browser->getLanList()->getItemAtGridReference(CEGUI::MCLGridRef(0, 0)));
    ASSERT_NE(lan, nullptr);
    EXPECT_EQ(lan->getInfo().address_.toString(false), "127.0.0.1");

    // Selecting a row fills the details panel.
    select(*browser->getInternetList(), 1);
    EXPECT_EQ(label("server_info/name_text"), "busy");
    EXPECT_EQ(label("server_info/ip_text"), "10.1.2.4");
    EXPECT_EQ(label("server_info/port_text"), "2007");
    EXPECT_EQ(label("server_info/map_text"), "soccer_pitch");
    EXPECT_EQ(label("server_info/players_text"), "12 / 16");

    // Opening again starts both lists afresh.
    browser->hide();
    // Replaces the earlier handler, so the master has no servers to offer at the second opening.
    masterLists({});
    browser->show();
    // Checked without stepping time: the old rows must be gone through closing and opening alone,
    // not through a new answer.
    EXPECT_EQ(browser->getInternetList()->getRowCount(), 0u);
    EXPECT_EQ(label("server_info/name_text"), "-");
}

TEST_F(ServerBrowserTest, RowsThatArriveWhileHiddenAreAddedAtTheNextArrival)
{
    udpeer::SystemAddress client;
    // Answers the list request with nothing and just notes who asked, so that the test can send
    // each row at a moment it chooses.
    master.onPacket = [&](const udpeer::Packet& p) {
        if (p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
            master.advertise(p.systemAddress, Wire().u8(network::master::MPI_AUTH_TOKEN).u32(5).bytes());
        else if (p.length == 9)
            client = p.systemAddress;
    };
    browser->show();
    time.run(0.5f, 0.25f);
    // A port other than 0 shows that the list request got here. The test stops otherwise, since
    // the rows below need this address.
    ASSERT_NE(client.port, 0);
    const auto send = [&](const ServerInfo& info) {
        master.advertise(client, Wire().u8(97).raw(bytesOfRecord(info)).bytes());
        time.run(0.25f, 0.25f);
    };
    // Hides just the window. browser->hide() followed by show() would start the lists afresh and
    // lose the rows this test waits for.
    browser->getWindow()->hide();
    send(record("first", "10.0.0.1", 1, 1, 8));
    send(record("second", "10.0.0.2", 1, 1, 8));
    EXPECT_EQ(browser->getInternetList()->getRowCount(), 0u);
    browser->getWindow()->show();
    // The first arrival with the window visible again brings in the two held back as well: the
    // count goes from 0 to 3, in order of arrival.
    send(record("third", "10.0.0.3", 1, 1, 8));
    const Rows rows = rowsOf(*browser->getInternetList());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "first");
    EXPECT_EQ(rows[1][0], "second");
    EXPECT_EQ(rows[2][0], "third");
}

TEST_F(ServerBrowserTest, TheMastersTextAndItsAbsenceAreShown)
{
    setMasterServer("", master.port());
    browser->show();
    // Expected straight after opening, with no time step.
    EXPECT_EQ(label("filter_window/notification_area_label"), GUIServerBrowser::MASTER_UNREACHABLE);
    // The LAN tab hides the message; the internet tab shows it again.
    click(browser->getWidget("lan_btn"));
    EXPECT_EQ(label("filter_window/notification_area_label"), "");
    EXPECT_TRUE(browser->getWidget("lan_container")->isVisible());
    EXPECT_FALSE(browser->getWidget("internet_container")->isVisible());
    EXPECT_TRUE(browser->getWidget("filter_window/server_count_lan_text")->isVisible());
    EXPECT_FALSE(browser->getWidget("filter_window/server_count_internet_text")->isVisible());
    // Back on the internet tab, its empty list still says why.
    click(browser->getWidget("internet_btn"));
    EXPECT_EQ(label("filter_window/notification_area_label"), GUIServerBrowser::MASTER_UNREACHABLE);
    click(browser->getWidget("lan_btn"));

    setMasterServer("127.0.0.1", master.port());
    // This master answers the list request with a text instead of servers, so the notification
    // must come from the packet.
    master.onPacket = [this](const udpeer::Packet& p) {
        if (p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
            master.advertise(p.systemAddress, Wire().u8(network::master::MPI_AUTH_TOKEN).u32(5).bytes());
        else if (p.length == 9)
            master.advertise(p.systemAddress, Wire().u8(96).plain("Welcome to the lobby").bytes());
    };
    click(browser->getWidget("internet_btn"));
    // Changing tabs only shows the last message again; the update button asks the master anew, now
    // at its restored address.
    click(browser->getWidget("internet_container/update_btn"));
    time.run(1.0f, 0.25f);
    EXPECT_EQ(label("filter_window/notification_area_label"), "Welcome to the lobby");
    // Clicking the tab that is already open must not wipe the text.
    click(browser->getWidget("internet_btn"));
    EXPECT_EQ(label("filter_window/notification_area_label"), "Welcome to the lobby");
}

TEST_F(ServerBrowserTest, SortingByPlayersOrdersByCapacityThenOccupancy)
{
    // The counts are picked to tell the orderings apart: by text or by current players alone, "a"
    // with 1 / 32 would come first.
    masterLists({record("a", "10.0.0.1", 1, 1, 32), record("b", "10.0.0.2", 1, 5, 16),
                 record("c", "10.0.0.3", 1, 3, 16), record("d", "10.0.0.4", 1, 2, 16)});
    browser->show();
    time.run(1.0f, 0.25f);
    CEGUI::MultiColumnList& list = *browser->getInternetList();
    ASSERT_EQ(list.getRowCount(), 4u);
    list.setSortColumn(3);
    list.setSortDirection(CEGUI::ListHeaderSegment::Ascending);
    std::vector<std::string> order;
    for (unsigned row = 0; row < 4; ++row)
        order.push_back(list.getItemAtGridReference(CEGUI::MCLGridRef(row, 0))->getText().c_str());
    // Capacity decides first, so the three servers of 16 precede the one of 32. Among them
    // occupancy decides: 2, 3, 5 gives d, c, b.
    EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "b", "a"}));
    list.setSortDirection(CEGUI::ListHeaderSegment::Descending);
    EXPECT_EQ(std::string(list.getItemAtGridReference(CEGUI::MCLGridRef(0, 0))->getText().c_str()), "a");
}

TEST_F(ServerBrowserTest, ServersOnThisNetworkOrMachineAreJoinedDirectlyAndOthersThroughPunchthrough)
{
    const struct
    {
        std::vector<std::string> interfaces;
        const char* server;
        bool direct;
    } cases[] = {
        {{"192.168.1.7"}, "192.168.1.20", true},
        {{"192.168.1.7"}, "192.168.2.20", false},
        {{"10.0.0.5", "192.168.1.7"}, "192.168.1.20", false},
        {{}, "192.168.1.20", false},
        // This machine's own servers, also on one without a network.
        {{}, "127.0.0.1", true},
        {{"192.168.1.7"}, "127.0.0.1", true},
    };
    for (const auto& c : cases)
    {
        // The interfaces are passed in, so the result does not depend on the network of the
        // machine running the test.
        const GUIServerBrowser::ConnectDecision d =
            GUIServerBrowser::decideConnection(record("s", c.server, 2006, 0, 8), c.interfaces);
        EXPECT_EQ(d.direct, c.direct) << c.server;
        if (c.direct)
        {
            EXPECT_EQ(d.host, c.server);
            EXPECT_EQ(d.port, 2006);
        }
        else
        {
            EXPECT_EQ(d.server.toString(), std::string(c.server) + ":2006");
            // The records' own direct port is always 0: never tried as such.
            EXPECT_EQ(d.direct_port, 2006);
        }
    }
}

TEST_F(ServerBrowserTest, ConnectWithoutSelectionDoesNothingAndKeepsTheListsRunning)
{
    browser->show();
    click(browser->getWidget("connect_btn"));
    EXPECT_TRUE(browser->getWindow()->isVisible());
    // Opening the direct connect dialog or joining a row ends this query, so its being active
    // shows that the click started neither.
    EXPECT_TRUE(browser->getLanServers().isQueryActive());
    EXPECT_EQ(std::string(child("loading_screen/label")->getText().c_str()), "");
}

TEST_F(ServerBrowserTest, ALevelNameThatIsNoPlainFolderNeverBecomesAPath)
{
    masterLists(
        {record("sly", "10.0.0.1", 1, 1, 8, "../../etc"), record("plain", "10.0.0.2", 1, 1, 8, "nowhere")});
    browser->show();
    time.run(1.0f, 0.25f);
    select(*browser->getInternetList(), 0);
    // The name is still shown as the server sent it; it is just not used to build an image path.
    EXPECT_EQ(label("server_info/map_text"), "../../etc");
    EXPECT_TRUE(log.contains("Unable to load minimap preview in GUIServerBrowser. Exception:")) << log.text();
    EXPECT_EQ(std::string(browser->getWidget("server_info/minimap_image")->getProperty("Image").c_str()), "");
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("data/levels/../../etc/minimap.png"));
    // A level without a minimap: the warning, and the rest of the panel.
    log.clear();
    // "nowhere" is a plain folder name, but no such level exists. The log was cleared first
    // because the same warning from row 0 would otherwise satisfy the check.
    select(*browser->getInternetList(), 1);
    EXPECT_EQ(label("server_info/name_text"), "plain");
    EXPECT_TRUE(log.contains("Unable to load minimap preview in GUIServerBrowser. Exception:")) << log.text();
}

// Every shipped level has its preview: selecting its server shows the
// level's picture.
TEST_F(ServerBrowserTest, ASelectedServersLevelShowsItsPreview)
{
    const std::vector<std::string> levels = {"training_ground", "crater", "soccer_pitch", "relay_ridge"};
    std::vector<ServerInfo> servers;
    for (const std::string& level : levels)
        servers.push_back(record(level, "10.0.0.1", 1, 1, 8, level));
    masterLists(servers);
    browser->show();
    time.run(1.0f, 0.25f);
    // The loop pairs row n with levels[n], which needs one row for each level, in the order sent.
    ASSERT_EQ(browser->getInternetList()->getRowCount(), levels.size());
    CEGUI::Window* preview = browser->getWidget("server_info/minimap_image");
    for (unsigned row = 0; row < levels.size(); ++row)
    {
        SCOPED_TRACE(levels[row]);
        select(*browser->getInternetList(), row);
        const std::string name = "data/levels/" + levels[row] + "/minimap.png";
        EXPECT_EQ(std::string(preview->getProperty("Image").c_str()), name);
        // Must hold before the size is read, because get() throws for a name that is not defined.
        ASSERT_TRUE(CEGUI::ImageManager::getSingleton().isDefined(name));
        const CEGUI::Sizef size = CEGUI::ImageManager::getSingleton().get(name).getRenderedSize();
        EXPECT_EQ(size.d_width, 256.0f);
        EXPECT_EQ(size.d_height, 256.0f);
    }
    // This level's image was already defined in the loop. Selecting it a second time must show it
    // again without logging the warning.
    select(*browser->getInternetList(), 0);
    EXPECT_EQ(std::string(preview->getProperty("Image").c_str()), "data/levels/training_ground/minimap.png");
    EXPECT_FALSE(log.contains("Unable to load minimap preview")) << log.text();
}

TEST_F(ServerBrowserTest, DirectConnectStoresHostAndPortAndConnects)
{
    EXPECT_EQ(std::string(browser->getHostEditbox()->getText().c_str()), "127.0.0.1");
    browser->show();
    click(browser->getWidget("connect_to_ip_btn"));
    EXPECT_TRUE(browser->getDialog()->isVisible());
    EXPECT_FALSE(browser->getWindow()->isVisible());
    EXPECT_FALSE(browser->getLanServers().isQueryActive());

    // Tab alternates between the boxes; Return is OK.
    CEGUI::KeyEventArgs tab(browser->getHostEditbox());
    tab.scancode = CEGUI::Key::Tab;
    browser->getHostEditbox()->fireEvent(CEGUI::Window::EventKeyDown, tab);
    EXPECT_TRUE(browser->getPortEditbox()->isActive());

    // A port no server listens on keeps the dialog open.
    browser->getHostEditbox()->setText("127.0.0.1");
    // 70000 is above 65535, the highest port number.
    browser->getPortEditbox()->setText("70000");
    browser->clickedDirectConnectOkBtn();
    EXPECT_TRUE(browser->getDialog()->isVisible());
    EXPECT_EQ(std::string(child("loading_screen/label")->getText().c_str()), "");

    browser->getPortEditbox()->setText(std::to_string(lan_server.port()));
    CEGUI::KeyEventArgs enter(browser->getPortEditbox());
    enter.scancode = CEGUI::Key::Return;
    // Goes through the key handler instead of calling the OK method as above, so Return is shown
    // to accept the dialog too.
    browser->getPortEditbox()->fireEvent(CEGUI::Window::EventKeyDown, enter);
    EXPECT_FALSE(browser->getDialog()->isVisible());
    // The game task needs a graphics context, which this test has not: the
    // attempt shows its target, then the task's error.
    EXPECT_EQ(std::string(child("loading_screen/label")->getText().c_str()),
              "Connecting to 127.0.0.1:" + std::to_string(lan_server.port()) + "...");
    EXPECT_EQ(*GlobalParameters::instance().get<unsigned>("client.network.port"), lan_server.port());
    // A separate parameter set is filled from the user's file, so these values prove that the
    // settings were written out and not just changed in memory.
    LocalParameters saved;
    saved.loadParameters(getUserConfigFile(false), "config");
    EXPECT_EQ(*saved.get<std::string>("client.network.host"), "127.0.0.1");
    EXPECT_EQ(*saved.get<unsigned>("client.network.port"), lan_server.port());
}

TEST_F(ServerBrowserTest, EscapeAndCancelReturnToTheMenu)
{
    browser->show();
    CEGUI::KeyEventArgs escape(browser->getWindow());
    escape.scancode = CEGUI::Key::Escape;
    browser->getWindow()->fireEvent(CEGUI::Window::EventKeyDown, escape);
    EXPECT_FALSE(browser->getWindow()->isVisible());
    EXPECT_TRUE(shown("main_menu"));
    // Leaving also ends the query to the master; it does not merely hide the window.
    EXPECT_FALSE(browser->getInternetServers().isQueryActive());
}

TEST_F(ServerBrowserTest, ADoubleClickedRowIsJoinedAtItsAddress)
{
    lanAnswers(record("next door", "0.0.0.0", lan_server.port(), 1, 8, "training_ground"));
    browser->show();
    time.run(1.5f, 0.25f);
    click(browser->getWidget("lan_btn"));
    ASSERT_EQ(browser->getLanList()->getRowCount(), 1u);
    // A fired double click event selects nothing by itself, unlike a real mouse, so the row is
    // selected beforehand.
    select(*browser->getLanList(), 0);
    CEGUI::MouseEventArgs twice(browser->getLanList());
    // No real mouse event fills in the button, so it is set by hand.
    twice.button = CEGUI::LeftButton;
    browser->getLanList()->fireEvent(CEGUI::Window::EventMouseDoubleClick, twice);
    EXPECT_FALSE(browser->getWindow()->isVisible());
    EXPECT_FALSE(browser->getLanServers().isQueryActive());
    EXPECT_EQ(std::string(child("loading_screen/label")->getText().c_str()),
              "Connecting to 127.0.0.1:" + std::to_string(lan_server.port()) + "...");
}

// Typed text: each edit box takes only the characters of its validation
// string (the GUI library's own matcher is not part of the packaged library).
TEST_F(ServerBrowserTest, EditBoxesTakeOnlyTheirCharacters)
{
    // Sends the text key by key through the GUI's input, so each character meets the box's
    // validation separately. The box is activated first because keys go to the active window.
    const auto type = [](CEGUI::Window* box, const std::string& text) {
        box->setText("");
        box->activate();
        for (char c : text)
        {
            SDL_keysym key{};
            // SDL names letter keys by their lower-case character, while unicode carries what was
            // typed: "H" has the symbol h and the unicode value H. The cast keeps tolower away
            // from negative values.
            key.sym = static_cast<SDLKey>(std::tolower(static_cast<unsigned char>(c)));
            key.unicode = static_cast<Uint16>(c);
            Gui::instance().injectKeyDown(key);
        }
        return std::string(box->getText().c_str());
    };
    browser->show();
    click(browser->getWidget("connect_to_ip_btn"));
    // The hyphen and the underscore are dropped; letters, digits and dots stay.
    EXPECT_EQ(type(browser->getHostEditbox(), "Host-1.lan_x"), "Host1.lanx");
    EXPECT_EQ(type(browser->getPortEditbox(), "20a06"), "2006");

    browser->hide();
    click(child("main_menu/host_btn"));
    GUIHostMenu& host = *menu->getHostMenu();
    // A server name may hold spaces, "#", "-" and "."; only "!" and "_" are dropped from this one.
    EXPECT_EQ(type(host.getNameEditbox(), "My game #1-b.c!_"), "My game #1-b.c");
    EXPECT_EQ(type(host.getPortEditbox(), "2.0x06"), "2006");
}
