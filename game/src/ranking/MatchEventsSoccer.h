#pragma once

// The ranking record of a soccer level: the common record plus goals,
// assists and own goals in the event stream, and the match's result, which
// the soccer rules set when the match ends. Unranked, that result is the
// statistics it announces.

#include <cstdint>
#include <memory>

#include "ranking/MatchEvents.h"

namespace network
{
namespace ranking
{

class MatchEventsSoccer : public MatchEvents
{
public:
    MatchEventsSoccer() = default;

    void goal(std::uint32_t player_id);
    void assist(std::uint32_t player_id);
    void ownGoal(std::uint32_t player_id);

    // Shares between 0 and 1 on the blue team's side.
    void setBallPossession(float share) { ball_possession_ = share; }
    void setMatchDistribution(float share) { match_distribution_ = share; }
    void setGoals(std::uint8_t blue, std::uint8_t red)
    {
        blue_goals_ = blue;
        red_goals_ = red;
    }
    float getBallPossession() const { return ball_possession_; }
    float getMatchDistribution() const { return match_distribution_; }
    std::uint8_t getBlueGoals() const { return blue_goals_; }
    std::uint8_t getRedGoals() const { return red_goals_; }

    // The compressed string "Soccer", float possession, float distribution,
    // u8 blue goals, u8 red goals, then the common record.
    void writeEvents(udpeer::BitStream& stream) const override;
    // Discards the leading string; refuses shares that are not finite.
    bool readEvents(udpeer::BitStream& stream) override;
    // Knows goals, assists and own goals besides the common events.
    bool parse(std::uint8_t type, std::uint32_t time, MatchEventHandler& handler) override;

protected:
    // The goals and the two shares, without players: skills are the ranking
    // server's to compute.
    std::unique_ptr<Statistics> localStatistics() const override;

private:
    float ball_possession_ = 0.5f;
    float match_distribution_ = 0.5f;
    std::uint8_t blue_goals_ = 0;
    std::uint8_t red_goals_ = 0;
};

} // namespace ranking
} // namespace network
