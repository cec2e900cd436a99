#pragma once

// The game servers a player can join, gathered either from the local network
// (a ping broadcast every second, answered by every game server with its
// ServerInfo) or from the master server (one list request, answered with one
// message per server). Owns a peer of its own, apart from the game
// connection; the server browser keeps one list per kind and shows the
// entries. Main thread only: its work runs in scheduler tasks.
//
// Events:
//   SLE_ENTRY_ADDED (0):        an entry was appended; no data;
//   SLE_MASTER_MESSAGE (1):     the master server sent a text; data: std::string*;
//   SLE_MASTER_UNREACHABLE (2): the master's host does not resolve or the
//                               token request went unanswered; no data.

#include <cstdint>
#include <memory>
#include <vector>

#include "Observable.h"
#include "RegisteredFpGroup.h"
#include "lobby/ServerInfo.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{
class BitStream;
class Peer;
struct Packet;
} // namespace udpeer

namespace network
{
namespace master
{

enum SERVER_LIST_EVENT
{
    SLE_ENTRY_ADDED = 0,
    SLE_MASTER_MESSAGE = 1,
    SLE_MASTER_UNREACHABLE = 2
};

class ServerList : public Observable
{
public:
    struct Entry
    {
        ServerInfo info_;
        // Round-trip time in ms; -1 when unknown (entries from the master).
        int ping_ = -1;
    };

    static constexpr float NETWORK_PERIOD = 0.01f; // seconds
    static constexpr float LAN_PING_PERIOD = 1.0f; // seconds
    // The servers the master may list in answer to one list request, one
    // advertisement each, however fast it sends them; beyond them its
    // address is bounded like any system the list's peer hears.
    static constexpr unsigned MAX_LISTED_SERVERS = 4096;

    // Starts the peer (throws Exception "Unable to startup network
    // interface") and the task "ServerList::handleNetwork".
    ServerList();
    ~ServerList() override;

    ServerList(const ServerList&) = delete;
    ServerList& operator=(const ServerList&) = delete;

    // Empties the list and pings port on the local network every second
    // (the broadcast address is "client.server_list.lan_broadcast_address").
    void startLanQuery(std::uint16_t port);
    // Empties the list and asks the master server for a token, then for the
    // list. Fires SLE_MASTER_UNREACHABLE at once when the master's host does
    // not resolve.
    void startInternetQuery();
    // [token][94][own version] to the master, whose answer may list up to
    // MAX_LISTED_SERVERS.
    void requestList(std::uint32_t token);
    // Ends the LAN pings; answers that still arrive are ignored.
    void stop();
    // stop, then an empty list.
    void clear();

    // The tasks.
    void handleLanPing(float period);
    void handleNetwork(float period);

    const std::vector<Entry>& getServers() const { return servers_; }
    bool isQueryActive() const { return query_active_; }
    // The list's own peer, for tests and statistics.
    udpeer::Peer* getInterface() const { return interface_.get(); }

private:
    void handlePacket(udpeer::Packet& packet);
    void handlePong(udpeer::BitStream& stream, const udpeer::SystemAddress& sender);
    void handleBatchEntry(udpeer::BitStream& stream);
    void onToken(void* answer);
    void appendEntry(const Entry& entry);

    std::vector<Entry> servers_;
    std::unique_ptr<udpeer::Peer> interface_;
    RegisteredFpGroup tasks_;
    int query_task_ = -1;
    std::uint16_t lan_port_ = 0;
    bool query_active_ = false;
    // Only the master server's own address may add entries or show text:
    // anybody can send a datagram. Set when an internet query starts.
    udpeer::SystemAddress master_address_ = udpeer::UNASSIGNED;
};

} // namespace master
} // namespace network
