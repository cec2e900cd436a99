#pragma once

#include <functional>
#include <vector>

#include <loki/Singleton.h>

#include "RegisteredFpGroup.h"
#include "Vector.h"

class OsgNodeWrapper;

// Picks the level of detail of every placed model from its distance to the
// camera: all of them when the camera jumped more than 10 m since the last
// frame, otherwise 20 per frame in turn, so that thousands of instances cost
// a bounded amount per frame. A process-wide singleton (longevity 1) with a
// frame task; it holds plain pointers, so wrappers leave it through
// removeFromScene before they go. Main thread only.
class LodUpdater
{
public:
    static constexpr unsigned STEPS_PER_FRAME = 20;
    // Squared metres the camera may move before every wrapper is updated.
    static constexpr float JUMP_DISTANCE_SQUARED = 100.0f;
    // The hysteresis around each limit, so that a model at a limit does not
    // flicker between two levels.
    static constexpr float KEEP_FACTOR = 0.95f;
    static constexpr float SWITCH_FACTOR = 1.0526316f;

    LodUpdater();
    ~LodUpdater();

    LodUpdater(const LodUpdater&) = delete;
    LodUpdater& operator=(const LodUpdater&) = delete;

    static LodUpdater& instance();

    // Duplicates are not checked.
    void addNode(OsgNodeWrapper* node);
    // The first occurrence; the others keep their order.
    void removeNode(OsgNodeWrapper* node);
    void clear();
    void updateLodLevel(OsgNodeWrapper* node);
    // The frame task.
    void update(float dt);

    // Where the camera is; the scene manager's camera unless replaced.
    void setCameraPositionSource(std::function<Vector()> source) { camera_position_ = std::move(source); }
    // The level for a horizontal distance (metres, radius already taken off)
    // and the current level; pure, for the updater and its tests.
    static unsigned chooseLevel(const std::vector<float>& dists, float scale, float distance,
                                unsigned current);

    std::size_t getNumNodes() const { return nodes_.size(); }

private:
    Vector cameraPosition() const;

    RegisteredFpGroup handles_;
    std::vector<OsgNodeWrapper*> nodes_;
    std::size_t next_ = 0;
    const float* lod_scale_;
    Vector last_camera_position_;
    std::function<Vector()> camera_position_;
};

inline unsigned GetLongevity(LodUpdater*) { return 1; }

using LodUpdaterSingleton =
    Loki::SingletonHolder<LodUpdater, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
