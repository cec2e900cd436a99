#pragma once

// Bits of game commands sent and received, per packet id, since a reference
// time; printed and reset by the console function "printAndResetNetSummary".
// One table per process: in the client the game task and an integrated
// server share it. Main thread only.

#include <cstdint>
#include <string>

#include "network/GamePacketIds.h"

class Clock;
class RegisteredFpGroup;

namespace udpeer
{
class BitStream;
}

namespace network
{

enum TrafficDirection : unsigned
{
    TD_INCOMING = 0,
    TD_OUTGOING = 1
};

class TrafficCounters
{
public:
    TrafficCounters();

    static TrafficCounters& instance();

    // Adds the stream's bits, once per receiver of the same bytes, under its
    // packet id (the id after a leading timestamp) and rewinds its read
    // position. Streams of other ids are not counted.
    void count(udpeer::BitStream& stream, TrafficDirection direction, std::uint32_t receivers = 1);
    // Writes the summary to the log, zeroes the counters and restarts the
    // reference time at the moment the summary began. Returns "".
    std::string printSummary();
    void restart();

    std::uint32_t getBits(TrafficDirection direction, std::uint8_t id) const;

    // Time source of the reference time; must outlive its use. Default: the
    // steady clock.
    void setClock(const Clock& clock);

private:
    void printDirection(std::string& out, unsigned direction, double elapsed_seconds);

    std::uint32_t bits_[2][NUM_GAME_PACKET_IDS] = {};
    const Clock* clock_;
    std::uint64_t reference_ms_ = 0;
};

// The process-wide table's operations under their usual names.
void countTraffic(udpeer::BitStream& stream, TrafficDirection direction, std::uint32_t receivers = 1);
std::string printNetSummary();
// Restarts the reference time and registers "printAndResetNetSummary".
void registerNetSummaryCommand(RegisteredFpGroup& group);

} // namespace network
