#pragma once

// The dedicated server's logon at the ranking server: sends the account name
// and password digest and takes the two ranking ids, or the refusal. Owns
// itself like every RankingExchange: nobody deletes it after connect
// returned. Main thread only.
//
// Events: CLE_ACCEPTED (read getFirstId / getSecondId), CLE_REFUSED and
// CLE_FAILED (user data: a std::string with the reason).

#include <cstdint>
#include <string>

#include "ranking/RankingExchange.h"

namespace network
{
namespace ranking
{

enum CLIENT_LOGON_EVENT
{
    CLE_ACCEPTED = 0,
    CLE_REFUSED = 1,
    CLE_FAILED = 2
};

class ClientLogon : public RankingExchange
{
public:
    // password_digest: md5Hex of the password; the password itself never
    // reaches this class.
    ClientLogon(std::string login_name, std::string password_digest);

    std::uint32_t getFirstId() const { return first_id_; }
    std::uint32_t getSecondId() const { return second_id_; }

private:
    void sendRequest(const udpeer::SystemAddress& to) override;
    bool handleAnswer(udpeer::Packet* packet) override;

    std::string login_name_;
    std::string password_digest_;
    std::uint32_t first_id_ = 0;
    std::uint32_t second_id_ = 0;
};

} // namespace ranking
} // namespace network
