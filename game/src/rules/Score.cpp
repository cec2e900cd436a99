/*
 * Holds a line per player by address and a score per team by id, linked by the team pointer in
 * each player's line. Teams must be added before players can be assigned to them, and a team's id
 * has to be its position in the table, since lookups use it as the index. The size of a team is
 * counted from the player lines on each call, so there is no second count to keep in step.
 */
#include "rules/Score.h"

#include "Assert.h"
#include "Log.h"
#include "players/Player.h"
#include "rules/Team.h"

PlayerScore& Score::addPlayer(Player& player)
{
    const udpeer::SystemAddress& address = player.getAddress();
    OMBREL_ASSERT(address != udpeer::UNASSIGNED);
    s_log << Log::debugClass('l') << "adding player " << address << " to score.\n";

    // For a known address emplace inserts nothing and second is false, so the existing line keeps
    // its points, its team and its player pointer.
    const auto inserted = players_.emplace(address, PlayerScore());
    if (inserted.second)
        inserted.first->second.setPlayer(&player);
    // References and pointers to a line stay valid while other players come and go, as the map
    // does not move its elements; they end when this line is removed.
    return inserted.first->second;
}

void Score::removePlayer(const udpeer::SystemAddress& address) { players_.erase(address); }

PlayerScore* Score::getPlayerScore(const udpeer::SystemAddress& address)
{
    const auto it = players_.find(address);
    return it == players_.end() ? nullptr : &it->second;
}

std::vector<PlayerScore> Score::getPlayerScores() const
{
    std::vector<PlayerScore> scores;
    scores.reserve(players_.size());
    for (const auto& entry : players_)
        scores.push_back(entry.second);
    return scores;
}

Team* Score::getPlayerTeam(const udpeer::SystemAddress& address) const
{
    const auto it = players_.find(address);
    return it == players_.end() ? nullptr : it->second.getTeam();
}

std::uint8_t Score::getTeamId(const udpeer::SystemAddress& address) const
{
    const Team* team = getPlayerTeam(address);
    return team ? team->getId() : INVALID_TEAM_ID;
}

void Score::assignToTeam(const udpeer::SystemAddress& address, std::uint8_t team_id)
{
    const auto it = players_.find(address);
    if (it == players_.end())
    {
        s_log << Log::warning << "assignToTeam called for nonexisting player" << address << "\n";
        return;
    }

    // Stays null for INVALID_TEAM_ID, which is how the line records that the player has no team.
    Team* team = nullptr;
    if (team_id != INVALID_TEAM_ID)
    {
        // Team ids arrive in commands from the network: one past the table
        // must not reach past it.
        if (team_id >= team_score_.size())
        {
            s_log << Log::warning << "assignToTeam called with nonexisting team "
                  << static_cast<unsigned>(team_id) << " for player " << address << "\n";
            return;
        }
        team = team_score_[team_id].getTeam();
    }

    it->second.setTeam(team);
    s_log << Log::debugClass('l') << "Player " << address << " was assigned to team "
          << (team ? team->getName() : std::string("NONE")) << "\n";
}

int Score::getNumPlayersInTeam(std::uint8_t team_id) const
{
    int count = 0;
    for (const auto& entry : players_)
    {
        const Team* team = entry.second.getTeam();
        if (team && team->getId() == team_id)
            ++count;
    }
    return count;
}

std::uint8_t Score::getSmallestTeam() const
{
    std::vector<int> counts(team_score_.size(), 0);
    for (const auto& entry : players_)
    {
        const Team* team = entry.second.getTeam();
        // A team whose id lies outside the table is left out, as it would write past the end of
        // counts.
        if (team && team->getId() < counts.size())
            ++counts[team->getId()];
    }

    std::uint8_t smallest = 0;
    for (std::size_t id = 1; id < counts.size(); ++id)
    {
        // The strict comparison keeps the lower id on a tie: counts of 4, 2 and 2 move smallest to
        // 1, and team 2 does not replace it. Without teams the loop does not run, so the empty
        // vector is not read.
        if (counts[id] < counts[smallest])
            smallest = static_cast<std::uint8_t>(id);
    }
    return smallest;
}

// Touches the player lines only; team scores and the time left stay as they are.
void Score::resetPlayerScores()
{
    for (auto& entry : players_)
        entry.second.reset();
}

void Score::addTeam(Team* team)
{
    OMBREL_ASSERT(team);
    OMBREL_ASSERT(team && team->getId() == team_score_.size());
    // Growing the vector may move its elements, so a pointer from getTeamScore must not be kept
    // across this call.
    team_score_.emplace_back(team);
}

TeamScore* Score::getTeamScore(std::uint8_t index)
{
    return index < team_score_.size() ? &team_score_[index] : nullptr;
}

Team* Score::getTeam(std::uint8_t index)
{
    const TeamScore* team_score = getTeamScore(index);
    return team_score ? team_score->getTeam() : nullptr;
}
