#pragma once

// The statistics of one match as the ranking server computes them: goals,
// the blue team's shares of ball possession and of the match, and per
// player the skill after the match and its change. Shares lie between 0
// and 1 on the blue team's side.

#include <cstdint>
#include <map>
#include <utility>

#include "ranking/Statistics.h"

namespace network
{
namespace ranking
{

class StatisticsSoccer : public Statistics
{
public:
    // Player id -> (skill, skill change).
    using PlayerStats = std::map<std::uint32_t, std::pair<float, float>>;

    // u8 blue goals, u8 red goals, float possession, float distribution,
    // u32 n, n x (u32 player id, float skill, float skill change).
    void write(udpeer::BitStream& stream) const override;
    // Refuses non-finite numbers and a count the stream cannot hold.
    bool read(udpeer::BitStream& stream) override;

    std::uint8_t getBlueGoals() const { return blue_goals_; }
    std::uint8_t getRedGoals() const { return red_goals_; }
    float getBallPossession() const { return ball_possession_; }
    float getMatchDistribution() const { return match_distribution_; }
    const PlayerStats& getPlayerStats() const { return player_stats_; }

    void setGoals(std::uint8_t blue, std::uint8_t red)
    {
        blue_goals_ = blue;
        red_goals_ = red;
    }
    void setBallPossession(float share) { ball_possession_ = share; }
    void setMatchDistribution(float share) { match_distribution_ = share; }
    void setPlayerStats(std::uint32_t player_id, float skill, float skill_change)
    {
        player_stats_[player_id] = std::make_pair(skill, skill_change);
    }

private:
    std::uint8_t blue_goals_ = 0;
    std::uint8_t red_goals_ = 0;
    float ball_possession_ = 0.5f;
    float match_distribution_ = 0.5f;
    PlayerStats player_stats_;
};

} // namespace ranking
} // namespace network
