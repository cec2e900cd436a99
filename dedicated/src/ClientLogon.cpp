#include "ClientLogon.h"

#include <string>
#include <vector>

#include "GlobalParameters.h"
#include "Log.h"
#include "ranking/RankingProtocol.h"
#include "Scheduler.h"
#include "network/BitstreamEncodings.h"
#include "network/VersionHandshakePlugin.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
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
    : login_name_(std::move(login_name)), password_digest_(std::move(password_digest))
{}

ClientLogon::~ClientLogon() { fp_group_.deregisterAll(); }

void ClientLogon::connect()
{
    connectToRankingServer(*this, LOGON_RETRIES);
    // Without hosts no connection notice ever comes, and the dedicated
    // server would not listen before the answer timeout. Reported from the
    // next step, like any other outcome, once the caller's observers are in.
    if (GlobalParameters::instance().get<std::vector<std::string>>("ranking_server.hosts")->empty())
    {
        Scheduler::instance().addEvent(
            [this](void*) {
                if (!finished_)
                    fail("Failed to contact authentication server.");
            },
            0.0f, nullptr, "ClientLogon::noHosts", fp_group_);
        return;
    }
    // Without an answer the dedicated server would never listen nor load a
    // level; a lost connection is not always reported.
    Scheduler::instance().addEvent(
        [this](void*) {
            if (!finished_)
                fail("The ranking server did not answer the logon.");
        },
        RANKING_ANSWER_TIMEOUT, nullptr, "ClientLogon::answerTimeout", fp_group_);
}

void ClientLogon::sendRequest(const udpeer::SystemAddress& to)
{
    udpeer::BitStream request;
    request.write(std::uint8_t(RPI_LOGON));
    writeToBitstream(request, login_name_);
    writeToBitstream(request, password_digest_);
    getInterface()->send(request.getData(), request.getNumberOfBytesUsed(), udpeer::Priority::MEDIUM,
                         udpeer::Reliability::RELIABLE_ORDERED, 0, to, false);
}

void ClientLogon::deleteSelf()
{
    if (finished_)
        return;
    finished_ = true;
    // Ends the answer timeout too: only the deletion is left to run.
    fp_group_.deregisterAll();
    Scheduler::instance().addEvent([this](void*) { delete this; }, 0.0f, nullptr, "ClientLogon::deleteSelf",
                                   fp_group_);
}

void ClientLogon::fail(const std::string& reason)
{
    std::string text = reason;
    fireEvent(CLE_FAILED, &text);
    deleteSelf();
}

bool ClientLogon::handlePacket(udpeer::Packet* packet)
{
    if (packet->length == 0)
        return false;
    const std::uint8_t id = packet->data[0];
    if (finished_)
    {
        // The outcome is out; the ranking server hanging up afterwards, or
        // anything else that arrives, must not announce a second one.
        s_log << Log::debugClass('l') << "ClientLogon ignores packet " << unsigned(id)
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
        sendRequest(packet->systemAddress);
        return true;
    case RPI_LOGON_REFUSED:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        body.ignoreBytes(1);
        std::string text;
        if (!readFromBitstream(body, text))
        {
            s_log << Log::error << "Malformed logon refusal from ranking server "
                  << packet->systemAddress.toString() << ": " << packet->length
                  << " bytes, no readable reason\n";
            text = "The ranking server refused the logon without a readable reason.";
        }
        else
            s_log << "ranking server says: " << text << "\n";
        fireEvent(CLE_REFUSED, &text);
        deleteSelf();
        return true;
    }
    case RPI_LOGON_ACCEPTED:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        body.ignoreBytes(1);
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        if (!body.read(first) || !body.read(second))
        {
            s_log << Log::error << "Malformed logon answer from ranking server "
                  << packet->systemAddress.toString() << ": " << packet->length
                  << " bytes, two ranking ids expected\n";
            fail("Malformed answer of the ranking server.");
            return true;
        }
        first_id_ = first;
        second_id_ = second;
        fireEvent(CLE_ACCEPTED);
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
