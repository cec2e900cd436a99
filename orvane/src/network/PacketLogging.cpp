/*
 * Turns packets that no handler took into log lines, and feeds the network library's own messages
 * into the program's log. printUnhandledPacket() first decides whether the sender may still cause
 * a line, then picks the text by the packet's first byte; for handshake packets it adds the
 * version record through versionAfterId(), and for unknown ids it adds the id plan.
 * routeNetworkLibraryLog() is independent of this path and installs a hook that maps library log
 * levels to the program's.
 */
#include "network/PacketLogging.h"

#include "Log.h"
#include "network/VersionHandshakePlugin.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/LogHook.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <iostream>
#include <stdexcept>
#include <sstream>

namespace network
{

namespace
{
// The record after the id of a handshake packet, or a note that there is none.
std::string versionAfterId(const udpeer::Packet& packet)
{
    udpeer::BitStream stream(packet.data, packet.length, false);
    // The id byte is not part of the record, so it is skipped before VersionInfo reads the rest.
    stream.ignoreBytes(1);
    VersionInfo version;
    if (!version.readFromBitstream(stream))
        return "(no valid version info)";
    std::ostringstream text;
    text << version;
    return text.str();
}
} // namespace

void printUnhandledPacket(const udpeer::Packet& packet, const udpeer::Peer& peer)
{
    // What a remote system sent, and the refusals the handshake made for it
    // (which it can have made as often as it reconnects), stay within the
    // bound on complaints about it. The library's connection notices are
    // one per connection that completed the handshake.
    const bool refusal = packet.length > 0 &&
                         (packet.data[0] == VHPI_VERSION_MISMATCH || packet.data[0] == VHPI_TYPE_MISMATCH);
    // The order of the tests matters: a local notice that is no refusal never reaches
    // admitComplaint(), so it is logged whatever its address has used up. A remote packet, or a
    // refusal made locally, has to be admitted first.
    if ((!packet.local || refusal) && !peer.admitComplaint(packet.systemAddress))
        return;
    s_log << Log::writeTimeStamp << " ";
    const std::string address = packet.systemAddress.toString();
    // An empty packet has no id, so this test must stay ahead of the read of data[0] below.
    if (packet.length == 0)
    {
        s_log << "Ignoring empty packet from " << address << "\n";
        return;
    }
    // Widened from a byte so that the default case logs a number; a std::uint8_t would be streamed
    // as a character.
    const unsigned id = packet.data[0];
    switch (id)
    {
    case udpeer::ID_NOTICE_ALREADY_CONNECTED:
        std::cout << "ID_ALREADY_CONNECTED from " << address << "\n";
        break;
    case udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION:
        s_log << "ID_NEW_INCOMING_CONNECTION from " << address
              << ". Connections: " << peer.numberOfConnections() << "\n";
        break;
    case udpeer::ID_NOTICE_DISCONNECTION:
        s_log << "ID_DISCONNECTION_NOTIFICATION from " << address
              << ". Connections: " << peer.numberOfConnections() << "\n";
        break;
    case udpeer::ID_NOTICE_CONNECTION_LOST:
        s_log << "ID_CONNECTION_LOST from " << address << ". Connections: " << peer.numberOfConnections()
              << "\n";
        break;
    case udpeer::ID_NOTICE_MODIFIED_PACKET:
        s_log << "ID_MODIFIED_PACKET from " << address << "\n";
        break;
    case udpeer::ID_TIMESTAMP:
        s_log << "ID_TIMESTAMP from " << address << "\n";
        break;
    case udpeer::ID_NOTICE_PONG:
        s_log << "ID_PONG from " << address << "\n";
        break;
    case udpeer::ID_NOTICE_ADVERTISE:
        s_log << "ID_ADVERTISE_SYSTEM from " << address << "\n";
        break;
    case udpeer::ID_NOTICE_DOWNLOAD_PROGRESS:
        std::cout << "ID_DOWNLOAD_PROGRESS from " << address << "\n";
        break;
    case VHPI_VERSION_MISMATCH:
        s_log << "Version mismatch from " << address << ": " << versionAfterId(packet) << "\n";
        break;
    case VHPI_TYPE_MISMATCH:
        s_log << "Type mismatch from " << address << ": " << versionAfterId(packet) << "\n";
        break;
    case VHPI_VERSION_INFO:
        s_log << address << " has version " << versionAfterId(packet) << "\n";
        break;
    // One unexpected id takes seven log lines, this one and the six of the plan, which is why the
    // admission test at the top matters for remote senders.
    default:
        s_log << "Ignoring packet with unexpected id " << id << " from " << address << "\n";
        printPacketIdPlan();
        break;
    }
}

void routeNetworkLibraryLog()
{
    // The lambda captures nothing, so the hook stays valid after the interface that installed it
    // is destroyed.
    udpeer::setLogHook([](udpeer::LogLevel level, const std::string& text) {
        try
        {
            switch (level)
            {
            case udpeer::LogLevel::DEBUG:
                s_log << Log::debugClass('n') << text << "\n";
                break;
            case udpeer::LogLevel::WARNING:
                s_log << Log::warning << text << "\n";
                break;
            case udpeer::LogLevel::ERROR:
                s_log << Log::error << text << "\n";
                break;
            }
        }
        catch (const std::logic_error&)
        {
            // The log is gone at exit; a peer destroyed later still reports.
            std::cerr << text << "\n";
        }
    });
}

// The labels differ from the enumerators they show: MPI_LAST, for instance, is the value of
// idrange::MASTER_SERVER_END. The casts make the ids print as numbers.
void printPacketIdPlan()
{
    s_log << "ID_CONNECTION_REQUEST_ACCEPTED: " << unsigned(udpeer::ID_NOTICE_CONNECTION_ACCEPTED) << "\n";
    s_log << "ID_DOWNLOAD_PROGRESS: " << unsigned(udpeer::ID_NOTICE_DOWNLOAD_PROGRESS) << "\n";
    s_log << "ID_USER_PACKET_ENUM: " << unsigned(udpeer::FIRST_APPLICATION_ID) << "\n";
    s_log << "MPI_LAST: " << unsigned(udpeer::idrange::MASTER_SERVER_END) << "\n";
    s_log << "RPI_LAST: " << unsigned(udpeer::idrange::RANKING_END) << "\n";
    s_log << "FIRST_USER_PACKET_ID: " << unsigned(udpeer::idrange::GAME_FIRST) << "\n";
}

} // namespace network
