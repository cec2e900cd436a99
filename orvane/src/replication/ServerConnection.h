#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "network/VersionHandshakePlugin.h"
#include "udpeer/SystemAddress.h"

class Observable;
class PuppetMasterClient;
struct VersionInfo;

namespace udpeer
{
class Peer;
struct Packet;
} // namespace udpeer

// The client game task's packet loop: receives every packet of the task's
// peer, reacts to the connection notices and version answers itself, turns
// the rest into commands for the replication manager, and reports every
// failure as an Exception that also fires event 0 of the owning task. It
// sits in the engine beside the replication manager it feeds, so that the
// engine's end-to-end tests drive the very loop the client program runs.
// Owned by the client game task, which hands it the task-level steps of the
// connection set-up and of a ready request. Main thread only.
class ServerConnection
{
public:
    struct Reactions
    {
        // After the connection was accepted and the local player knows its
        // address: the loading screen and the task's game tasks.
        std::function<void(const udpeer::SystemAddress& server)> connection_set_up;
        // The server's ready request, before the manager answers it: the
        // player's keys are bound here, and the answer names the help key.
        std::function<void()> ready_requested;
    };

    // peer, manager and owner must outlive the connection. player_data are
    // the two numbers sent with the player's name. The peer takes
    // advertisements only from the systems it advertised to (the master
    // server of a punch-through) from here on; packets from others than the
    // server are dropped, logged within the peer's bound on complaints.
    ServerConnection(udpeer::Peer& peer, PuppetMasterClient& manager, Observable& owner, Reactions reactions,
                     std::uint32_t player_data1, std::uint32_t player_data2);

    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // The packets waiting in the peer, at most MAX_PACKETS_PER_CALL: the
    // rest wait for the next frame, so that a flood from the server cannot
    // stop the program's loop. An Exception gets the context
    // "TankApp::handleNetwork", fires event 0 of the owner and is thrown on;
    // packets not yet received stay in the peer.
    void handleNetwork();
    // Far more than a game sends in a frame; a level's objects arrive over
    // a few frames.
    static constexpr unsigned MAX_PACKETS_PER_CALL = 500;
    // One packet; throws Exception for the failures the server reports.
    void handlePacket(udpeer::Packet& packet);

    // Once the server accepted the connection.
    bool isConnected() const;
    // Once the server's level and game mode are loaded.
    bool isLevelLoaded() const;
    // The server, once connected; unassigned before.
    const udpeer::SystemAddress& getServerAddress() const { return server_; }

    // The accept rule of the version handshake: this program's type letter in
    // either case with the same major and minor version.
    static network::ACCEPT_VERSION_CALLBACK_RESULT acceptServerVersion(const VersionInfo& server);
    // [108/109/110][record]: false when the record is unreadable (the
    // connection is closed then); throws Exception on a refusal.
    bool onVersionInfoReceived(const udpeer::Packet& packet, bool refused);

private:
    void onConnectionAccepted(const udpeer::SystemAddress& server);
    bool isFromServer(const udpeer::Packet& packet) const;

    udpeer::Peer& peer_;
    PuppetMasterClient& manager_;
    Observable& owner_;
    Reactions reactions_;
    std::uint32_t player_data1_;
    std::uint32_t player_data2_;
    udpeer::SystemAddress server_ = udpeer::UNASSIGNED;
};
