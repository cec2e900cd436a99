#include "lobby/LobbyPublisher.h"

#include <vector>

#include "GlobalParameters.h"
#include "Log.h"
#include "lobby/MasterServerRegistrator.h"
#include "lobby/ServerInfo.h"
#include "network/AddressHelpers.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace network
{
namespace master
{

LobbyPublisher::LobbyPublisher(udpeer::Peer* peer)
    : peer_(peer), registrator_(std::make_unique<MasterServerRegistrator>())
{
    peer_->attachPlugin(registrator_.get());
}

LobbyPublisher::~LobbyPublisher()
{
    // The registrator detaches itself (and unregisters) unless the peer has
    // already let it go.
    registrator_.reset();
}

ServerInfo LobbyPublisher::makeServerInfo(const std::string& server_name, const std::string& level_name,
                                          const std::string& game_type, std::uint8_t max_players,
                                          std::uint8_t current_players)
{
    ServerInfo info;
    info.name_ = server_name;
    info.level_ = level_name;
    info.type_ = game_type;
    info.max_players_ = max_players;
    info.current_players_ = current_players;
    info.version_ = own_version_;
    const std::vector<std::string> interfaces = getLocalInterfaces();
    const std::uint16_t port = static_cast<std::uint16_t>(
        *GlobalParameters::instance().get<unsigned>("server.settings.listen_port") & 0xFFFF);
    // The port is the game's even when no address is known: a LAN browser
    // puts the answering host's address in front of it, and a loopback-only
    // machine's browser listed the server at port 65535.
    udpeer::SystemAddress address;
    if (!interfaces.empty() && address.setBinaryAddress(interfaces.front()))
        info.address_ = udpeer::SystemAddress(address.binaryAddress, port);
    else
        info.address_.port = port;
    return info;
}

void LobbyPublisher::publish(const std::string& server_name, const std::string& level_name,
                             const std::string& game_type, std::uint8_t max_players,
                             std::uint8_t current_players)
{
    const ServerInfo info = makeServerInfo(server_name, level_name, game_type, max_players, current_players);
    // Told once: the description is made again at every join, departure and
    // level load, and the machine's interfaces stay what they are.
    if (info.address_.binaryAddress == udpeer::UNASSIGNED.binaryAddress && !interfaces_reported_)
    {
        interfaces_reported_ = true;
        s_log << Log::error << "Could not enumerate network interfaces\n";
    }
    udpeer::BitStream answer;
    info.writeToBitstream(answer);
    peer_->setOfflinePingResponse(answer.getData(), answer.getNumberOfBytesUsed());
    registrator_->setServerInfo(info);
}

} // namespace master
} // namespace network
