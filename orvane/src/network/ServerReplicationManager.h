#pragma once

// What the server-side replication manager offers the commands that clients
// send. Every operation receives the address the packet came from, never an
// address the packet claims, so a client only ever speaks for itself.

#include <cstdint>
#include <string>

#include "udpeer/SystemAddress.h"

class PlayerInput;

namespace udpeer
{
class BitStream;
}

namespace network
{

class ServerReplicationManager
{
public:
    virtual ~ServerReplicationManager() = default;

    virtual void handleChat(const udpeer::SystemAddress& sender, const std::string& text) = 0;
    virtual void setPlayerName(const udpeer::SystemAddress& sender, const std::string& name,
                               std::uint32_t auth1, std::uint32_t auth2) = 0;
    // time: the send time, already in this machine's network clock.
    virtual void handleInput(const udpeer::SystemAddress& sender, const PlayerInput& input,
                             std::uint8_t sequence, std::uint32_t time) = 0;
    virtual void handleRcon(const udpeer::SystemAddress& sender, const std::string& line) = 0;
    // Hands the command to the game logic. False when there is none (no
    // level loaded): the command is then dropped.
    virtual bool executeCustomCommand(const udpeer::SystemAddress& sender, std::uint8_t type,
                                      udpeer::BitStream& payload) = 0;
};

} // namespace network
