/*
 * Turns a server description into its wire record and back, compares two descriptions and prints
 * one for the log. Writer and reader walk the fields in the same order with no tags between them,
 * so a change to one needs the same change in the other.
 */
#include "lobby/ServerInfo.h"

#include <ostream>

#include "lobby/MasterServerProtocol.h"
#include "udpeer/BitStream.h"

namespace network
{
namespace master
{

void ServerInfo::writeToBitstream(udpeer::BitStream& stream) const
{
    writePlainString(stream, name_);
    writePlainString(stream, level_);
    writePlainString(stream, type_);
    stream.write(max_players_);
    stream.write(current_players_);
    version_.writeToBitstream(stream);
    stream.write(address_.binaryAddress);
    stream.write(address_.port);
    // The reader insists on these two bytes too: without them a record would count as short.
    stream.write(std::uint16_t(0));
}

bool ServerInfo::readFromBitstream(udpeer::BitStream& stream)
{
    // Read into a copy, so that a short record leaves this one as it was.
    ServerInfo read;
    std::uint16_t reserved = 0;
    // Reading stops at the first field that fails: a record cut after the player counts fails at
    // the version, and the address is not tried.
    const bool complete = readPlainString(stream, read.name_) && readPlainString(stream, read.level_) &&
                          readPlainString(stream, read.type_) && stream.read(read.max_players_) &&
                          stream.read(read.current_players_) && read.version_.readFromBitstream(stream) &&
                          stream.read(read.address_.binaryAddress) && stream.read(read.address_.port) &&
                          stream.read(reserved);
    if (!complete)
        return false;
    *this = read;
    return true;
}

bool ServerInfo::operator==(const ServerInfo& o) const
{
    return name_ == o.name_ && level_ == o.level_ && type_ == o.type_ && max_players_ == o.max_players_ &&
           current_players_ == o.current_players_ && version_ == o.version_ && address_ == o.address_;
}

std::ostream& operator<<(std::ostream& out, const ServerInfo& info)
{
    // The counts are bytes, which a stream would print as characters without the casts.
    return out << info.address_ << ": " << info.name_ << ", version " << info.version_ << ", "
               << unsigned(info.current_players_) << "/" << unsigned(info.max_players_) << " playing "
               << info.level_;
}

} // namespace master
} // namespace network
