#pragma once
// Every packet starts with one id byte. Ids below FIRST_APPLICATION_ID belong
// to this library: the notices it makes itself from connection events and
// unconnected datagrams. A connected peer can never send them: a received
// payload whose id (or whose id after a timestamp) lies in the library's range
// is dropped, so the application sees these only from the layer itself.
// The application's ranges (master server, ranking, version handshake, game
// commands) are fixed here too, so that the whole id plan reads in one place.

#include <cstdint>

namespace udpeer
{

enum PacketId : uint8_t
{
    // Connection notices, each a packet of the id byte alone unless noted.
    ID_NOTICE_CONNECTION_ACCEPTED = 14,          // our connect() succeeded
    ID_NOTICE_CONNECTION_ATTEMPT_FAILED = 15,    // no answer, refused, or bad address
    ID_NOTICE_ALREADY_CONNECTED = 16,            // connect() to a system we are connected to
    ID_NOTICE_NEW_INCOMING_CONNECTION = 17,      // a remote system connected to us
    ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS = 18, // the remote system is full
    ID_NOTICE_DISCONNECTION = 19,                // the remote system closed the connection
    ID_NOTICE_CONNECTION_LOST = 20,              // the remote system stopped answering
    ID_NOTICE_KEY_MISMATCH = 21,                 // the server does not hold the key we expect
    ID_NOTICE_CONNECTION_BANNED = 22,            // reserved: this library bans nobody
    ID_NOTICE_MODIFIED_PACKET = 24,              // a secured packet failed authentication and was dropped
    ID_TIMESTAMP = 25,                           // marker: u32 milliseconds, then the real id
    ID_NOTICE_PONG = 26,                         // [26][u32 ping's send time][offline ping response]
    ID_NOTICE_ADVERTISE = 27,                    // [27][bytes as advertised]
    ID_NOTICE_DOWNLOAD_PROGRESS = 31,            // reserved
    ID_NOTICE_NAT_TARGET_NOT_CONNECTED = 63,     // reserved for punch-through
    // [64][u32 ip][u16 port]: a facilitator (the master server) asks us to
    // open our way towards the system at ip:port, which is about to connect
    // to us from behind its router. Made from the facilitator's unconnected
    // datagram (Peer::requestPunchthrough). Only plug-ins see it (the
    // punch-through plug-in, NatPunchthrough, answers it); the peer drops it
    // before the application could.
    ID_NOTICE_PUNCHTHROUGH_REQUEST = 64,

    // First id the application may use; everything below is the library's.
    FIRST_APPLICATION_ID = 90,
};

// The application's ranges; each "end" is one past the range's last id.
namespace idrange
{
inline constexpr uint8_t MASTER_SERVER_FIRST = 90; // 90..97 master-server messages
inline constexpr uint8_t MASTER_SERVER_END = 98;
inline constexpr uint8_t RANKING_FIRST = 98; // 98..105 ranking messages
inline constexpr uint8_t RANKING_END = 106;
inline constexpr uint8_t HANDSHAKE_FIRST = 106; // 106..110 version handshake
inline constexpr uint8_t HANDSHAKE_END = 111;
inline constexpr uint8_t GAME_FIRST = 111; // 111..133 game commands
inline constexpr uint8_t GAME_END = 134;
} // namespace idrange

// Size of the timestamp marker: the id byte and a u32 time, little-endian.
inline constexpr unsigned TIMESTAMP_HEADER_BYTES = 5;

// Length of a punch-through request notice: the id, a u32 ip, a u16 port.
inline constexpr unsigned PUNCHTHROUGH_REQUEST_BYTES = 7;

// True for ids only the library itself may produce.
inline constexpr bool isLibraryId(uint8_t id) { return id < FIRST_APPLICATION_ID; }

} // namespace udpeer
