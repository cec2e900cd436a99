#pragma once

#include <cstdint>

#include "rules/Team.h"

// A soccer team with the counters of the match statistics: logic steps in
// which one of its players touched the ball last, and contacts of the ball
// with the team's half of the field.
class TeamSoccer : public Team
{
public:
    void resetCounts()
    {
        possession_count_ = 0;
        half_count_ = 0;
    }
    void incPossessionCount() { ++possession_count_; }
    void incHalfCount() { ++half_count_; }
    std::uint32_t getPossessionCount() const { return possession_count_; }
    std::uint32_t getHalfCount() const { return half_count_; }

private:
    std::uint32_t possession_count_ = 0;
    std::uint32_t half_count_ = 0;
};
