#pragma once

// The messages a game server exchanges with the ranking server, and the
// settings every ranking exchange connects with. Each exchange is a
// short-lived connection of its own (match registration, match report, the
// dedicated server's logon): it connects, sends one request, takes one
// answer and ends.

#include <cstdint>
#include <string>

#include "network/VersionHandshakePlugin.h"
#include "udpeer/PacketIds.h"

namespace network
{
class ClientInterface;

namespace ranking
{

// u32 values little-endian, strings in the compressed string form.
enum RANKING_PACKET_ID : std::uint8_t
{
    RPI_LOGON = udpeer::idrange::RANKING_FIRST, // 98 to ranking: the shell's logon data
    RPI_LOGON_REFUSED,                          // 99 from ranking: [reason string]
    RPI_LOGON_ACCEPTED,                         // 100 from ranking: [u32 first id][u32 second id]
    RPI_REGISTER_MATCH,                         // 101 to ranking: [u32 first id][u32 second id]
    RPI_MATCH_REGISTERED,                       // 102 from ranking: [u32 match id]
    RPI_MATCH_EVENTS,                           // 103 to ranking: [match record]
    RPI_ERROR,                                  // 104 from ranking: [error string]
    RPI_STATISTICS,                             // 105 from ranking: [u8 n][n x u32 rejected ids][statistics]
    RPI_LAST                                    // 106, one past the range
};
static_assert(RPI_LAST == udpeer::idrange::RANKING_END, "ranking ids fill their range");

// The ranking server's public key, read from the working directory each
// time a ranking connection is made.
inline constexpr const char* RANKING_PUBLIC_KEY_FILE = "ranking.pub";
// Kept for the connect call; the network library has no thread to pace (ms).
inline constexpr unsigned RANKING_THREAD_SLEEP_MS = 10;
// Period of a ranking connection's receive task (s).
inline constexpr float RANKING_RECEIVE_PERIOD = 0.1f;
// Connect attempts at a full ranking host.
inline constexpr unsigned REGISTER_MATCH_RETRIES = 2;
inline constexpr unsigned MATCH_EVENTS_RETRIES = 4;
// A ranking server that takes the connection but never answers would leave
// the exchange, and with a match report the level rotation, waiting for
// ever; after this many seconds the exchange counts as failed (s).
inline constexpr float RANKING_ANSWER_TIMEOUT = 30.0f;

// The ranking connections' handshake rule: only a peer of the ranking
// server's type letter; versions are not compared.
ACCEPT_VERSION_CALLBACK_RESULT acceptRankingServer(const VersionInfo& remote);

// Connects client to the first reachable of "ranking_server.hosts" /
// "ranking_server.ports" with the ranking rule, key file and periods.
// Throws Exception for missing or malformed settings (naming the key), a
// missing key file, or a peer that cannot start.
void connectToRankingServer(ClientInterface& client, unsigned retries);

// True when "server.settings.login_name" names an account (a configuration
// without the key has none): the dedicated server then logs on to the
// ranking server and its matches are reported. Without one the server plays
// unranked and no match report is made.
bool hasRankingLogin();
// Logs, once per process, that matches are played unranked: reason, then
// ": matches are played unranked." (as a warning when asked).
void logUnrankedOnce(const std::string& reason, bool warning);
// Whether that was said; the dedicated server's entry point starts each of
// its runs with it unsaid and puts it back at the end.
bool unrankedNoticeSaid();
void setUnrankedNoticeSaid(bool said);

// What the logon and the match registration report when the ranking
// connection's notice with this id ends their exchange; null for an id that
// is no such notice.
const char* connectionFailureText(std::uint8_t id);

} // namespace ranking
} // namespace network
