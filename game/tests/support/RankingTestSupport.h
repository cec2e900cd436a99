#pragma once

// Fixtures of the ranking tests: expected wire forms built field by field,
// the ranking server's key pair, the ranking settings, and a stand-in
// ranking server (a bare peer on 127.0.0.1 with the server half of the
// version handshake and the matching secret) that answers requests through
// a function of the test. Time is the scheduler's,
// stepped by hand; the loopback sockets are pumped between the steps.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ByteWire.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "RegisteredFpGroup.h"
#include "GlobalParameters.h"
#include "Scheduler.h"
#include "network/VersionHandshakePlugin.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

namespace ranking_test
{

using Bytes = WireBytes;
using Wire = ByteWire;
using ::bytesOf;

// A key pair of the ranking server; the public half is written as
// "ranking.pub" into the working directory (the tests run in a temporary
// folder of their own).
struct RankingKeys
{
    RankingKeys() { udpeer::Peer::generateKeyPair(public_file, private_file); }
    void writePublicKey() const
    {
        std::ofstream("ranking.pub", std::ios::binary)
            .write(reinterpret_cast<const char*>(public_file), sizeof public_file);
    }

    std::uint8_t public_file[udpeer::KEY_TAG_BYTES + udpeer::PUBLIC_KEY_BYTES];
    std::uint8_t private_file[2 * udpeer::SECRET_HALF_BYTES];
};

inline void setRankingServers(const std::vector<std::string>& hosts, const std::vector<unsigned>& ports)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<std::vector<std::string>>("ranking_server.hosts", hosts);
    p.set<std::vector<unsigned>>("ranking_server.ports", ports);
}

// The ranking server's side of the exchange: keeps every application packet
// (after the handshake) and hands it to onPacket, which may answer.
class StandInRankingServer
{
public:
    StandInRankingServer(const RankingKeys& keys, VersionInfo version = VERSION_RANKING_SERVER)
        : handshake_(std::make_unique<network::VersionHandshakePlugin>(
              network::ServerVersionCallback([version](const VersionInfo&, VersionInfo& reply) {
                  reply = version;
                  return network::AVCR_ACCEPT;
              })))
    {
        peer.initializeSecurity(nullptr, nullptr, keys.private_file,
                                keys.private_file + udpeer::SECRET_HALF_BYTES);
        peer.setMaximumIncomingConnections(4);
        peer.startup(4, 0);
        peer.attachPlugin(handshake_.get());
    }
    ~StandInRankingServer()
    {
        peer.shutdown(0);
        peer.detachPlugin(handshake_.get());
    }
    std::uint16_t port() const { return peer.getInternalAddress().port; }

    void pump()
    {
        while (udpeer::Packet* p = peer.receive())
        {
            if (p->length > 0)
            {
                packets.emplace_back(p->data, p->data + p->length);
                if (onPacket)
                    onPacket(*p);
            }
            peer.deallocatePacket(p);
        }
    }
    void send(const Bytes& bytes, const udpeer::SystemAddress& to)
    {
        peer.send(bytes.data(), bytes.size(), udpeer::Priority::HIGH, udpeer::Reliability::RELIABLE_ORDERED,
                  0, to, false);
    }
    // The packets of one id, as received.
    std::vector<Bytes> received(std::uint8_t id) const
    {
        std::vector<Bytes> out;
        for (const Bytes& b : packets)
            if (!b.empty() && b[0] == id)
                out.push_back(b);
        return out;
    }

    udpeer::Peer peer;
    std::vector<Bytes> packets;
    std::function<void(const udpeer::Packet&)> onPacket;

private:
    std::unique_ptr<network::VersionHandshakePlugin> handshake_;
};

// Scheduler steps of 10 ms with the given pumps after each, until done()
// holds; false when it never did. The ranking clients' receive task runs
// every 100 ms of that time, the answer timeout lies far beyond.
inline bool stepUntil(const std::function<bool()>& done, const std::function<void()>& pump, int rounds = 3000)
{
    for (int i = 0; i < rounds; ++i)
    {
        Scheduler::instance().update(0.01f);
        if (pump)
            pump();
        if (done())
            return true;
        std::this_thread::yield();
    }
    return false;
}

// The frame of a test of one exchange with the ranking server: a working
// folder holding the server's public key, this process as a game server, and
// the texts the exchange announced through observers kept in group_.
class RankingExchangeTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        own_version_ = VERSION_SERVER;
        keys_.writePublicKey();
    }
    // The exchange's observers leave the group when it is deleted.
    bool alive() const { return !group_.empty(); }

    RankingKeys keys_;
    std::vector<std::string> outcome_;
    RegisteredFpGroup group_;
    LogCapture log_;
};

} // namespace ranking_test
