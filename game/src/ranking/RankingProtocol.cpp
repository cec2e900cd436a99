/*
 * Gathers what the ranking exchanges share: the settings they connect with, the handshake rule,
 * the failure texts and the notice that matches go unranked. A connection attempt reads the host
 * and port lists from the global parameters, checks the ports and passes acceptRankingServer to
 * the client as its handshake callback. The notice depends on one flag for the whole process,
 * which logUnrankedOnce sets and setUnrankedNoticeSaid can put back.
 */
#include "ranking/RankingProtocol.h"

#include <string>
#include <vector>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "network/ClientInterface.h"
#include "network/VersionInfo.h"
#include "udpeer/PacketIds.h"

namespace network
{
namespace ranking
{

ACCEPT_VERSION_CALLBACK_RESULT acceptRankingServer(const VersionInfo& remote)
{
    return remote.type_ == VERSION_RANKING_SERVER.type_ ? AVCR_ACCEPT : AVCR_TYPE_MISMATCH;
}

void connectToRankingServer(ClientInterface& client, unsigned retries)
{
    GlobalParameters& parameters = GlobalParameters::instance();
    const std::vector<std::string> hosts = *parameters.get<std::vector<std::string>>("ranking_server.hosts");
    // Every port is checked before connect is called, so one bad entry, such as 70000, refuses the
    // whole list while the client is still untouched.
    const std::vector<unsigned> ports = *parameters.get<std::vector<unsigned>>("ranking_server.ports");
    // The connect layer would cut a larger number to 16 bits and quietly
    // try some other port.
    for (unsigned port : ports)
        if (port == 0 || port > 0xFFFF)
            throw Exception("ranking_server.ports holds ") << port << ", which is no UDP port";
    client.connect(hosts, ports, retries, acceptRankingServer, RANKING_THREAD_SLEEP_MS,
                   RANKING_RECEIVE_PERIOD, RANKING_PUBLIC_KEY_FILE);
}

bool hasRankingLogin()
{
    try
    {
        // An empty name counts as no account, just like a missing key.
        return !GlobalParameters::instance().get<std::string>("server.settings.login_name")->empty();
    }
    catch (ParamNotFoundException&)
    {
        return false;
    }
}

namespace
{
bool unranked_said = false;
}

bool unrankedNoticeSaid() { return unranked_said; }
void setUnrankedNoticeSaid(bool said) { unranked_said = said; }

void logUnrankedOnce(const std::string& reason, bool warning)
{
    if (unranked_said)
        return;
    // The flag ignores the reason: a second call with a different reason logs nothing until the
    // flag is reset.
    unranked_said = true;
    if (warning)
        s_log << Log::warning;
    s_log << reason << ": matches are played unranked.\n";
}

const char* connectionFailureText(std::uint8_t id)
{
    switch (id)
    {
    case udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED:
        return "Failed to contact authentication server.";
    case udpeer::ID_NOTICE_ALREADY_CONNECTED:
        return "Already connected!?";
    case udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS:
        return "Server is busy. Try again in a moment.";
    case udpeer::ID_NOTICE_DISCONNECTION:
    case udpeer::ID_NOTICE_CONNECTION_LOST:
        return "Connection to authentication server closed unexpectedly.";
    case udpeer::ID_NOTICE_KEY_MISMATCH:
        return "Our public key stored for the ranking server is out of date.";
    case udpeer::ID_NOTICE_CONNECTION_BANNED:
        return "You have been banned from the authentication server!";
    // Null tells the caller to treat the packet as something else, for example
    // RPI_MATCH_REGISTERED.
    default:
        return nullptr;
    }
}

} // namespace ranking
} // namespace network
