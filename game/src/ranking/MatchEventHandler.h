#pragma once

// Receives the events of a match record one by one as MatchEvents::parse
// reads them (the reading side of a report: the ranking server, and tests).
// Every operation answers whether the handler took the event; the defaults
// take it and do nothing, so a handler overrides only what it needs.

#include <cstdint>

#include "udpeer/SystemAddress.h"

namespace network
{
namespace ranking
{

class MatchEventHandler
{
public:
    virtual ~MatchEventHandler() = default;

    // time: calendar seconds since 1970 (low 32 bits); ids: players' first
    // authentication words.
    virtual bool matchStart(std::uint32_t) { return true; }
    virtual bool matchEnd(std::uint32_t) { return true; }
    virtual bool playerConnected(std::uint32_t, std::uint32_t, const udpeer::SystemAddress&) { return true; }
    virtual bool playerLeft(std::uint32_t, std::uint32_t) { return true; }
    virtual bool kill(std::uint32_t, std::uint32_t, std::uint32_t) { return true; }
    virtual bool playerJoined(std::uint32_t, std::uint32_t, std::uint8_t) { return true; }
    virtual bool goal(std::uint32_t, std::uint32_t) { return true; }
    virtual bool assist(std::uint32_t, std::uint32_t) { return true; }
    virtual bool ownGoal(std::uint32_t, std::uint32_t) { return true; }
};

} // namespace ranking
} // namespace network
