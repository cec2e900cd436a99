/*
 * Asks the ranking server for a match id and turns its answer into one of two events. The base
 * class calls sendRequest once connected and passes handleAnswer the packets it has not dealt with
 * itself. Each known answer ends the exchange through finish or fail.
 */
#include "ranking/RegisterMatch.h"

#include "Log.h"
#include "ranking/RankingProtocol.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

namespace network
{
namespace ranking
{

RegisterMatch::RegisterMatch(std::uint32_t first_ranking_id, std::uint32_t second_ranking_id)
    : RankingExchange("RegisterMatch", REGISTER_MATCH_RETRIES, RME_FAILED,
                      "The ranking server did not answer the match registration."),
      ranking_ids_{first_ranking_id, second_ranking_id}
{}

void RegisterMatch::sendRequest(const udpeer::SystemAddress& to)
{
    // The request is 9 bytes: the id byte and two u32 values, first id first.
    udpeer::BitStream request;
    request.write(std::uint8_t(RPI_REGISTER_MATCH));
    request.write(ranking_ids_[0]);
    request.write(ranking_ids_[1]);
    getInterface()->send(request.getData(), request.getNumberOfBytesUsed(), udpeer::Priority::MEDIUM,
                         udpeer::Reliability::RELIABLE_ORDERED, 0, to, false);
}

bool RegisterMatch::handleAnswer(udpeer::Packet* packet)
{
    switch (packet->data[0])
    {
    case RPI_LOGON_REFUSED:
        fail("Authorization failed.");
        return true;
    case RPI_MATCH_REGISTERED:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        // Skips the packet id, which the switch has already examined.
        body.ignoreBytes(1);
        std::uint32_t match_id = 0;
        if (!body.read(match_id))
        {
            s_log << Log::error << "Malformed match registration from ranking server "
                  << packet->systemAddress.toString() << ": " << packet->length << " bytes, no match id\n";
            fail("Malformed answer of the ranking server.");
            return true;
        }
        // Stored before finish, because a listener calls getMatchId while the event is being
        // announced.
        match_id_ = match_id;
        finish(RME_MATCH_ID);
        return true;
    }
    default:
        // Leaves an unknown packet unhandled, and the exchange goes on waiting.
        return false;
    }
}

} // namespace ranking
} // namespace network
