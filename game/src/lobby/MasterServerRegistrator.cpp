#include "lobby/MasterServerRegistrator.h"

#include <algorithm>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "lobby/MasterServerProtocol.h"
#include "Scheduler.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace network
{
namespace master
{

MasterServerRegistrator::~MasterServerRegistrator()
{
    // Detaching unregisters the server; a peer must never keep a plug-in
    // that is gone.
    if (interface_)
        interface_->detachPlugin(this);
    tasks_.deregisterAll();
}

void MasterServerRegistrator::onAttach(udpeer::Peer* peer) { interface_ = peer; }

void MasterServerRegistrator::onDetach(udpeer::Peer* peer)
{
    if (master_server_address_ != udpeer::UNASSIGNED && peer)
    {
        udpeer::BitStream message;
        message.write(std::uint8_t(MPI_UNREGISTER_SERVER));
        message.write(token_);
        message.write(info_.address_.port);
        if (!sendToMaster(*peer, master_server_address_, message))
            s_log << Log::debugClass('m') << "MasterServerRegistrator : could not unregister at "
                  << master_server_address_ << "\n";
    }
    interface_ = nullptr;
    tasks_.deregisterAll();
    heartbeat_running_ = false;
}

void MasterServerRegistrator::setServerInfo(const ServerInfo& info)
{
    OMBREL_ASSERT(interface_);
    info_ = info;
    sendHeartbeat(0.0f);
}

void MasterServerRegistrator::sendHeartbeat(float period)
{
    OMBREL_ASSERT(interface_);
    if (!interface_)
        return;
    if (master_server_address_ == udpeer::UNASSIGNED)
    {
        master_server_address_ = resolveMasterServer();
        OMBREL_ASSERT(master_server_address_ != udpeer::UNASSIGNED);
    }
    if (!heartbeat_running_)
    {
        const unsigned interval =
            *GlobalParameters::instance().get<unsigned>("master_server.heartbeat_interval");
        // The scheduler runs shorter periods every frame: the master would
        // be flooded.
        if (interval == 0)
            throw Exception("master_server.heartbeat_interval must be at least 1 second");
        // A new task first runs in the next update, right after the heartbeat
        // that started it: that run is skipped, so beats stay one interval apart.
        Scheduler::instance().addTask(
            [this, started = true](float period) mutable {
                if (started)
                    started = false;
                else
                    sendHeartbeat(period);
            },
            float(interval), "MasterServerRegistrator::sendHeartbeat", tasks_);
        heartbeat_running_ = true;
    }
    // A whole interval without the answer to the last regular heartbeat: the
    // operator learns once that nobody lists this server, not at every beat.
    if (period > 0.0f && awaiting_token_ && !silence_logged_)
    {
        s_log << Log::warning << "MasterServerRegistrator : the master server at " << master_server_address_
              << " has not answered for " << unsigned(period)
              << " s; this server is not listed on the internet.\n";
        silence_logged_ = true;
    }
    udpeer::BitStream message;
    message.write(std::uint8_t(MPI_REQUEST_AUTH_TOKEN));
    if (send(message, "heartbeat"))
        interface_->expectAdvertisements(master_server_address_, TOKENS_PER_HEARTBEAT);
    awaiting_token_ = true;
    tokens_awaited_ = std::min(tokens_awaited_ + 1, MAX_AWAITED_TOKENS);
    answered_tokens_.clear();
    may_answer_ = true;
}

void MasterServerRegistrator::sendServerInfo(std::uint32_t token)
{
    OMBREL_ASSERT(interface_);
    if (!interface_)
        return;
    udpeer::BitStream message;
    message.write(token);
    message.write(std::uint8_t(MPI_SERVER_INFO));
    info_.writeToBitstream(message);
    send(message, "server info");
}

bool MasterServerRegistrator::send(const udpeer::BitStream& message, const char* what)
{
    if (sendToMaster(*interface_, master_server_address_, message))
        return true;
    s_log << Log::debugClass('m') << "MasterServerRegistrator : could not send " << what << " to "
          << master_server_address_ << "\n";
    return false;
}

udpeer::PluginResult MasterServerRegistrator::onReceive(udpeer::Peer*, udpeer::Packet* packet)
{
    if (packet->length == 0)
        return udpeer::PluginResult::CONTINUE;
    const std::uint8_t id = packet->data[0];
    const bool from_master =
        master_server_address_ != udpeer::UNASSIGNED && packet->systemAddress == master_server_address_;
    if (from_master && id == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
    {
        s_log << Log::debugClass('m') << "MasterServerRegistrator : incoming connection from master server "
              << packet->systemAddress << "\n";
        return udpeer::PluginResult::STOP;
    }
    if (from_master && (id == udpeer::ID_NOTICE_DISCONNECTION || id == udpeer::ID_NOTICE_CONNECTION_LOST))
    {
        s_log << Log::debugClass('m') << "MasterServerRegistrator : connection to master server "
              << packet->systemAddress << " closed\n";
        return udpeer::PluginResult::STOP;
    }
    if (id == udpeer::ID_NOTICE_ADVERTISE && packet->length >= 2 && packet->data[1] == MPI_AUTH_TOKEN)
        return onAuthToken(*packet);
    return udpeer::PluginResult::CONTINUE;
}

udpeer::PluginResult MasterServerRegistrator::onAuthToken(const udpeer::Packet& packet)
{
    // Anybody can send a datagram: a token from elsewhere would move the
    // registration (and every later description) to the sender. The master's
    // address can be forged as well, so whatever comes from it is logged
    // within the peer's bound on complaints, and a few distinct tokens are
    // answered per heartbeat.
    if (master_server_address_ == udpeer::UNASSIGNED || packet.systemAddress != master_server_address_)
    {
        if (admitComplaint(packet.systemAddress))
            s_log << Log::warning << "MasterServerRegistrator : auth token from " << packet.systemAddress
                  << ", which is not the master server, dropped.\n";
        return udpeer::PluginResult::STOP;
    }
    udpeer::BitStream stream(packet.data + 2, packet.length - 2, false);
    std::uint32_t token = 0;
    if (!stream.read(token))
    {
        if (admitComplaint(packet.systemAddress))
            s_log << Log::warning << "MasterServerRegistrator : auth token of " << packet.length
                  << " bytes from " << packet.systemAddress << " is short, dropped.\n";
        return udpeer::PluginResult::STOP;
    }
    // Nothing tells the master's token from a forger's: more of them than
    // heartbeats sent means someone else sends in its name.
    const bool asked = tokens_awaited_ > 0;
    if (asked)
        --tokens_awaited_;
    else if (admitComplaint(packet.systemAddress))
        s_log << Log::warning
              << "MasterServerRegistrator : more auth tokens from the master server's address "
              << packet.systemAddress << " than heartbeats asked for; someone may be sending in its name.\n";
    // The tokens heartbeats asked for are answered as they come (a master
    // may hand one asker the same token again); a few distinct ones more,
    // in case a forger's came first.
    if (!asked &&
        (!may_answer_ || answered_tokens_.size() >= TOKENS_PER_HEARTBEAT ||
         std::find(answered_tokens_.begin(), answered_tokens_.end(), token) != answered_tokens_.end()))
        return udpeer::PluginResult::STOP;
    // The first token after a beat is the likeliest the master's: it is the
    // one the server unregisters with.
    if (answered_tokens_.empty())
        token_ = token;
    answered_tokens_.push_back(token);
    s_log << Log::debugClass('m') << "Got auth token " << token << "\n";
    if (asked)
    {
        awaiting_token_ = false;
        if (silence_logged_)
        {
            s_log << "MasterServerRegistrator : the master server at " << master_server_address_
                  << " answers again.\n";
            silence_logged_ = false;
        }
    }
    if (interface_)
        sendServerInfo(token);
    return udpeer::PluginResult::STOP;
}

bool MasterServerRegistrator::admitComplaint(const udpeer::SystemAddress& sender) const
{
    return !interface_ || interface_->admitComplaint(sender);
}

} // namespace master
} // namespace network
