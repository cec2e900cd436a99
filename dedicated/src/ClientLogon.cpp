/*
 * Writes the logon request and decodes the two replies to it, while the RankingExchange base is
 * given the retry count and the failure event and text. A reply is told apart by its first byte,
 * and each recognised one ends in a single finish or fail call, malformed ones included.
 */
#include "ClientLogon.h"

#include <string>

#include "Log.h"
#include "LogText.h"
#include "network/BitstreamEncodings.h"
#include "ranking/RankingProtocol.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

namespace network
{
namespace ranking
{

namespace
{
// Connect attempts at a full ranking host.
constexpr unsigned LOGON_RETRIES = 2;
} // namespace

ClientLogon::ClientLogon(std::string login_name, std::string password_digest)
    : RankingExchange("ClientLogon", LOGON_RETRIES, CLE_FAILED,
                      "The ranking server did not answer the logon."),
      login_name_(std::move(login_name)), password_digest_(std::move(password_digest))
{}

void ClientLogon::sendRequest(const udpeer::SystemAddress& to)
{
    udpeer::BitStream request;
    request.write(std::uint8_t(RPI_LOGON));
    // The fields carry no tags, so their order is the format: id byte, login name, digest.
    writeToBitstream(request, login_name_);
    writeToBitstream(request, password_digest_);
    getInterface()->send(request.getData(), request.getNumberOfBytesUsed(), udpeer::Priority::MEDIUM,
                         udpeer::Reliability::RELIABLE_ORDERED, 0, to, false);
}

bool ClientLogon::handleAnswer(udpeer::Packet* packet)
{
    switch (packet->data[0])
    {
    case RPI_LOGON_REFUSED:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        // The switch has already used the id byte; without this skip the string would be decoded
        // one byte too early.
        body.ignoreBytes(1);
        std::string text;
        if (!readFromBitstream(body, text))
        {
            s_log << Log::error << "Malformed logon refusal from ranking server "
                  << packet->systemAddress.toString() << ": " << packet->length
                  << " bytes, no readable reason\n";
            // Observers of CLE_REFUSED dereference the reason unchecked, so an unreadable one is
            // replaced by a fixed text.
            text = "The ranking server refused the logon without a readable reason.";
        }
        else
            s_log << "ranking server says: " << logText(text) << "\n";
        finish(CLE_REFUSED, &text);
        return true;
    }
    case RPI_LOGON_ACCEPTED:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        body.ignoreBytes(1);
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        // Reading into locals keeps a body with only one id from changing either member.
        if (!body.read(first) || !body.read(second))
        {
            s_log << Log::error << "Malformed logon answer from ranking server "
                  << packet->systemAddress.toString() << ": " << packet->length
                  << " bytes, two ranking ids expected\n";
            fail("Malformed answer of the ranking server.");
            return true;
        }
        // Both ids must be stored before finish, because RankingLogon reads them through the
        // getters while handling CLE_ACCEPTED.
        first_id_ = first;
        second_id_ = second;
        finish(CLE_ACCEPTED);
        return true;
    }
    default:
        return false;
    }
}

} // namespace ranking
} // namespace network
