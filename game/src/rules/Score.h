#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "rules/PlayerScore.h"
#include "rules/TeamScore.h"
#include "udpeer/SystemAddress.h"

class Player;
class Team;

// The score table of one match: a line per player by address, a score per
// team by team id, and the time left. The server's game logic keeps it up to
// date; the client's game logic fills its own copy from the server's score and
// team commands. Players and teams are not owned.
class Score
{
public:
    Score() = default;
    virtual ~Score() = default;

    Score(const Score&) = delete;
    Score& operator=(const Score&) = delete;

    // A fresh line without a team; an address that has one keeps it as it is.
    PlayerScore& addPlayer(Player& player);
    void removePlayer(const udpeer::SystemAddress& address);
    // Null when the address has no line.
    PlayerScore* getPlayerScore(const udpeer::SystemAddress& address);
    // Copies, in ascending order of address.
    std::vector<PlayerScore> getPlayerScores() const;

    // Null, or INVALID_TEAM_ID, for unknown players and those without a team.
    Team* getPlayerTeam(const udpeer::SystemAddress& address) const;
    std::uint8_t getTeamId(const udpeer::SystemAddress& address) const;

    // INVALID_TEAM_ID takes the player out of every team. An unknown address
    // or team id only logs a warning.
    void assignToTeam(const udpeer::SystemAddress& address, std::uint8_t team_id);
    int getNumPlayersInTeam(std::uint8_t team_id) const;
    // The lowest team id among those with the fewest players; 0 without teams.
    std::uint8_t getSmallestTeam() const;

    // See PlayerScore::reset.
    void resetPlayerScores();

    // Teams are added once, in the order of their ids from 0 (asserted).
    void addTeam(Team* team);
    unsigned getNumTeams() const { return static_cast<unsigned>(team_score_.size()); }
    // Null for an index that is not below the number of teams.
    TeamScore* getTeamScore(std::uint8_t index);
    Team* getTeam(std::uint8_t index);

    void setTimeLeft(float seconds) { time_left_ = seconds; }
    float getTimeLeft() const { return time_left_; }

private:
    std::map<udpeer::SystemAddress, PlayerScore> players_;
    // Indexed by team id.
    std::vector<TeamScore> team_score_;
    float time_left_ = 0.0f;
};
