#pragma once

// What the ranking server answers a match report with, as the game server
// forwards it to its clients for the match summary. The ranking server sends
// the soccer form (StatisticsSoccer) for every game mode.

namespace udpeer
{
class BitStream;
}

namespace network
{
namespace ranking
{

class Statistics
{
public:
    virtual ~Statistics() = default;

    virtual void write(udpeer::BitStream& stream) const = 0;
    // False, record unchanged, when the stream does not hold a whole record.
    virtual bool read(udpeer::BitStream& stream) = 0;
};

} // namespace ranking
} // namespace network
