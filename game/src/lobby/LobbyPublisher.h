#pragma once

// How a game server makes itself known: the server's replication manager
// hands every change of its description (join, departure, level load) to
// this publisher, which turns it into a ServerInfo record, installs that as
// the peer's answer to LAN pings and passes it to the master-server
// registration. Owns the registration plug-in and keeps it attached to the
// peer for its whole life; the peer must outlive the publisher.
//
// Whoever creates the network server installs it:
//   server.getPuppetMaster()->setServerInfoPublisher(
//       std::make_unique<network::master::LobbyPublisher>(server.getInterface()));

#include <cstdint>
#include <memory>
#include <string>

#include "server/ServerInfoPublisher.h"

namespace udpeer
{
class Peer;
}

namespace network
{
namespace master
{

class MasterServerRegistrator;
class ServerInfo;

class LobbyPublisher : public ServerInfoPublisher
{
public:
    explicit LobbyPublisher(udpeer::Peer* peer);
    // Detaching the registration unregisters the server at the master.
    ~LobbyPublisher() override;

    LobbyPublisher(const LobbyPublisher&) = delete;
    LobbyPublisher& operator=(const LobbyPublisher&) = delete;

    // The LAN answer changes even when the master cannot be reached; that
    // failure is thrown on (Exception) for the caller to log.
    void publish(const std::string& server_name, const std::string& level_name, const std::string& game_type,
                 std::uint8_t max_players, std::uint8_t current_players) override;

    // The record as published: the program's own version, and the first
    // local interface with "server.settings.listen_port" as address (the
    // address left unassigned when the machine lists none; publish logs
    // that once).
    static ServerInfo makeServerInfo(const std::string& server_name, const std::string& level_name,
                                     const std::string& game_type, std::uint8_t max_players,
                                     std::uint8_t current_players);

    MasterServerRegistrator* getRegistrator() const { return registrator_.get(); }

private:
    udpeer::Peer* peer_;
    std::unique_ptr<MasterServerRegistrator> registrator_;
    bool interfaces_reported_ = false;
};

} // namespace master
} // namespace network
