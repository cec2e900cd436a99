#pragma once

// A ranking connection held by an object that cannot itself be a
// ClientInterface (the match record is already the engine's observable
// record): hands every received packet to its owner's function. Owned by
// that object; the owner must not destroy it from inside the function.

#include <functional>

#include "network/ClientInterface.h"

namespace network
{
namespace ranking
{

class RankingConnection : public ClientInterface
{
public:
    // True from the function means the packet was handled.
    using PacketFunction = std::function<bool(udpeer::Packet*)>;

    explicit RankingConnection(PacketFunction function) : function_(std::move(function)) {}

    bool handlePacket(udpeer::Packet* packet) override { return function_(packet); }

private:
    PacketFunction function_;
};

} // namespace ranking
} // namespace network
