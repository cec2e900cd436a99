#pragma once

// The description of one game server in the lobby: what the server sends to
// the master server with every heartbeat, what it answers to LAN pings, and
// what a client's server list holds per entry. A plain value; every copy is
// independent.
//
// Wire form, in order: name, level and game mode (plain strings), maximum
// and current players (u8 each), version (3 bytes), address (u32 ip in
// network byte order, u16 port), a reserved u16 that is always 0. So a record
// is 16 bytes plus the lengths of its three texts.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "network/VersionInfo.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{
class BitStream;
}

namespace network
{
namespace master
{

class ServerInfo
{
public:
    // Bytes of a record whose three texts are empty.
    static constexpr std::size_t FIXED_BYTES = 16;

    // Texts longer than a plain string holds are cut to its limit.
    void writeToBitstream(udpeer::BitStream& stream) const;
    // True only when every field could be read; on false the record is
    // unchanged and nothing beyond the stream's end was looked at.
    bool readFromBitstream(udpeer::BitStream& stream);

    bool operator==(const ServerInfo& o) const;
    bool operator!=(const ServerInfo& o) const { return !(*this == o); }

    std::string name_ = "??";
    std::string level_ = "??";
    // The game mode, as the suffix of the game-logic class names.
    std::string type_;
    std::uint8_t max_players_ = 255;
    std::uint8_t current_players_ = 255;
    VersionInfo version_;
    // The server's first local interface with its listen port; for LAN
    // entries the client puts in the ip the answer came from.
    udpeer::SystemAddress address_ = udpeer::UNASSIGNED;
};

// "1.2.3.4:2006: name, version K2.00, 3/16 playing level".
std::ostream& operator<<(std::ostream& out, const ServerInfo& info);

} // namespace master
} // namespace network
