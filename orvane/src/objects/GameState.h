#pragma once

#include <cstdint>
#include <map>
#include <memory>

class GameObject;

namespace physics
{
class OdeCollisionSpace;
class OdeHeightfieldGeom;
class OdeSimulator;
} // namespace physics

namespace terrain
{
class TerrainData;
}

// One side's world: every game object by its 16-bit id, the physics simulator
// the rigid bodies live in, and the level's terrain with its heightfield
// shape. The server's replication manager owns the authoritative one, each
// client's a mirror. Owns its objects, terrain, heightfield and simulator.
class GameState
{
public:
    using GameObjects = std::map<std::uint16_t, std::unique_ptr<GameObject>>;

    GameState();
    ~GameState();

    GameState(const GameState&) = delete;
    GameState& operator=(const GameState&) = delete;

    // Takes the object; gives it the next free id when it has none. An object
    // whose id is taken replaces the old one, which is deleted (with a
    // warning). Returns the object, still owned here. Throws Exception when
    // every id is in use; the object is then destroyed.
    GameObject* addGameObject(std::unique_ptr<GameObject> object);
    // Only warns for an id that is not present.
    void deleteGameObject(std::uint16_t id);
    // Deletes every object in ascending id order, restarts the ids at 0 and
    // drops the heightfield shape; the terrain data stays.
    void deleteAllGameObjects();

    // Null when absent.
    GameObject* getGameObject(std::uint16_t id) const;
    const GameObjects& getGameObjects() const { return objects_; }

    // Reserves an id no object will be given (for objects that exist only on
    // the clients).
    std::uint16_t getNextId();

    // Steps every object in ascending id order, then the physics, by dt seconds
    // scaled by "physics.time_scale".
    void frameMove(float dt);

    physics::OdeSimulator* getSimulator() const { return simulator_.get(); }
    terrain::TerrainData* getTerrainData() const { return terrain_data_.get(); }
    // The terrain's shape in the static space, or null.
    physics::OdeHeightfieldGeom* getHeightfieldGeom() const { return heightfield_.get(); }

    // Takes the terrain and builds its heightfield shape with the collision
    // category. Meant for an empty game state: the static space becomes a
    // quad-tree fitted to the terrain.
    void setTerrainData(std::unique_ptr<terrain::TerrainData> terrain_data, unsigned category);
    // A new heightfield shape of the terrain in the space (the static space
    // when null), owned by the caller; null without terrain samples.
    std::unique_ptr<physics::OdeHeightfieldGeom>
    createHeightfieldGeom(physics::OdeCollisionSpace* space) const;

private:
    // The next id that is neither invalid nor in use; advances the counter.
    std::uint16_t allocateId();

    std::uint16_t next_id_ = 0;
    // Destroyed in reverse order: the heightfield reads the terrain's samples
    // and must leave the simulator's space before both go.
    std::unique_ptr<terrain::TerrainData> terrain_data_;
    std::unique_ptr<physics::OdeSimulator> simulator_;
    std::unique_ptr<physics::OdeHeightfieldGeom> heightfield_;
    GameObjects objects_;
};
