/*
 * Stores per stage the start positions of each team and owns the dispenser position, while beacons
 * and start positions remain with others.
 */
#include "beaconstrike/SpawnStageServer.h"

#include "Assert.h"
#include "beaconstrike/Beacon.h"
#include "rules/SpawnPos.h"

// Defined here, where SpawnPos is complete, because the header only declares it and the unique_ptr
// needs the full type to delete it.
SpawnStageServer::SpawnStageServer() = default;

SpawnStageServer::~SpawnStageServer() = default;

const std::vector<SpawnPos*>& SpawnStageServer::getSpawnPositions(std::uint8_t team) const
{
    static const std::vector<SpawnPos*> none;
    OMBREL_ASSERT(team < NUM_TEAMS_BS);
    return team < spawn_pos_.size() ? spawn_pos_[team] : none;
}

void SpawnStageServer::addSpawnPosition(SpawnPos* position, std::uint8_t team)
{
    OMBREL_ASSERT(team < NUM_TEAMS_BS);
    if (team < spawn_pos_.size())
        spawn_pos_[team].push_back(position);
}

void SpawnStageServer::setDispenser(std::unique_ptr<SpawnPos> position)
{
    if (position.get() == dispenser_.get())
    {
        // The same position handed in again stays; only one owner may hold it.
        (void)position.release();
        return;
    }
    dispenser_ = std::move(position);
}
