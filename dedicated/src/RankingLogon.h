#pragma once

// The network server's ranking logon step: logs on with the account of
// "server.settings.login_name" / "server.settings.login_passwd" and, whatever
// the outcome, starts the network server listening and hands the ranking ids
// (0, 0 on failure) to the replication manager, whose event then starts the
// level rotation. Both happen exactly once, from a scheduler step after
// logonToRankingServer returned. serverMain owns it; it must go before the
// network server.
//
// One outcome is no mere failure: a ranking server that cannot prove the key
// of "ranking.pub" means the operator's key file is wrong (or someone else
// answers), as much a start-up error as a missing file. Then the server does
// not listen; the reason is kept (getFatalError) and the stop function runs.

#include <cstdint>
#include <functional>
#include <string>

#include "RegisteredFpGroup.h"

class NetworkServer;
class Observable;

namespace network
{
namespace ranking
{
class ClientLogon;
}
} // namespace network

class RankingLogon
{
public:
    // server: not owned. stop: ends the console loop after a fatal outcome.
    explicit RankingLogon(NetworkServer& server, std::function<void()> stop = {});
    // Ends a logon client that still exists.
    ~RankingLogon();

    RankingLogon(const RankingLogon&) = delete;
    RankingLogon& operator=(const RankingLogon&) = delete;

    // Builds the logon client and connects it. Throws Exception when the
    // ranking settings or the key file "ranking.pub" cannot be read or the
    // client's peer cannot start.
    void logonToRankingServer();

    void onLogonSucceeded(Observable* logon, void* data, std::uint32_t event);
    void onLogonFailed(Observable* logon, void* data, std::uint32_t event);

    // True once the result was handed over, or the logon failed fatally.
    bool isDone() const { return done_; }
    // Why the server must not run; empty unless the logon failed fatally.
    const std::string& getFatalError() const { return fatal_error_; }

private:
    // Listens and hands the ids over. Logs its errors instead of throwing:
    // it runs inside the logon client's packet handling, which must finish.
    void finish(std::uint32_t first, std::uint32_t second);

    NetworkServer& server_;
    std::function<void()> stop_;
    std::string fatal_error_;
    // Valid while handles_ is not empty; it deletes itself after its answer.
    network::ranking::ClientLogon* logon_ = nullptr;
    bool done_ = false;
    RegisteredFpGroup handles_;
};
