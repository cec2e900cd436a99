#pragma once

// Obtains a match id from the ranking server at the start of a match: sends
// the server's two ranking ids and waits for the id. Owns itself: created
// with new, it deletes itself on the next scheduler step once the answer or
// a failure has been announced, and nobody else deletes it after connect
// returned. Main thread only.
//
// Events: RME_MATCH_ID (read getMatchId), RME_FAILED (user data: a
// std::string with the reason).

#include <cstdint>
#include <string>

#include "RegisteredFpGroup.h"
#include "network/ClientInterface.h"

namespace network
{
namespace ranking
{

enum REGISTER_MATCH_EVENT
{
    RME_MATCH_ID = 0,
    RME_FAILED = 1
};

class RegisterMatch : public ClientInterface
{
public:
    RegisterMatch(std::uint32_t first_ranking_id, std::uint32_t second_ranking_id);
    ~RegisterMatch() override;

    // Connects to the ranking server (2 retries). Throws Exception like
    // connectToRankingServer; the caller then still owns the object.
    void connect();
    bool handlePacket(udpeer::Packet* packet) override;

    std::uint32_t getMatchId() const { return match_id_; }

    // Deletes the object on the next scheduler step; once only.
    void deleteSelf();

private:
    // Announces the failure and ends the exchange.
    void fail(const std::string& reason);

    std::uint32_t ranking_ids_[2];
    std::uint32_t match_id_ = 0;
    // Set once the outcome is announced: later packets change nothing.
    bool deleting_ = false;
    RegisteredFpGroup fp_group_;
};

} // namespace ranking
} // namespace network
