#pragma once

#include <cstdint>

class Team;

// The points (or goals) of one team in a score table.
class TeamScore
{
public:
    explicit TeamScore(Team* team = nullptr) : team_(team) {}
    virtual ~TeamScore() = default;

    // Asserts that the team is set.
    Team* getTeam() const;

    std::int32_t getScore() const { return score_; }
    void setScore(std::int32_t score) { score_ = score; }

private:
    std::int32_t score_ = 0;
    // Not owned.
    Team* team_;
};
