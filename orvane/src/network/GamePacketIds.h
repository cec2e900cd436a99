#pragma once

// Packet ids, ordering channels and limits of the game's own messages, the
// commands that follow the version handshake. The library's ids and the
// other application ranges are in udpeer/PacketIds.h.

#include <cstddef>
#include <cstdint>

#include "udpeer/PacketIds.h"

namespace network
{

// First id of the game commands; also the first row of the traffic table.
inline constexpr std::uint8_t FIRST_USER_PACKET_ID = udpeer::idrange::GAME_FIRST;

enum GamePacketId : std::uint8_t
{
    TPI_CHAT = FIRST_USER_PACKET_ID, // 111 client to server
    TPI_LOAD_LEVEL,                  // 112 server to client
    TPI_SET_PLAYER_NAME,             // 113 client to server
    TPI_CREATE_PLAYER,               // 114 server to client
    TPI_DELETE_PLAYER,               // 115 server to client
    TPI_SET_CONTROLLABLE,            // 116 server to client
    TPI_SET_CONTROLLABLE_STATE,      // 117 server to client
    TPI_CREATE_GAME_OBJECT,          // 118 server to client, timestamped
    TPI_DELETE_GAME_OBJECT,          // 119 server to client
    TPI_REPLACE_GAME_OBJECT,         // 120 server to client
    TPI_SET_GAME_OBJECT_STATE_CORE,  // 121 server to client, timestamped
    TPI_SET_GAME_OBJECT_STATE_EXTRA, // 122 server to client, timestamped
    TPI_SET_GAME_OBJECT_STATE_BOTH,  // 123 server to client, timestamped
    TPI_PLAYER_INPUT,                // 124 client to server, timestamped
    TPI_RESET_GAME,                  // 125 server to client, id only
    TPI_RCON_CMD,                    // 126 client to server
    TPI_STRING_MESSAGE_CMD,          // 127 server to client
    TPI_SET_GAME_LOGIC_STATE_CMD,    // 128 reserved, never sent
    TPI_REQUEST_READY,               // 129 server to client, id only
    TPI_READY,                       // 130 client to server, id only
    TPI_KICK,                        // 131 server to client, id only
    TPI_CUSTOM_SERVER_CMD,           // 132 server to client
    TPI_CUSTOM_CLIENT_CMD,           // 133 client to server
};

// One past the last game id.
inline constexpr std::uint8_t LAST_USER_PACKET_ID_END = udpeer::idrange::GAME_END;
inline constexpr unsigned NUM_GAME_PACKET_IDS = LAST_USER_PACKET_ID_END - FIRST_USER_PACKET_ID; // 23

// All reliable ordered game traffic shares one channel so that level,
// object and game-mode commands keep the order the server sent them in.
inline constexpr std::uint8_t RELIABLE_GAME_CHANNEL = 2;
// Unreliable streams (states, inputs, corrections), chat and names.
inline constexpr std::uint8_t UNRELIABLE_GAME_CHANNEL = 0;

// The longest message of a game connection, in bytes. The game's longest
// are lists of at most 256 players (latencies, match statistics), a few
// kilobytes; the rest is margin. A system that has not finished its set-up
// can make the server hold little more than twice this (see
// udpeer::Peer::setMaximumMessageSize).
inline constexpr std::size_t MAX_GAME_MESSAGE_BYTES = 64 * 1024;

// Enumerator name of a game id ("TPI_CHAT"), or "" outside 111..133.
const char* getGamePacketIdName(std::uint8_t id);

} // namespace network
