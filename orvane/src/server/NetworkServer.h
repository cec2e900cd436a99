#pragma once

// The game server as a whole: the UDP listener with its version check, the
// owner of the server's replication manager, and the two periodic tasks
// that make the server run (the physics step and the state stream). Every
// exception of packet handling is contained here, so a bad packet never
// stops the server. The dedicated server's shell and the client's
// integrated server each create exactly one.
//
// Event NSE_PACKET_EXCEPTION (user data: the Exception) fires when handling
// a packet threw; the packet is dropped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Observable.h"
#include "RegisteredFpGroup.h"
#include "network/ServerInterface.h"

class PuppetMasterServer;

namespace udpeer
{
class NatPunchthrough;
}

enum NETWORK_SERVER_EVENT
{
    NSE_PACKET_EXCEPTION = 0
};

class NetworkServer : public Observable, public network::ServerInterface
{
public:
    NetworkServer();
    ~NetworkServer() override;

    // Listens, attaches the punch-through plug-in and schedules the tasks.
    // Throws Exception ("Failed to start ...") when the port cannot be
    // opened. Called once.
    void start();

    PuppetMasterServer* getPuppetMaster() const { return puppet_master_.get(); }
    // The client's integrated server keeps the graphed console variables in
    // "console_server.txt" when it ends; the dedicated server does not.
    void setStoresConsoleState(bool stores) { stores_console_state_ = stores; }
    static constexpr const char* CONSOLE_STATE_FILE = "console_server.txt";
    void setLogonResult(std::uint32_t first, std::uint32_t second);

    // The reply is always this program's own record; clients must be of its
    // type letter in lower case with equal major and minor version.
    static network::ACCEPT_VERSION_CALLBACK_RESULT acceptVersion(const VersionInfo& remote,
                                                                 VersionInfo& reply);

    bool handlePacket(udpeer::Packet* packet) override;
    std::string describeConnection(const udpeer::SystemAddress& address) override;

    // The punch-through plug-in that start() attached: it opens the way to
    // a client behind a router when the master server asks. Null before.
    udpeer::NatPunchthrough* getPunchthrough() const { return punchthrough_.get(); }

    // Nobody to serve: no connection in any state, no bot, nothing waiting
    // in the network library. The game runs on as ever; only what arrives
    // on the socket can give anyone something to see.
    bool isIdle() const;

    void handlePhysics(float dt);
    void handleSendGameState(float dt);

    // The console function "printNetStatistics".
    std::string printNetStatistics(const std::vector<std::string>& args);

private:
    void dispatch(udpeer::Packet& packet);

    std::unique_ptr<PuppetMasterServer> puppet_master_;
    void attachPunchthrough();

    std::unique_ptr<udpeer::NatPunchthrough> punchthrough_;
    bool stores_console_state_ = false;
    RegisteredFpGroup fp_group_;
};
