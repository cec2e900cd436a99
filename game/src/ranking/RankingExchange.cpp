#include "ranking/RankingExchange.h"

#include <vector>

#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "ranking/RankingProtocol.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"

namespace network
{
namespace ranking
{

RankingExchange::RankingExchange(std::string name, unsigned retries, std::uint32_t failed_event,
                                 std::string no_answer)
    : name_(std::move(name)), retries_(retries), failed_event_(failed_event), no_answer_(std::move(no_answer))
{}

RankingExchange::~RankingExchange() { fp_group_.deregisterAll(); }

void RankingExchange::connect()
{
    connectToRankingServer(*this, retries_);
    // Without hosts no connection notice ever comes; waiting for the answer
    // timeout would only delay what is certain. Reported from the next step,
    // like any other outcome, once the caller's observers are in.
    if (GlobalParameters::instance().get<std::vector<std::string>>("ranking_server.hosts")->empty())
    {
        Scheduler::instance().addEvent(
            [this](void*) {
                if (!finished_)
                    fail("Failed to contact authentication server.");
            },
            0.0f, nullptr, name_ + "::noHosts", fp_group_);
        return;
    }
    // A ranking server that takes the connection but never answers, or a
    // lost connection that is never reported, would leave the exchange
    // waiting for ever.
    Scheduler::instance().addEvent(
        [this](void*) {
            if (!finished_)
                fail(no_answer_);
        },
        RANKING_ANSWER_TIMEOUT, nullptr, name_ + "::answerTimeout", fp_group_);
}

void RankingExchange::deleteSelf()
{
    if (finished_)
        return;
    finished_ = true;
    // Ends the answer timeout too: only the deletion is left to run.
    fp_group_.deregisterAll();
    Scheduler::instance().addEvent([this](void*) { delete this; }, 0.0f, nullptr, name_ + "::deleteSelf",
                                   fp_group_);
}

void RankingExchange::finish(std::uint32_t event, void* data)
{
    fireEvent(event, data);
    deleteSelf();
}

void RankingExchange::fail(const std::string& reason)
{
    std::string text = reason;
    finish(failed_event_, &text);
}

bool RankingExchange::handlePacket(udpeer::Packet* packet)
{
    if (packet->length == 0)
        return false;
    const std::uint8_t id = packet->data[0];
    if (finished_)
    {
        // The outcome is out; the ranking server hanging up afterwards, or
        // anything else that arrives, must not announce a second one.
        s_log << Log::debugClass('l') << name_ << " ignores packet " << unsigned(id) << " after its answer\n";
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
    case VHPI_VERSION_MISMATCH:
        fail("Client is not up to date.");
        return true;
    case VHPI_TYPE_MISMATCH:
        fail("Target server is not a valid authentication server.");
        return true;
    default:
        return handleAnswer(packet);
    }
}

} // namespace ranking
} // namespace network
