/*
 * Works through a list of host/port candidates, one attempt at a time, until one accepts.
 * connect() stores the lists and a retry budget per candidate, tryCurrentHost() starts the attempt
 * for current_, and onReceive() answers the peer's notices by moving to the next candidate or
 * ending the search. The plug-in must be attached before connect(), because onAttach() supplies
 * the peer, and must be created with new, because finish() deletes it.
 */
#include "network/MultipleConnectPlugin.h"

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace network
{

MultipleConnectPlugin::~MultipleConnectPlugin()
{
    if (interface_)
        interface_->detachPlugin(this);
}

void MultipleConnectPlugin::connect(const std::vector<std::string>& hosts, const std::vector<unsigned>& ports,
                                    unsigned retries)
{
    OMBREL_ASSERT(interface_);
    any_host_full_ = false;
    if (hosts.size() != ports.size())
        throw Exception("host and port array size don't match in MultipleConnectPlugin::connect");
    hosts_ = hosts;
    ports_ = ports;
    current_ = 0;
    // With retries = 2, a full host drops to 1 and stays in the search; a second full notice
    // brings it to 0 and rules it out.
    retries_.assign(hosts_.size(), retries);
    if (hosts_.empty())
    {
        s_log << Log::error << "No host to connect to in MultipleConnectPlugin::connect\n";
        return;
    }
    tryCurrentHost();
}

void MultipleConnectPlugin::tryCurrentHost()
{
    OMBREL_ASSERT(interface_);
    if (!interface_)
        return;
    const std::string& host = hosts_[current_];
    const std::uint16_t port = static_cast<std::uint16_t>(ports_[current_] & 0xFFFF);
    if (interface_->connect(host, port))
        return;
    s_log << Log::error << "Connect() call failed for " << host << ":" << port << "\n";
    // A refused call counts as an unreachable host; the failure notice comes
    // back through this plug-in, which moves on to the next candidate.
    udpeer::Packet* failed = interface_->allocatePacket(1);
    failed->data[0] = udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED;
    failed->systemAddress = udpeer::UNASSIGNED;
    interface_->pushBackPacket(failed, true);
}

void MultipleConnectPlugin::onAttach(udpeer::Peer* peer)
{
    OMBREL_ASSERT(interface_ == nullptr);
    interface_ = peer;
}

void MultipleConnectPlugin::onDetach(udpeer::Peer* peer) { interface_ = nullptr; }

void MultipleConnectPlugin::onShutdown(udpeer::Peer* peer)
{
    OMBREL_ASSERT(peer == interface_);
    finish();
}

void MultipleConnectPlugin::finish()
{
    // Detaching comes before the delete so that the peer is not left holding a pointer to a
    // destroyed plug-in.
    if (interface_)
        interface_->detachPlugin(this);
    delete this;
}

udpeer::PluginResult MultipleConnectPlugin::onReceive(udpeer::Peer* peer, udpeer::Packet* packet)
{
    using udpeer::PluginResult;
    if (!packet || packet->length == 0)
        return PluginResult::CONTINUE;
    const std::uint8_t id = packet->data[0];
    if (id == udpeer::ID_NOTICE_CONNECTION_ACCEPTED)
    {
        finish();
        return PluginResult::CONTINUE;
    }
    if (id != udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED &&
        id != udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS)
        return PluginResult::CONTINUE;
    if (retries_.empty())
        return PluginResult::CONTINUE; // connect() was never called

    if (id == udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED)
    {
        // An unreachable host is never tried again.
        retries_[current_] = 0;
        s_log << "failed to connect to " << packet->systemAddress << "...\n";
    }
    else
    {
        // A budget already at 0 must not be decremented: the unsigned count would wrap to its
        // largest value and keep the full host in the search.
        if (retries_[current_] != 0)
            --retries_[current_];
        any_host_full_ = true;
        s_log << packet->systemAddress
              << " has no free incoming connections. Number of retries remaining: " << retries_[current_]
              << "\n";
    }

    const unsigned n = static_cast<unsigned>(retries_.size());
    // Starts after the current candidate and ends on it, so the other hosts get a turn before a
    // full one is repeated: with three hosts and current_ = 1 the order is 2, 0, 1.
    for (unsigned step = 1; step <= n; ++step)
    {
        const unsigned candidate = (current_ + step) % n;
        if (retries_[candidate] != 0)
        {
            current_ = candidate;
            tryCurrentHost();
            return PluginResult::STOP;
        }
    }
    // A full server is the more useful news than an unreachable one.
    if (any_host_full_)
        packet->data[0] = udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS;
    // any_host_full_ has to be read before this call, which destroys the object; after it only a
    // constant is returned.
    finish();
    return PluginResult::CONTINUE;
}

} // namespace network
