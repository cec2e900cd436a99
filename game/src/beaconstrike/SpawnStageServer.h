#pragma once

// The server's record of one beaconstrike base ("stage"): the defenders'
// fixed beacon that marks it, the start positions of both teams at it, and
// once conquered the attackers' beacon dispenser. Owned by the mode.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class Beacon;
class SpawnPos;

class SpawnStageServer
{
public:
    SpawnStageServer();
    virtual ~SpawnStageServer();

    SpawnStageServer(const SpawnStageServer&) = delete;
    SpawnStageServer& operator=(const SpawnStageServer&) = delete;

    // The defenders' fixed beacon; null once the stage is conquered or when
    // the level gave none. Not owned.
    Beacon* getBeacon() const { return beacon_; }
    void setBeacon(Beacon* beacon) { beacon_ = beacon; }
    // The stage belongs to the defenders while it has its fixed beacon.
    bool hasBeacon() const { return beacon_ != nullptr; }

    // Team 0 or 1 (asserted); any other id gets an empty list. Not owned.
    const std::vector<SpawnPos*>& getSpawnPositions(std::uint8_t team) const;
    void addSpawnPosition(SpawnPos* position, std::uint8_t team);

    SpawnPos* getDispenser() const { return dispenser_.get(); }
    // Takes the position; the one set before goes unless it is the same.
    void setDispenser(std::unique_ptr<SpawnPos> position);

private:
    Beacon* beacon_ = nullptr;
    std::array<std::vector<SpawnPos*>, 2> spawn_pos_;
    std::unique_ptr<SpawnPos> dispenser_;
};
