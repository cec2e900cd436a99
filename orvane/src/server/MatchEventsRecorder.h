#pragma once

// What the server's replication manager and game logic need of the ranking
// record of one match. The ranking subsystem supplies the implementation; a
// game logic without one has none, and every caller checks for null. Events
// fired on the Observable: MER_STATISTICS_SENT (user data: the match's
// network::ranking::Statistics, or null when there are none) and
// MER_STATISTICS_FAILED (user data: a std::string with the reason).

#include <cstdint>

#include "Observable.h"
#include "udpeer/SystemAddress.h"

enum MATCH_EVENTS_RECORDER_EVENT
{
    MER_STATISTICS_SENT = 0,
    MER_STATISTICS_FAILED = 1
};

class MatchEventsRecorder : public Observable
{
public:
    ~MatchEventsRecorder() override = default;

    // The two ids of the server's ranking logon; 0 and 0 without one.
    virtual void setRankingIds(std::uint32_t first, std::uint32_t second) = 0;
    virtual void playerConnected(std::uint32_t auth1, std::uint32_t auth2,
                                 const udpeer::SystemAddress& address) = 0;
    virtual void playerDisconnected(std::uint32_t auth1) = 0;
    // Sends the record; the outcome arrives as one of the two events. May
    // throw Exception, which counts as a failed transmission.
    virtual void transmit() = 0;
};
