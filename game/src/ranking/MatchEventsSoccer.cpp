/*
 * Adds scoring events and the match result to the common record. Scoring events go into the same
 * stream as the common ones, so their order among kills and arrivals is kept; when read back,
 * those types are handled here and the others passed to the base class. The result travels ahead
 * of the common record, and writing and reading must agree on that order.
 */
#include "ranking/MatchEventsSoccer.h"

#include <string>

#include "ranking/MatchEventHandler.h"
#include "ranking/StatisticsSoccer.h"
#include "network/BitstreamEncodings.h"

namespace network
{
namespace ranking
{

namespace
{

const std::string SOCCER_TAG = "Soccer";

} // namespace

void MatchEventsSoccer::goal(std::uint32_t player_id)
{
    beginEvent(MET_GOAL);
    events_.write(player_id);
}

void MatchEventsSoccer::assist(std::uint32_t player_id)
{
    beginEvent(MET_ASSIST);
    events_.write(player_id);
}

void MatchEventsSoccer::ownGoal(std::uint32_t player_id)
{
    beginEvent(MET_OWN_GOAL);
    events_.write(player_id);
}

void MatchEventsSoccer::writeEvents(udpeer::BitStream& stream) const
{
    writeCompressedString(stream, SOCCER_TAG);
    stream.write(ball_possession_);
    stream.write(match_distribution_);
    stream.write(blue_goals_);
    stream.write(red_goals_);
    MatchEvents::writeEvents(stream);
}

bool MatchEventsSoccer::readEvents(udpeer::BitStream& stream)
{
    // The base class rewinds only to where its own part began, so the start of the soccer fields
    // has to be remembered here.
    const std::size_t start = stream.getReadOffset();
    std::string tag;
    float possession = 0.0f, distribution = 0.0f;
    std::uint8_t blue = 0, red = 0;
    // The common record is read last because a successful read replaces the base members at once.
    // If a soccer field could still fail after it, the record would be left half changed.
    if (!readCompressedString(stream, tag) || !stream.readFinite(possession) ||
        !stream.readFinite(distribution) || !stream.read(blue) || !stream.read(red) ||
        !MatchEvents::readEvents(stream))
    {
        stream.setReadOffset(start);
        return false;
    }
    ball_possession_ = possession;
    match_distribution_ = distribution;
    blue_goals_ = blue;
    red_goals_ = red;
    return true;
}

bool MatchEventsSoccer::parse(std::uint8_t type, std::uint32_t time, MatchEventHandler& handler)
{
    // Other types must be passed on before anything is read, since the base class reads their
    // fields itself.
    if (type != MET_GOAL && type != MET_ASSIST && type != MET_OWN_GOAL)
        return MatchEvents::parse(type, time, handler);
    std::uint32_t id = 0;
    if (!events_.read(id))
        return false;
    if (!isKnownPlayer(type, id))
        return true;
    switch (type)
    {
    case MET_GOAL:
        return handler.goal(time, id);
    case MET_ASSIST:
        return handler.assist(time, id);
    // Only own goals can get here, as the check at the top let just three types through.
    default:
        return handler.ownGoal(time, id);
    }
}

std::unique_ptr<Statistics> MatchEventsSoccer::localStatistics() const
{
    // A record whose result was never set announces 0:0 and shares of 0.5.
    auto statistics = std::make_unique<StatisticsSoccer>();
    statistics->setGoals(blue_goals_, red_goals_);
    statistics->setBallPossession(ball_possession_);
    statistics->setMatchDistribution(match_distribution_);
    return statistics;
}

} // namespace ranking
} // namespace network
