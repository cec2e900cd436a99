#pragma once

// The payloads of the beaconstrike mode's game commands (server to client,
// types 10 to 15 inside the custom server command). Each record has its
// write and its read side by side; a read throws Exception naming the
// command and the field when the payload ends early or does not fit, and
// leaves the record unchanged then.

#include <cstdint>
#include <utility>
#include <vector>

namespace udpeer
{
class BitStream;
}

namespace game_command
{

enum BEACONSTRIKE_COMMAND : std::uint8_t
{
    GSC_BEACON_PICKUP = 10,
    GSC_BEACON_DROP = 11,
    GSC_BEACON_EXPLOSION = 12,
    GSC_BEACON_CONNECTIONS = 13,
    GSC_BASE_CONQUERED = 14,
    // Payload: WinnerTeam (GameCommands.h).
    GSC_GAME_WON = 15
};

struct BeaconPickup
{
    std::uint16_t tank = 0;
    std::uint16_t beacon = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

// Also the tank of a beacon drop, and the beacon of an explosion.
struct ObjectId
{
    std::uint16_t id = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream, const char* command);
};

struct BeaconConnections
{
    // (parent, child) beacon ids.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> connections;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct BaseConquered
{
    std::uint8_t stage_index = 0; // stage number - 1

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

} // namespace game_command
