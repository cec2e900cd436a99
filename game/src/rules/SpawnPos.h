#pragma once

// One start position of a level: the shape of a "start_pos" level object,
// taken off its body and placed on the ground, tested for movable bodies
// standing on it. Owned by the server game logic's list of spawn positions.

#include <memory>
#include <string>
#include <vector>

#include "Matrix.h"

namespace physics
{
class OdeCollisionSpace;
class OdeGeom;
class OdeRigidBody;
} // namespace physics

namespace terrain
{
class TerrainData;
}

class SpawnPos
{
public:
    // geom: a shape without body. space: where the occupancy test looks (not
    // owned). With terrain, the shape is put on the ground, upright along the
    // ground's normal and keeping its heading. body_spaces: where the test
    // also looks for the bodies' solid shapes (not owned): a body without a
    // sensor, a wreck, takes the position as much as a tank does.
    SpawnPos(std::unique_ptr<physics::OdeGeom> geom, physics::OdeCollisionSpace* space,
             const terrain::TerrainData* terrain, const std::string& team_name,
             std::vector<physics::OdeCollisionSpace*> body_spaces = {});
    ~SpawnPos();

    SpawnPos(const SpawnPos&) = delete;
    SpawnPos& operator=(const SpawnPos&) = delete;

    Matrix getTransform() const;
    // True while a shape of a body that is not static overlaps the position.
    bool isOccupied();
    // The bodies that are not static whose shapes overlap the position now,
    // each once.
    std::vector<physics::OdeRigidBody*> getOccupants();
    const std::string& getTeamName() const { return team_name_; }

private:
    std::unique_ptr<physics::OdeGeom> geom_;
    bool occupied_ = false;
    physics::OdeCollisionSpace* space_;
    std::string team_name_;
    std::vector<physics::OdeCollisionSpace*> body_spaces_;
};
