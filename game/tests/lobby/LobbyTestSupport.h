#pragma once

// Fixtures of the lobby tests: a byte builder for expected wire forms, the
// master-server settings, and a stand-in master server (a bare peer on
// 127.0.0.1) that records the advertisements it receives.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ByteWire.h"
#include "GlobalParameters.h"
#include "Scheduler.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace lobby_test
{

using Bytes = WireBytes;
using Wire = ByteWire;
using ::bytesOf;

inline std::uint32_t loopbackBinary()
{
    udpeer::SystemAddress a;
    a.setBinaryAddress("127.0.0.1");
    return a.binaryAddress;
}

// A peer on an ephemeral port that keeps every packet it receives.
class RecordingPeer
{
public:
    RecordingPeer() { peer.startup(4, 0); }
    std::uint16_t port() const { return peer.getInternalAddress().port; }
    udpeer::SystemAddress address() const { return udpeer::SystemAddress(loopbackBinary(), port()); }
    void pump()
    {
        while (udpeer::Packet* p = peer.receive())
        {
            packets.emplace_back(p->data, p->data + p->length);
            senders.push_back(p->systemAddress);
            if (onPacket)
                onPacket(*p);
            peer.deallocatePacket(p);
        }
    }
    void advertise(const udpeer::SystemAddress& to, const Bytes& bytes)
    {
        peer.advertiseSystem(to.toString(false), to.port, bytes.data(), bytes.size());
    }
    // Advertisements whose first byte as sent is id, or whose id follows a
    // leading u32 token when tokenFirst.
    std::vector<Bytes> advertised(std::uint8_t id, bool tokenFirst = false) const
    {
        std::vector<Bytes> out;
        const std::size_t at = tokenFirst ? 5 : 1;
        for (const Bytes& p : packets)
            if (p.size() > at && p[0] == udpeer::ID_NOTICE_ADVERTISE && p[at] == id)
                out.emplace_back(p.begin() + 1, p.end());
        return out;
    }
    void clear()
    {
        packets.clear();
        senders.clear();
    }

    udpeer::Peer peer;
    std::vector<Bytes> packets;
    std::vector<udpeer::SystemAddress> senders;
    std::function<void(const udpeer::Packet&)> onPacket;
};

inline void setMasterServer(const std::string& host, std::uint16_t port, unsigned heartbeat_interval = 60)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<std::string>("master_server.host", host);
    p.set<unsigned>("master_server.port", port);
    p.set<unsigned>("master_server.heartbeat_interval", heartbeat_interval);
}

// Scheduler time stepped by hand; the peers are pumped after every step.
// Steps are binary fractions of a second, so task times add up exactly.
class SteppedTime
{
public:
    explicit SteppedTime(std::function<void()> pump) : pump_(std::move(pump)) {}
    void step(float dt)
    {
        now_ += dt;
        Scheduler::instance().update(dt);
        for (int i = 0; i < 3; ++i)
            pump_();
    }
    void run(float seconds, float dt)
    {
        for (float t = 0.0f; t + dt / 2 < seconds; t += dt)
            step(dt);
    }
    double now() const { return now_; }

private:
    std::function<void()> pump_;
    double now_ = 0.0;
};

} // namespace lobby_test
