#include "ranking/RegisterMatch.h"

#include "Log.h"
#include "ranking/RankingProtocol.h"
#include "Scheduler.h"
#include "network/VersionHandshakePlugin.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace network
{
namespace ranking
{

RegisterMatch::RegisterMatch(std::uint32_t first_ranking_id, std::uint32_t second_ranking_id)
    : ranking_ids_{first_ranking_id, second_ranking_id}
{}

RegisterMatch::~RegisterMatch() { fp_group_.deregisterAll(); }

void RegisterMatch::connect()
{
    connectToRankingServer(*this, REGISTER_MATCH_RETRIES);
    Scheduler::instance().addEvent(
        [this](void*) {
            if (!deleting_)
                fail("The ranking server did not answer the match registration.");
        },
        RANKING_ANSWER_TIMEOUT, nullptr, "RegisterMatch::answerTimeout", fp_group_);
}

void RegisterMatch::deleteSelf()
{
    if (deleting_)
        return;
    deleting_ = true;
    // Ends the answer timeout too: only the deletion is left to run.
    fp_group_.deregisterAll();
    Scheduler::instance().addEvent([this](void*) { delete this; }, 0.0f, nullptr, "RegisterMatch::deleteSelf",
                                   fp_group_);
}

void RegisterMatch::fail(const std::string& reason)
{
    std::string text = reason;
    fireEvent(RME_FAILED, &text);
    deleteSelf();
}

bool RegisterMatch::handlePacket(udpeer::Packet* packet)
{
    const std::uint8_t id = packet->data[0];
    if (deleting_)
    {
        // The outcome is out; a late notice (the closing 19 after the id
        // arrived among them) must not announce a second one.
        s_log << Log::debugClass('l') << "RegisterMatch ignores packet " << unsigned(id)
              << " after its answer\n";
        return true;
    }
    if (const char* failure = connectionFailureText(id))
    {
        fail(failure);
        return true;
    }
    switch (id)
    {
    case udpeer::ID_NOTICE_CONNECTION_ACCEPTED:
    {
        udpeer::BitStream request;
        request.write(std::uint8_t(RPI_REGISTER_MATCH));
        request.write(ranking_ids_[0]);
        request.write(ranking_ids_[1]);
        getInterface()->send(request.getData(), request.getNumberOfBytesUsed(), udpeer::Priority::MEDIUM,
                             udpeer::Reliability::RELIABLE_ORDERED, 0, packet->systemAddress, false);
        return true;
    }
    case RPI_LOGON_REFUSED:
        fail("Authorization failed.");
        return true;
    case RPI_MATCH_REGISTERED:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        body.ignoreBytes(1);
        std::uint32_t match_id = 0;
        if (!body.read(match_id))
        {
            s_log << Log::error << "Malformed match registration from ranking server "
                  << packet->systemAddress.toString() << ": " << packet->length << " bytes, no match id\n";
            fail("Malformed answer of the ranking server.");
            return true;
        }
        match_id_ = match_id;
        fireEvent(RME_MATCH_ID);
        deleteSelf();
        return true;
    }
    case VHPI_VERSION_MISMATCH:
        fail("Client is not up to date.");
        return true;
    case VHPI_TYPE_MISMATCH:
        fail("Target server is not a valid authentication server.");
        return true;
    default:
        return false;
    }
}

} // namespace ranking
} // namespace network
