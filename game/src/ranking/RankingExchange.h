#pragma once

// One short exchange with the ranking server that owns itself: the dedicated
// server's logon and the match registration derive from it. Created with new
// and started with connect; from then on it deletes itself on the scheduler
// step after its one outcome (an answer or a failure) was announced, and
// nobody else deletes it. If connect throws, the creator still owns it. Main
// thread only.
//
// The failures every exchange shares end it here: the connection notices
// (connectionFailureText), a version or type refusal, no ranking host at all,
// and no answer within RANKING_ANSWER_TIMEOUT. Each is announced as the
// derived class's failure event with a std::string reason as user data.

#include <cstdint>
#include <string>

#include "RegisteredFpGroup.h"
#include "network/ClientInterface.h"

namespace udpeer
{
struct SystemAddress;
}

namespace network
{
namespace ranking
{

class RankingExchange : public ClientInterface
{
public:
    ~RankingExchange() override;

    // Connects to the ranking server and starts the answer timeout. Throws
    // Exception like connectToRankingServer; the caller then still owns the
    // object.
    void connect();
    // Ends the exchange on the shared failures and hands the rest to
    // handleAnswer; after the outcome every packet is taken and ignored.
    bool handlePacket(udpeer::Packet* packet) final;

    // Deletes the object on the next scheduler step; once only, and nothing
    // is announced after it.
    void deleteSelf();

protected:
    // name: the log and task name; retries: connect attempts at a full
    // host; failed_event: the event of every failure; no_answer: the reason
    // announced when the answer timeout runs out.
    RankingExchange(std::string name, unsigned retries, std::uint32_t failed_event, std::string no_answer);

    // Sends the request once the ranking server took the connection.
    virtual void sendRequest(const udpeer::SystemAddress& to) = 0;
    // An answer of the ranking server (never a connection notice or a
    // version refusal); false for a packet this exchange does not know.
    virtual bool handleAnswer(udpeer::Packet* packet) = 0;

    // Announces event (with data as user data) as the outcome and ends the
    // exchange.
    void finish(std::uint32_t event, void* data = nullptr);
    // finish with the failure event and the reason.
    void fail(const std::string& reason);

private:
    std::string name_;
    unsigned retries_;
    std::uint32_t failed_event_;
    std::string no_answer_;
    // Set once the outcome is announced: later packets change nothing.
    bool finished_ = false;
    RegisteredFpGroup fp_group_;
};

} // namespace ranking
} // namespace network
