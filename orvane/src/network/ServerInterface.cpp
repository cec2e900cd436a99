/*
 * Runs the listening peer and keeps a table of who is connected with which version. The
 * constructor attaches the version handshake and registers the console functions; start()
 * configures the peer, opens the port and adds the frame task that calls handleNetwork(). That
 * loop updates connections_ from the connection notices, offers each non-empty packet to the
 * derived class's handlePacket(), and logs what was not taken. The console functions work from the
 * peer's own connection list, with connections_ supplying the version and connect time.
 */
#include "network/ServerInterface.h"

#include <algorithm>

#include "Assert.h"
#include "Clock.h"
#include "Console.h"
#include "Exception.h"
#include "Log.h"
#include "Scheduler.h"
#include "network/AutoPacket.h"
#include "network/GamePacketIds.h"
#include "network/KeyFile.h"
#include "network/PacketLogging.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <algorithm>
#include <sstream>

namespace network
{

ServerInterface::ServerInterface(ServerVersionCallback acceptVersion)
    : version_plugin_(std::make_unique<VersionHandshakePlugin>(std::move(acceptVersion))),
      interface_(std::make_unique<udpeer::Peer>())
{
    routeNetworkLibraryLog();
    interface_->attachPlugin(version_plugin_.get());
    Console::instance().addFunction(
        "printConnections", [this](const ConsoleArguments& args) { return printConnections(args); },
        emptyCompletionList, tasks_);
    Console::instance().addFunction(
        "closeConnection", [this](const ConsoleArguments& args) { return closeConnection(args); },
        emptyCompletionList, tasks_);
}

// The peer was given a raw pointer to the version plug-in, so it is shut down and destroyed while
// the plug-in still exists. The registered tasks and console functions capture this and must be
// deregistered before the object is gone.
ServerInterface::~ServerInterface()
{
    interface_->shutdown(0);
    interface_.reset();
    connections_.clear();
    tasks_.deregisterAll();
    version_plugin_.reset();
}

void ServerInterface::start(const std::string& name, unsigned port, unsigned maxConnections, unsigned sleepMs,
                            unsigned mtu, const std::string& privateKeyFile, unsigned spareConnections)
{
    OMBREL_ASSERT(interface_ && !interface_->isActive());
    // With maxConnections = 32 and spareConnections = 4 the peer opens 36 slots, while the log
    // line below still names 32. The cap keeps the sum within the 16 bits the peer takes.
    const unsigned slots = std::min(maxConnections + spareConnections, 0xFFFFu);
    interface_->setMtuSize(static_cast<std::uint16_t>(mtu));
    interface_->setMaximumIncomingConnections(static_cast<std::uint16_t>(slots));
    interface_->setMaximumMessageSize(MAX_GAME_MESSAGE_BYTES);
    // Advertisements and punch-through requests come to a server from the
    // master server it registers with, and from nobody else: anyone else's
    // would cost a frame a packet each, and forged ones come faster than a
    // frame handles them.
    interface_->setUnconnectedOnlyFromAdvertised(true);
    if (!privateKeyFile.empty())
        readKeyFile(*interface_, privateKeyFile, false);
    // The port is tested before it is narrowed, since 70000 would otherwise become 4464. Key file
    // and port failures both throw before the frame task is added, so a failed start leaves no
    // receive loop running.
    if (port > 0xFFFF ||
        !interface_->startup(static_cast<std::uint16_t>(slots), static_cast<std::uint16_t>(port)))
        throw Exception("Failed to start " + name + " on port " + std::to_string(port) + ".");
    s_log << name << " started, listening on port " << port << " for " << maxConnections
          << " connections max.\n";
    Scheduler::instance().addFrameTask([this](float dt) { handleNetwork(dt); },
                                       "ServerInterface::handleNetwork", tasks_);
}

void ServerInterface::handleNetwork(float)
{
    AutoPacket packet(interface_.get());
    for (;;)
    {
        // Releases the previous packet before the next one is fetched; with the line below alone,
        // receive() would run while the old packet was still held.
        packet.reset();
        packet.reset(interface_->receive());
        if (!packet.get())
            break;
        if (packet->length == 0)
            continue;
        const std::uint8_t id = packet->data[0];
        if (id == udpeer::ID_NOTICE_DISCONNECTION || id == udpeer::ID_NOTICE_CONNECTION_LOST)
        {
            // A connection that left during its version handshake has none.
            if (connections_.erase(packet->systemAddress) == 0 &&
                interface_->admitComplaint(packet->systemAddress))
                s_log << Log::warning << "No connection info for " << packet->systemAddress
                      << ", who just disconnected.\n";
        }
        else if (id == VHPI_VERSION_INFO && packet->local)
        {
            // Only the handshake's own notice may set a peer's version.
            udpeer::BitStream stream(packet->data, packet->length, false);
            stream.ignoreBytes(1);
            // Creates the entry or reuses the one for this address. A record that cannot be read
            // is logged, but the connection still gets its entry and its start time.
            ConnectionInfo& info = connections_[packet->systemAddress];
            if (!info.version.readFromBitstream(stream))
                s_log << Log::error << "Invalid version info in handshake notice for "
                      << packet->systemAddress << "\n";
            info.connected_since_ms = Clock::steady().getMilliseconds();
        }
        // The table is updated before the handler runs: on a version notice the handler already
        // finds the entry, and on a disconnection the entry is already erased.
        if (!handlePacket(packet.get()))
            printUnhandledPacket(*packet.get(), *interface_);
    }
    forgetClosedConnections();
}

// Comparing the counts is a cheap filter for the usual frame. With 5 entries and 4 open
// connections the peer's list is fetched and entries not on it are erased; with 4 and 4 nothing is
// searched.
void ServerInterface::forgetClosedConnections()
{
    // The peer tells only the other side of a connection that this side
    // closed (a kick, a refused join), so such entries are pruned here.
    if (connections_.size() <= interface_->numberOfConnections())
        return;
    const std::vector<udpeer::SystemAddress> open = interface_->getConnectionList();
    for (auto it = connections_.begin(); it != connections_.end();)
    {
        // erase() returns the next valid iterator; incrementing the erased one would be undefined.
        if (std::find(open.begin(), open.end(), it->first) == open.end())
            it = connections_.erase(it);
        else
            ++it;
    }
}

void ServerInterface::setHandshakeLimits(unsigned timeoutMs, unsigned connectionsPerAddress)
{
    interface_->setHandshakeTimeout(timeoutMs);
    // The peer takes milliseconds and the plug-in seconds, so 5000 is passed on here as 5.0.
    version_plugin_->setTimeout(float(timeoutMs) / 1000.0f);
    // Capped rather than just narrowed: 65536 would become 0, which means no limit.
    interface_->setMaximumConnectionsPerAddress(
        static_cast<std::uint16_t>(std::min(connectionsPerAddress, 0xFFFFu)));
}

std::string ServerInterface::describeConnection(const udpeer::SystemAddress& address)
{
    // Uses find() because operator[] would add an entry for an unknown address.
    auto it = connections_.find(address);
    if (it == connections_.end())
    {
        s_log << Log::warning << "missing connection info for " << address << "\n";
        return address.toString();
    }
    std::ostringstream text;
    // Must read the same steady clock that handleNetwork() stored: connected at 12000 and asked at
    // 14500 gives 2.5 seconds.
    const double seconds = double(Clock::steady().getMilliseconds() - it->second.connected_since_ms) / 1000.0;
    text << address << " : version " << it->second.version << ", connected for " << float(seconds)
         << " seconds.";
    return text.str();
}

std::string ServerInterface::printConnections(const std::vector<std::string>&)
{
    // Taken from the peer rather than from connections_, so a connection without a version entry
    // is listed too, by its address alone.
    const std::vector<udpeer::SystemAddress> list = interface_->getConnectionList();
    std::ostringstream text;
    text << "Number of connections: " << list.size() << "\n";
    for (const udpeer::SystemAddress& address : list)
        text << describeConnection(address) << "\n";
    return text.str();
}

std::string ServerInterface::closeConnection(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return "Usage: closeConnection IP port (use printConnections)";
    udpeer::SystemAddress address;
    bool valid = address.setBinaryAddress(args[0]);
    // A port is decimal digits only, up to 65535.
    unsigned long port = 0;
    // Five digits at most keep std::stoul from overflowing, and the test for empty text keeps it
    // from throwing. A value such as 99999 passes here and is rejected by the range test below.
    valid = valid && !args[1].empty() && args[1].size() <= 5 &&
            args[1].find_first_not_of("0123456789") == std::string::npos;
    if (valid)
    {
        port = std::stoul(args[1]);
        valid = port <= 0xFFFF;
    }
    if (valid)
    {
        address.port = static_cast<std::uint16_t>(port);
        if (interface_->isConnected(address, false, false))
        {
            // The entry in connections_ is not erased here; forgetClosedConnections() removes it
            // from the receive loop.
            interface_->closeConnection(address, false, 0);
            return "Disconnected.\n";
        }
    }
    // Malformed addresses and ports end here as well, with the same answer as an unknown
    // connection.
    return args[0] + ":" + args[1] + " is not connected.\n";
}

} // namespace network
