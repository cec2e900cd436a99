/*
 * Client end of the connection: it owns the peer, starts it with a version handshake and a plug-in
 * that tries several hosts, and then polls it from a scheduled task. connect must run while the
 * peer is inactive. After that, handleNetwork drains the received packets on each run and offers
 * them to handlePacket.
 */
#include "network/ClientInterface.h"

#include "Assert.h"
#include "Exception.h"
#include "Scheduler.h"
#include "network/AutoPacket.h"
#include "network/KeyFile.h"
#include "network/MultipleConnectPlugin.h"
#include "network/PacketLogging.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

namespace network
{

ClientInterface::ClientInterface() : interface_(std::make_unique<udpeer::Peer>())
{
    routeNetworkLibraryLog();
}

ClientInterface::~ClientInterface()
{
    // Gives queued messages up to 300 ms to leave; the self-owned plug-ins
    // free themselves on the shutdown.
    interface_->shutdown(300);
    interface_.reset();
    // The scheduled task captures this, so it must not outlive the object.
    tasks_.deregisterAll();
}

void ClientInterface::connect(const std::vector<std::string>& hosts, const std::vector<unsigned>& ports,
                              unsigned retries, ClientVersionCallback acceptVersion, unsigned sleepMs,
                              float taskPeriod, const std::string& publicKeyFile)
{
    OMBREL_ASSERT(interface_ && !interface_->isActive());
    // hosts and ports are parallel lists, the port at an index belonging to the host at the same
    // index.
    if (hosts.size() != ports.size())
        throw Exception("host and port array size don't match in MultipleConnectPlugin::connect");
    // Owns itself from here on.
    auto handshake = std::make_unique<VersionHandshakePlugin>(std::move(acceptVersion));
    if (!publicKeyFile.empty())
        readKeyFile(*interface_, publicKeyFile, true);
    if (!interface_->startup(1, 0))
        throw Exception("Could not start up interface in  ClientInterface::connect.");
    // Ownership is released only now, so an exception from the key file or the startup above still
    // frees the handshake plug-in.
    interface_->attachPlugin(handshake.release());

    auto multiple = std::make_unique<MultipleConnectPlugin>();
    // The raw pointer is kept because the plug-in is still needed after ownership is given up: it
    // is attached first and then told to connect.
    MultipleConnectPlugin* plugin = multiple.release();
    interface_->attachPlugin(plugin);
    plugin->connect(hosts, ports, retries);

    Scheduler::instance().addTask([this](float period) { handleNetwork(period); }, taskPeriod,
                                  "ClientInterface::handleNetwork", tasks_);
}

void ClientInterface::handleNetwork(float)
{
    AutoPacket packet(interface_.get());
    while (interface_)
    {
        // Hands the previous packet back before the next one is fetched, so this loop holds at
        // most one. A null result means the queue is empty and ends the run.
        packet.reset();
        packet.reset(interface_->receive());
        if (!packet.get())
            break;
        // An empty packet has no type byte to dispatch on; continue still returns it through the
        // reset above.
        if (packet->length == 0)
            continue;
        if (!handlePacket(packet.get()))
            printUnhandledPacket(*packet.get(), *interface_);
    }
}

} // namespace network
