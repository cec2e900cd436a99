#include "objects/GameState.h"

#include <vector>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameObject.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdeSimulator.h"
#include "profiler/Profiler.h"
#include "terrain/TerrainData.h"

GameState::GameState() : simulator_(new physics::OdeSimulator("gamestate")) {}

GameState::~GameState() { deleteAllGameObjects(); }

std::uint16_t GameState::allocateId()
{
    // Ids are 16 bits and come back after deletions: skip those still in use
    // and the invalid id, so that a long match never hands out one twice.
    for (unsigned tries = 0; tries <= 0xffff; ++tries)
    {
        const std::uint16_t id = next_id_++;
        if (id != INVALID_GAMEOBJECT_ID && objects_.count(id) == 0)
        {
            return id;
        }
    }
    throw Exception("No free game object id: ") << objects_.size() << " objects in the game state";
}

GameObject* GameState::addGameObject(std::unique_ptr<GameObject> object)
{
    if (!object)
    {
        OMBREL_ASSERT(object);
        return nullptr;
    }
    if (object->getId() == INVALID_GAMEOBJECT_ID)
    {
        object->setId(allocateId());
    }
    else
    {
        auto it = objects_.find(object->getId());
        if (it != objects_.end())
        {
            s_log << Log::warning << "An already existing object was added to the gamestate: " << *object
                  << ". Existing: (" << it->first << ";" << static_cast<const void*>(it->second.get())
                  << ").\n";
            OMBREL_ASSERT(false);
            // The old object must not stay in the world unowned: it goes the
            // way of any deleted object before the new one takes its place.
            deleteGameObject(object->getId());
        }
    }
    GameObject* raw = object.get();
    objects_[raw->getId()] = std::move(object);
    return raw;
}

void GameState::deleteGameObject(std::uint16_t id)
{
    auto it = objects_.find(id);
    if (it == objects_.end() || !it->second)
    {
        s_log << Log::warning << "Tried to delete nonexisting game object " << id << ".\n";
        return;
    }
    it->second->scheduleForDeletion();
    // Observers of the deletion may have changed the map.
    it = objects_.find(id);
    if (it == objects_.end())
    {
        return;
    }
    std::unique_ptr<GameObject> doomed = std::move(it->second);
    objects_.erase(it);
    doomed.reset();
}

void GameState::deleteAllGameObjects()
{
    // One at a time from the lowest id, so that observers of a deletion may
    // delete other objects without pulling the map from under this loop.
    while (!objects_.empty())
    {
        auto it = objects_.begin();
        const std::uint16_t id = it->first;
        if (it->second)
        {
            it->second->scheduleForDeletion();
        }
        it = objects_.find(id);
        if (it == objects_.end())
        {
            continue;
        }
        std::unique_ptr<GameObject> doomed = std::move(it->second);
        objects_.erase(it);
        doomed.reset();
    }
    next_id_ = 0;
    heightfield_.reset();
}

GameObject* GameState::getGameObject(std::uint16_t id) const
{
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.get();
}

std::uint16_t GameState::getNextId() { return allocateId(); }

void GameState::frameMove(float dt)
{
    profiler::ProfileScope profile("GameState::frameMove");
    dt *= *GlobalParameters::instance().get<float>("physics.time_scale");

    // Objects may add or delete others while they step.
    std::vector<std::uint16_t> ids;
    ids.reserve(objects_.size());
    for (const auto& entry : objects_)
    {
        ids.push_back(entry.first);
    }
    for (std::uint16_t id : ids)
    {
        if (GameObject* object = getGameObject(id))
        {
            object->frameMove(dt);
        }
    }
    simulator_->frameMove(dt);
}

void GameState::setTerrainData(std::unique_ptr<terrain::TerrainData> terrain_data, unsigned category)
{
    if (terrain_data != terrain_data_)
    {
        heightfield_.reset();
        terrain_data_ = std::move(terrain_data);
    }
    if (!terrain_data_ || !terrain_data_->getHeightData())
    {
        s_log << Log::error
              << "GameState::setTerrainData: terrain without height samples, no heightfield built.\n";
        return;
    }
    // The old shape leaves the static space before it is rebuilt.
    heightfield_.reset();

    const terrain::TerrainData& t = *terrain_data_;
    const float s = t.getHorizontalSpacing();
    const float a = static_cast<float>(t.getResX());
    const float b = static_cast<float>(t.getResZ());
    const float min = t.getMinHeight();
    const float max = t.getMaxHeight();
    simulator_->getStaticSpace()->makeQuadTree(Vector(a * s * 0.5f, (min + max) * 0.5f, b * s * 0.5f),
                                               Vector(a * s, max - min, b * s), 6);
    heightfield_ = createHeightfieldGeom(nullptr);
    if (heightfield_)
    {
        heightfield_->setCategory(category, simulator_.get());
    }
}

std::unique_ptr<physics::OdeHeightfieldGeom>
GameState::createHeightfieldGeom(physics::OdeCollisionSpace* space) const
{
    if (!terrain_data_ || !terrain_data_->getHeightData())
    {
        return nullptr;
    }
    const terrain::TerrainData& t = *terrain_data_;
    return std::make_unique<physics::OdeHeightfieldGeom>(
        t.getResX(), t.getResZ(), t.getHorizontalSpacing(), t.getMinHeight(), t.getMaxHeight(),
        t.getHeightData(), space ? space : simulator_->getStaticSpace());
}
