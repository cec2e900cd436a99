/*
 * Writes and reads the soccer match statistics as a fixed head followed by a counted list of
 * players. Both directions must keep the same field order, since nothing in the stream marks the
 * fields.
 */
#include "ranking/StatisticsSoccer.h"

#include "udpeer/BitStream.h"

namespace network
{
namespace ranking
{

namespace
{

// u32 player id, float skill, float change.
constexpr std::size_t PLAYER_ENTRY_BITS = (4 + 4 + 4) * 8;

} // namespace

void StatisticsSoccer::write(udpeer::BitStream& stream) const
{
    stream.write(blue_goals_);
    stream.write(red_goals_);
    stream.write(ball_possession_);
    stream.write(match_distribution_);
    stream.write(static_cast<std::uint32_t>(player_stats_.size()));
    for (const auto& entry : player_stats_)
    {
        stream.write(entry.first);
        stream.write(entry.second.first);
        stream.write(entry.second.second);
    }
}

bool StatisticsSoccer::read(udpeer::BitStream& stream)
{
    const std::size_t start = stream.getReadOffset();
    StatisticsSoccer in;
    std::uint32_t count = 0;
    // The count is checked against the unread bits before the loop: 20 players need 20 x 96 = 1920
    // bits. The 64-bit product cannot overflow for a u32 count.
    bool ok = stream.read(in.blue_goals_) && stream.read(in.red_goals_) &&
              stream.readFinite(in.ball_possession_) && stream.readFinite(in.match_distribution_) &&
              stream.read(count) &&
              std::uint64_t(count) * PLAYER_ENTRY_BITS <= stream.getNumberOfUnreadBits();
    for (std::uint32_t i = 0; ok && i < count; ++i)
    {
        std::uint32_t id = 0;
        float skill = 0.0f, change = 0.0f;
        ok = stream.read(id) && stream.readFinite(skill) && stream.readFinite(change);
        // A repeated player id overwrites the earlier entry, so the map can end up smaller than
        // count.
        if (ok)
            in.player_stats_[id] = std::make_pair(skill, change);
    }
    if (!ok)
    {
        // Rewinds so that a refused record consumes nothing.
        stream.setReadOffset(start);
        return false;
    }
    *this = in;
    return true;
}

} // namespace ranking
} // namespace network
