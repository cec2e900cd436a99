#pragma once

// The dedicated server's logon at the ranking server: sends the account name
// and password digest and takes the two ranking ids, or the refusal. Owns
// itself: created with new, it deletes itself on the next scheduler step once
// one of its events has fired; nobody deletes it after connect returned.
// Main thread only.
//
// Events: CLE_ACCEPTED (read getFirstId / getSecondId), CLE_REFUSED and
// CLE_FAILED (user data: a std::string with the reason).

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

enum CLIENT_LOGON_EVENT
{
    CLE_ACCEPTED = 0,
    CLE_REFUSED = 1,
    CLE_FAILED = 2
};

class ClientLogon : public ClientInterface
{
public:
    // password_digest: md5Hex of the password; the password itself never
    // reaches this class.
    ClientLogon(std::string login_name, std::string password_digest);
    ~ClientLogon() override;

    // Connects to the ranking server (2 retries) and starts the answer
    // timeout. Throws Exception like connectToRankingServer; the caller then
    // still owns the object.
    void connect();
    bool handlePacket(udpeer::Packet* packet) override;
    void sendRequest(const udpeer::SystemAddress& to);

    std::uint32_t getFirstId() const { return first_id_; }
    std::uint32_t getSecondId() const { return second_id_; }

    // Deletes the object on the next scheduler step; once only.
    void deleteSelf();

private:
    void fail(const std::string& reason);

    std::string login_name_;
    std::string password_digest_;
    std::uint32_t first_id_ = 0;
    std::uint32_t second_id_ = 0;
    // Set once the outcome is announced: later packets change nothing.
    bool finished_ = false;
    RegisteredFpGroup fp_group_;
};

} // namespace ranking
} // namespace network
