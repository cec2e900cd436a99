#include "RankingLogon.h"

#include <memory>

#include "ClientLogon.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "Md5.h"
#include "server/NetworkServer.h"
#include "ranking/RankingProtocol.h"
#include "udpeer/PacketIds.h"

RankingLogon::RankingLogon(NetworkServer& server, std::function<void()> stop)
    : server_(server), stop_(std::move(stop))
{}

RankingLogon::~RankingLogon()
{
    // The observers on the logon client leave the group when it deletes
    // itself, so a non-empty group means it still exists: before its answer,
    // or with its own deletion still waiting for a scheduler step that may
    // never come. Not inside its packet handling here: the serverMain teardown.
    if (!handles_.empty())
        delete logon_;
    handles_.deregisterAll();
}

void RankingLogon::logonToRankingServer()
{
    GlobalParameters& params = GlobalParameters::instance();
    const std::string digest = md5Hex(*params.get<std::string>("server.settings.login_passwd"));
    const std::string name = *params.get<std::string>("server.settings.login_name");

    auto logon = std::make_unique<network::ranking::ClientLogon>(name, digest);
    logon->addObserver(Observable::CallbackUserData(
                           [this](Observable* o, void* d, std::uint32_t e) { onLogonSucceeded(o, d, e); }),
                       network::ranking::CLE_ACCEPTED, handles_);
    for (std::uint32_t event : {network::ranking::CLE_FAILED, network::ranking::CLE_REFUSED})
        logon->addObserver(Observable::CallbackUserData(
                               [this](Observable* o, void* d, std::uint32_t e) { onLogonFailed(o, d, e); }),
                           event, handles_);
    logon->connect();
    // From here on it deletes itself once it has answered.
    logon_ = logon.release();
    s_log << "Trying to contact ranking server...\n";
}

void RankingLogon::onLogonSucceeded(Observable* logon, void*, std::uint32_t)
{
    auto* client = static_cast<network::ranking::ClientLogon*>(logon);
    s_log << "Authorization succeeded.\n";
    finish(client->getFirstId(), client->getSecondId());
}

void RankingLogon::onLogonFailed(Observable*, void* data, std::uint32_t)
{
    const std::string& reason = *static_cast<const std::string*>(data);
    s_log << Log::error << logText(reason) << "\n";
    if (reason == network::ranking::connectionFailureText(udpeer::ID_NOTICE_KEY_MISMATCH))
    {
        if (done_)
            return;
        done_ = true;
        fatal_error_ = reason + " The ranking server does not hold the key of " +
                       network::ranking::RANKING_PUBLIC_KEY_FILE + ".";
        if (stop_)
            stop_();
        return;
    }
    s_log << Log::error << "Authorization with ranking server failed. Player stats will not be updated.\n";
    finish(0, 0);
}

void RankingLogon::finish(std::uint32_t first, std::uint32_t second)
{
    if (done_)
        return;
    done_ = true;
    try
    {
        server_.start();
    }
    catch (Exception& e)
    {
        // Without listening there is nothing to load a level for.
        e.addHistory("RankingLogon::startListening");
        s_log << Log::error << e << "\n";
        return;
    }
    try
    {
        server_.setLogonResult(first, second);
    }
    catch (Exception& e)
    {
        e.addHistory("RankingLogon::handOverResult");
        s_log << Log::error << e << "\n";
    }
}
