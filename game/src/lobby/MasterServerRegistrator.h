#pragma once

// Keeps a game server listed at the master server: a plug-in of the game
// server's peer that sends a heartbeat every "master_server.heartbeat_interval"
// seconds and after every change of the description, answers each token the
// master hands out with the full description, and unregisters the server when
// detached. It also keeps the master's own connection notices away from the
// game. Owned by whoever attached it (the lobby publisher of the server's
// replication manager); main thread only.
//
// Every heartbeat is the exchange: [90] to the master, [91][token] back,
// [token][92][ServerInfo] to the master. Tokens are taken only from the
// master server's address, and that address can be forged: each answer
// sends the master a description for a token of a few bytes, and a forger
// whose token came first would leave the master's unanswered. So a few
// distinct tokens are answered for each heartbeat sent, the master's among
// them unless a forger's outnumber them in the moment after the beat, and
// tokens beyond the heartbeats sent are logged within the peer's bound on
// complaints, so that the operator learns of someone sending in the
// master's name.

#include <cstdint>
#include <vector>

#include "RegisteredFpGroup.h"
#include "lobby/ServerInfo.h"
#include "udpeer/Plugin.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{
class BitStream;
}

namespace network
{
namespace master
{

class MasterServerRegistrator : public udpeer::Plugin
{
public:
    MasterServerRegistrator() = default;
    ~MasterServerRegistrator() override;

    MasterServerRegistrator(const MasterServerRegistrator&) = delete;
    MasterServerRegistrator& operator=(const MasterServerRegistrator&) = delete;

    void onAttach(udpeer::Peer* peer) override;
    // Sends the unregister message once the master is known, then ends the
    // heartbeat. The master's address and the token are kept.
    void onDetach(udpeer::Peer* peer) override;
    udpeer::PluginResult onReceive(udpeer::Peer* peer, udpeer::Packet* packet) override;

    // Keeps info and sends a heartbeat at once. Throws Exception "Unknown
    // host for master server: " + host (or a missing setting's Exception);
    // the next call tries again.
    void setServerInfo(const ServerInfo& info);
    // Also the periodic task "MasterServerRegistrator::sendHeartbeat": finds
    // the master on first use, makes sure the heartbeat task runs, and sends
    // [90].
    void sendHeartbeat(float period);
    // [token][92][description] to the master.
    void sendServerInfo(std::uint32_t token);

    const ServerInfo& getServerInfo() const { return info_; }
    const udpeer::SystemAddress& getMasterServerAddress() const { return master_server_address_; }
    std::uint32_t getToken() const { return token_; }
    bool isHeartbeatRunning() const { return heartbeat_running_; }

private:
    udpeer::PluginResult onAuthToken(const udpeer::Packet& packet);
    // The peer's bound on what remote systems make the server log.
    bool admitComplaint(const udpeer::SystemAddress& sender) const;
    bool send(const udpeer::BitStream& message, const char* what);

    ServerInfo info_;
    udpeer::Peer* interface_ = nullptr;
    RegisteredFpGroup tasks_;
    udpeer::SystemAddress master_server_address_ = udpeer::UNASSIGNED;
    std::uint32_t token_ = 0;
    // The task belongs to one attachment: detaching ends it, so the next
    // attachment starts its own even though the master is already known.
    bool heartbeat_running_ = false;
    // The last heartbeat waits for its token; the master's silence has been
    // logged (once, until it answers again).
    bool awaiting_token_ = false;
    bool silence_logged_ = false;

public:
    // Tokens answered with a description after each heartbeat: the one
    // asked for, and distinct ones beyond it up to this many in all. The
    // peer takes as many advertisements from the master as answers beyond
    // its bound on them.
    static constexpr unsigned TOKENS_PER_HEARTBEAT = 4;

private:
    // The heartbeats whose tokens have not come yet; bounded, so that the
    // tokens of a master that answers a long silence at once are not taken
    // for more than were asked.
    static constexpr unsigned MAX_AWAITED_TOKENS = TOKENS_PER_HEARTBEAT;
    unsigned tokens_awaited_ = 0;
    // The tokens answered since the last heartbeat; those beyond the ones
    // asked for only while there are fewer than TOKENS_PER_HEARTBEAT.
    std::vector<std::uint32_t> answered_tokens_;
    bool may_answer_ = false;
};

} // namespace master
} // namespace network
