#pragma once

// Helpers shared by the network tests: peers on 127.0.0.1, driven by hand
// through the scheduler with injected frame times. Real sockets deliver on
// loopback at once; the pump only repeats until the expected packets came.

#include "Log.h"
#include "Scheduler.h"
#include "network/ServerInterface.h"
#include "network/VersionHandshakePlugin.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nettest
{

// "110 k2.00" for the handshake's record packets, the id alone otherwise.
inline std::string describe(const udpeer::Packet& packet)
{
    if (packet.length == 0)
        return "empty";
    std::ostringstream text;
    const unsigned id = packet.data[0];
    text << id;
    if (id >= network::VHPI_VERSION_INFO_INTERNAL && id <= network::VHPI_VERSION_INFO &&
        id != network::VHPI_VERSION_ACK)
    {
        udpeer::BitStream s(packet.data, packet.length, false);
        s.ignoreBytes(1);
        VersionInfo v;
        if (v.readFromBitstream(s))
        {
            if (!std::isprint(static_cast<unsigned char>(v.type_)))
                v.type_ = '#';
            text << " " << v;
        }
        else
            text << " unreadable";
    }
    return text.str();
}

// Runs scheduler updates of 1 ms (so handshake timers do not move far) and
// the extra pumps until done() holds; false when it never did.
inline bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& extra = {},
                      int rounds = 3000)
{
    for (int i = 0; i < rounds; ++i)
    {
        Scheduler::instance().update(0.001f);
        if (extra)
            extra();
        if (done())
            return true;
        std::this_thread::yield();
    }
    return false;
}

// The id of the tests' marker packets. A check that something never
// arrives waits for a marker sent after it instead of for a number of rounds:
// the transport hands over a connection's packets in the order they were
// queued and never an older packet of a channel after a newer reliable one,
// so once the marker is in, whatever was sent before it is in too.
inline constexpr std::uint8_t MARKER_ID = 200;

// True when the last thing seen is `last`.
inline bool endsWith(const std::vector<std::string>& seen, const std::string& last)
{
    return !seen.empty() && seen.back() == last;
}

// Queues a reliable marker from `from` to `to` on each of `channels`; false
// when one could not be queued.
inline bool sendMarkers(udpeer::Peer& from, const udpeer::SystemAddress& to,
                        std::initializer_list<std::uint8_t> channels)
{
    const std::uint8_t marker = MARKER_ID;
    bool queued = true;
    for (std::uint8_t channel : channels)
        queued &= from.send(&marker, 1, udpeer::Priority::LOW, udpeer::Reliability::RELIABLE_ORDERED, channel,
                            to, false);
    return queued;
}

// A server interface whose application records what it is handed.
class RecordingServer : public network::ServerInterface
{
public:
    explicit RecordingServer(network::ServerVersionCallback callback) : ServerInterface(std::move(callback))
    {
        start("Test Server", 0, 8, 0, 1400);
    }
    bool handlePacket(udpeer::Packet* packet) override
    {
        seen.push_back(describe(*packet));
        return true;
    }
    std::uint16_t port() const { return getInterface()->getInternalAddress().port; }

    std::vector<std::string> seen;
};

// A bare peer with an application loop of its own (as the game client's
// connection is), optionally with a client-side handshake plug-in.
class RecordingPeer
{
public:
    explicit RecordingPeer(std::uint16_t maxIncoming = 0)
    {
        peer.setMaximumIncomingConnections(maxIncoming);
        peer.startup(4, 0);
    }
    void pump()
    {
        while (udpeer::Packet* p = peer.receive())
        {
            seen.push_back(describe(*p));
            from = p->systemAddress;
            if (onPacket)
                onPacket(*p);
            peer.deallocatePacket(p);
        }
    }
    void sendBytes(std::vector<std::uint8_t> bytes, std::uint8_t channel = 0)
    {
        peer.send(bytes.data(), bytes.size(), udpeer::Priority::HIGH, udpeer::Reliability::RELIABLE_ORDERED,
                  channel, udpeer::UNASSIGNED, true);
    }

    udpeer::Peer peer;
    std::vector<std::string> seen;
    udpeer::SystemAddress from;
    std::function<void(const udpeer::Packet&)> onPacket;
};

} // namespace nettest
