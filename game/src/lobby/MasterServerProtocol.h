#pragma once

// The messages exchanged with the master server: their ids, the plain string
// they carry, and how the master's address is found and reached. Every
// message travels unconnected, as an advertisement: the receiving peer puts
// its advertise notice (27) in front of the bytes as sent.
//
// Bytes as sent (u16/u32 little-endian):
//   90 [90]                                  game server or client -> master
//   91 [91][u32 token]                       master -> asker
//   92 [u32 token][92][ServerInfo]           game server -> master
//   93 [93][u32 token][u16 game port]        game server -> master
//   94 [u32 token][94][VersionInfo]          client -> master
//   95 [u32 token][95][u32 ip][u16 port]     client -> master
//   96 [96][plain string]                    master -> client
//   97 [97][ServerInfo]                      master -> client, one server each
// In 92, 94 and 95 the token comes first, so a receiver that dispatches on
// the byte after 27 only ever sees 91, 96 and 97.

#include <cstddef>
#include <cstdint>
#include <string>

#include "network/AddressHelpers.h"
#include "udpeer/PacketIds.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{
class BitStream;
class Peer;
} // namespace udpeer

namespace network
{
namespace master
{

enum MASTER_PACKET_ID : std::uint8_t
{
    MPI_REQUEST_AUTH_TOKEN = 90,
    MPI_AUTH_TOKEN = 91,
    MPI_SERVER_INFO = 92,
    MPI_UNREGISTER_SERVER = 93,
    MPI_REQUEST_SERVER_LIST = 94,
    MPI_REQUEST_PUNCHTHROUGH = 95,
    MPI_MESSAGE = 96,
    MPI_SERVER_BATCH = 97,
    // The master never sends it: a request expecting it only repeats itself.
    MPI_LAST = 98
};

static_assert(MPI_REQUEST_AUTH_TOKEN == udpeer::idrange::MASTER_SERVER_FIRST,
              "master ids start the application range");
static_assert(MPI_LAST == udpeer::idrange::MASTER_SERVER_END, "master ids end where the ranking ids start");

// Bytes of text a plain string carries at most; longer text is cut.
inline constexpr std::size_t MAX_PLAIN_STRING_LENGTH = 254;

// One u8 length, then the text bytes byte-aligned, no terminator, no
// compression (not the game commands' compressed string).
void writePlainString(udpeer::BitStream& stream, const std::string& text);
// False, text unchanged, when the length or the text it announces is not
// all there.
bool readPlainString(udpeer::BitStream& stream, std::string& text);

// resolveMasterServer() is in network/AddressHelpers.h: the game server's
// punch-through plug-in needs the master's address too.

// Sends the stream's bytes to address as an advertisement (socket 0). False
// when the peer could not send them (it logs why).
bool sendToMaster(udpeer::Peer& peer, const udpeer::SystemAddress& address, const udpeer::BitStream& message);

} // namespace master
} // namespace network
