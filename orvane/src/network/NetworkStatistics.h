#pragma once

// The client's rates of traffic on its game connection, refreshed every
// 0.8 s and shown as the console variables "kb_per_sec_sent" and
// "kb_per_sec_received" (kilobytes of 1000 bytes per second). Created and
// owned by the client program; the peer is not owned and must outlive it.

#include "RegisteredFpGroup.h"

#include <cstdint>

namespace udpeer
{
class Peer;
}

namespace network
{

class NetworkStatistics
{
public:
    explicit NetworkStatistics(udpeer::Peer* peer);
    ~NetworkStatistics();

    // Period t in seconds since the last update.
    void update(float period);

    float getKbPerSecSent() const { return kb_per_sec_sent_; }
    float getKbPerSecReceived() const { return kb_per_sec_received_; }

private:
    // Totals of bits on the wire summed over all connections.
    void readTotals(std::uint64_t& sent, std::uint64_t& received) const;

    float kb_per_sec_sent_ = 0.0f;
    float kb_per_sec_received_ = 0.0f;
    udpeer::Peer* peer_;
    std::uint64_t prev_bits_received_ = 0;
    std::uint64_t prev_bits_sent_ = 0;
    RegisteredFpGroup tasks_;
};

} // namespace network
