#pragma once
// Traffic counters of one connection, or the sum over all connections.

#include <cstdint>
#include <string>

namespace udpeer
{

struct Statistics
{
    // Application payload handed to send and delivered by receive, in bits,
    // with the messages counted.
    uint64_t messagesSent = 0;
    uint64_t messagesReceived = 0;
    uint64_t payloadBitsSent = 0;
    uint64_t payloadBitsReceived = 0;
    // Everything on the wire, protocol overhead included, in bits. For a
    // single connection ENet's per-host counters cannot be split, so these
    // are the payload plus this layer's own headers.
    uint64_t totalBitsSent = 0;
    uint64_t totalBitsReceived = 0;
    uint64_t datagramsSent = 0;     // totals only
    uint64_t datagramsReceived = 0; // totals only
    // Incoming datagrams the network simulator threw away: per connection
    // those from its remote system; the totals also count datagrams from
    // systems without a connection.
    uint64_t datagramsDroppedBySimulator = 0;
    // Reliable sends that ENet had to repeat because their acknowledgement
    // did not come in time: each is a datagram of ours, or its
    // acknowledgement, that the link lost (or delayed beyond ENet's
    // retransmission timeout). Unreliable messages carry no acknowledgement,
    // so their losses on the link show in this count's rate, not one by one.
    uint64_t reliableResends = 0;
    // Secured packets that failed authentication.
    uint64_t modifiedPacketsDropped = 0;
    // Per connection: ENet's mean round-trip time (ms) and reliable packet
    // loss (fraction). For the totals, the largest over the connections.
    uint32_t roundTripMs = 0;
    float packetLoss = 0.0f;
    // Seconds the connection has been up (0 for the totals).
    double connectedSeconds = 0.0;

    // Verbosity 0: one summary line; 1: adds message counts, loss and resends;
    // 2: every counter.
    std::string toString(int verbosity) const;
};

} // namespace udpeer
