/*
 * Walks the registered wrappers once per frame and gives each visited one the level that its
 * distance and the current scale setting call for. The round-robin position next_ carries over
 * between frames, and the camera position of the previous run decides whether one frame handles a
 * slice or the whole list.
 */
#include "scene/LodUpdater.h"

#include <algorithm>
#include <cmath>

#include "Assert.h"
#include "GlobalParameters.h"
#include "Scheduler.h"
#include "scene/NodeUserData.h"
#include "scene/OsgNodeWrapper.h"
#include "scene/SceneManager.h"

LodUpdater::LodUpdater()
    : lod_scale_(GlobalParameters::instance().get<float>("client.graphics.lod_scale")),
      last_camera_position_(0, 0, 0)
{
    Scheduler::instance().addFrameTask([this](float dt) { update(dt); }, "LodUpdater::update", handles_);
}

LodUpdater::~LodUpdater() = default;

LodUpdater& LodUpdater::instance() { return LodUpdaterSingleton::Instance(); }

void LodUpdater::addNode(OsgNodeWrapper* node) { nodes_.push_back(node); }

void LodUpdater::removeNode(OsgNodeWrapper* node)
{
    const auto it = std::find(nodes_.begin(), nodes_.end(), node);
    if (it != nodes_.end())
        nodes_.erase(it);
}

void LodUpdater::clear()
{
    nodes_.clear();
    next_ = 0;
}

Vector LodUpdater::cameraPosition() const
{
    return camera_position_ ? camera_position_() : SceneManager::instance().getCamera().getPosition();
}

unsigned LodUpdater::chooseLevel(const std::vector<float>& dists, float scale, float distance,
                                 unsigned current)
{
    // Levels are tried from the nearest on and the first whose scaled limit exceeds the distance
    // wins, so the limits should ascend. A distance beyond them all, or an empty list, gives
    // NUM_LOD_LVLS.
    for (unsigned i = 0; i < NUM_LOD_LVLS && i < dists.size(); ++i)
    {
        const float threshold = dists[i] * scale;
        const float factor = i <= current ? KEEP_FACTOR : SWITCH_FACTOR;
        if (factor * threshold > distance)
            return i;
    }
    return NUM_LOD_LVLS;
}

void LodUpdater::updateLodLevel(OsgNodeWrapper* node)
{
    const std::vector<float> dists = node->getLodDists();
    OMBREL_ASSERT(node->getLodDists().size() == NUM_LOD_LVLS);
    // For an offset of (30, 40, -50) and a radius of 5 the distance is 50 - 5 = 45. Inside the
    // radius it turns negative, which is below any positive limit and so gives level 0.
    const Vector d = cameraPosition() - node->getPosition();
    // The larger horizontal axis distance: no square root, and height alone
    // never changes a level.
    const float distance = std::max(std::fabs(d.x_), std::fabs(d.z_)) - node->getRadius();
    node->setLodLevel(chooseLevel(dists, *lod_scale_, distance, node->getLodLevel()));
}

void LodUpdater::update(float)
{
    // The stored camera position stays as it was, so movement made while the list is empty still
    // counts once a wrapper arrives.
    if (nodes_.empty())
        return;
    const Vector camera = cameraPosition();
    const Vector moved = camera - last_camera_position_;
    // Height counts here, unlike in the choice of a level. Exactly 10 m is not yet a jump.
    if (moved.x_ * moved.x_ + moved.y_ * moved.y_ + moved.z_ * moved.z_ > JUMP_DISTANCE_SQUARED)
    {
        // A copy: a wrapper may leave the list while it is updated.
        const std::vector<OsgNodeWrapper*> all = nodes_;
        for (OsgNodeWrapper* node : all)
            updateLodLevel(node);
    }
    else
    {
        for (unsigned step = 0; step < STEPS_PER_FRAME; ++step)
        {
            // The bounds test also covers a list that shrank since the last frame. Wrapping round
            // uses up a step: with 5 wrappers a round takes 6 steps, so 20 steps make three rounds
            // and two more updates.
            if (next_ < nodes_.size())
                updateLodLevel(nodes_[next_++]);
            else
                next_ = 0;
        }
    }
    last_camera_position_ = camera;
}
