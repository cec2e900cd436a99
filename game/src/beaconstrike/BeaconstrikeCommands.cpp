/*
 * Writes and reads the mode's payloads field by field, in the same order on both sides, since the
 * stream carries no field names. Each read fills a local record and assigns it to the object only
 * after the last field has arrived.
 */
#include "beaconstrike/BeaconstrikeCommands.h"

#include <algorithm>
#include <limits>

#include "Exception.h"
#include "network/CommandWire.h"
#include "udpeer/BitStream.h"

namespace game_command
{

using network::wire::readField;

void BeaconPickup::write(udpeer::BitStream& stream) const
{
    stream.write(tank);
    stream.write(beacon);
}

void BeaconPickup::read(udpeer::BitStream& stream)
{
    BeaconPickup r;
    readField(stream, r.tank, "beacon pickup", "tank");
    readField(stream, r.beacon, "beacon pickup", "beacon");
    *this = r;
}

void ObjectId::write(udpeer::BitStream& stream) const { stream.write(id); }

// The caller names the command because several commands share this record, and the error text
// should name the right one.
void ObjectId::read(udpeer::BitStream& stream, const char* command)
{
    ObjectId r;
    readField(stream, r.id, command, "id");
    *this = r;
}

void BeaconConnections::write(udpeer::BitStream& stream) const
{
    // The count is 16 bits wide: a longer list is cut rather than sent with
    // a wrapped count.
    const std::size_t count =
        std::min<std::size_t>(connections.size(), std::numeric_limits<std::uint16_t>::max());
    stream.write(std::uint16_t(count));
    for (std::size_t i = 0; i < count; ++i)
    {
        stream.write(connections[i].first);
        stream.write(connections[i].second);
    }
}

void BeaconConnections::read(udpeer::BitStream& stream)
{
    std::uint16_t count = 0;
    readField(stream, count, "beacon connections", "count");
    // Each connection takes two 16-bit ids, 32 bits: a count of 3 needs 96 unread bits, and with
    // 80 left it throws. Checking before the resize keeps a false count from allocating memory.
    if (std::size_t(count) * 32 > stream.getNumberOfUnreadBits())
        throw Exception() << "beacon connections: count " << count << " does not fit the command";
    BeaconConnections r;
    r.connections.resize(count);
    for (auto& connection : r.connections)
    {
        readField(stream, connection.first, "beacon connections", "parent");
        readField(stream, connection.second, "beacon connections", "child");
    }
    *this = std::move(r);
}

void BaseConquered::write(udpeer::BitStream& stream) const { stream.write(stage_index); }

void BaseConquered::read(udpeer::BitStream& stream)
{
    BaseConquered r;
    readField(stream, r.stage_index, "base conquered", "stage");
    *this = r;
}

} // namespace game_command
