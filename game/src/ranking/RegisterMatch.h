#pragma once

// Obtains a match id from the ranking server at the start of a match: sends
// the server's two ranking ids and waits for the id. Owns itself like every
// RankingExchange: nobody deletes it after connect returned. Main thread
// only.
//
// Events: RME_MATCH_ID (read getMatchId), RME_FAILED (user data: a
// std::string with the reason).

#include <cstdint>

#include "ranking/RankingExchange.h"

namespace network
{
namespace ranking
{

enum REGISTER_MATCH_EVENT
{
    RME_MATCH_ID = 0,
    RME_FAILED = 1
};

class RegisterMatch : public RankingExchange
{
public:
    RegisterMatch(std::uint32_t first_ranking_id, std::uint32_t second_ranking_id);

    std::uint32_t getMatchId() const { return match_id_; }

private:
    void sendRequest(const udpeer::SystemAddress& to) override;
    bool handleAnswer(udpeer::Packet* packet) override;

    std::uint32_t ranking_ids_[2];
    std::uint32_t match_id_ = 0;
};

} // namespace ranking
} // namespace network
